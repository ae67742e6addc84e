#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the tests that run threads against each other (serial component, window end to end,
# interop with pyserial) with ThreadSanitizer and runs them; any reported race fails the stage.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build/tsan

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBEAMLINK_WERROR=ON \
  -DBEAMLINK_TSAN=ON "${launcher[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)" --target serial_tests e2e_tests interop_tests beamsim

# die_after_fork=0: the interop tests start Python peers from a threaded process.
export TSAN_OPTIONS="halt_on_error=1 die_after_fork=0 second_deadlock_stack=1 suppressions=$PWD/tests/tsan-suppressions.txt"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$dir" -R '^(serial_tests|e2e_tests|interop_tests|interop)\.' -j "$(nproc)" \
  --output-on-failure --timeout 300
