#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds beamlink, beamlink-demo and beamsim, and starts the demo: the window talking to a built-in simulated beam unit.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/release -j "$(nproc)" --target beamlink beamlink-demo beamsim
exec build/release/src/window/beamlink-demo "$@"
