#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds and runs the benchmarks (optimised build).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --bench
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBEAMLINK_BENCH=ON -DBEAMLINK_TESTS=OFF
benches=(link_bench cts_latency_bench settings_store_bench tty_idle_bench positions_bench
  exchange_log_bench)
cmake --build build/bench -j "$(nproc)" --target "${benches[@]}"
for b in "${benches[@]}"; do
  build/bench/bench/$b
done
