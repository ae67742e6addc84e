#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# beamlinkd beside the window and Hamlib's rotctld -m 1 (bench/README.md): idle wake-ups, memory,
# start to ready, CTS rise to record. Builds an optimised tree and prints one table.
# usage: scripts/bench-service.sh [ROUNDS]   (default 2: about 6 minutes a round)
# On a machine shared with other jobs run it as root under `chrt -f 10`, so that their CPU time
# does not make the latency tails; the idle and memory figures do not depend on it.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-2}
scripts/install-deps.sh --bench
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBEAMLINK_BENCH=ON \
  -DBEAMLINK_TESTS=OFF "${launcher[@]}" >/dev/null
cmake --build build/bench -j "$(nproc)" --target beamlinkd service_bench service_bench_window \
  >/dev/null
echo "machine: $(. /etc/os-release && echo "$PRETTY_NAME"), $(nproc) cores," \
  "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), kernel $(uname -r)"
echo "rotctld: $(rotctld --version | head -1)"
echo "date: $(date -u '+%d %B %Y %H:%M UTC')"
build/bench/bench/service_bench --beamlinkd build/bench/src/service/beamlinkd \
  --rotctld "$(command -v rotctld)" --rounds "$rounds"
echo "done: $(date -u '+%H:%M UTC')"
