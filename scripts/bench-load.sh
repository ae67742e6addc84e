#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Load figures of the exchange (bench/README.md): builds an optimised tree and prints one table.
# usage: scripts/bench-load.sh [RISES_PER_RATE]   (default 10000: about 45 minutes in all)
# On a machine shared with other jobs run it as root under `chrt -f 10`, so that their CPU time
# does not make the tails.
set -euo pipefail
cd "$(dirname "$0")/.."
rises=${1:-10000}
scripts/install-deps.sh --bench
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBEAMLINK_BENCH=ON \
  -DBEAMLINK_TESTS=OFF "${launcher[@]}" >/dev/null
cmake --build build/bench -j "$(nproc)" --target load_bench write_wait_bench return_bench >/dev/null
echo "machine: $(. /etc/os-release && echo "$PRETTY_NAME"), $(nproc) cores," \
  "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), kernel $(uname -r)," \
  "load average at start $(cut -d' ' -f1-3 /proc/loadavg)"
echo "rises per rate: $rises"
echo "this machine's own wake-up delay: $(/usr/bin/python3 bench/sleep_jitter.py 20)"
steal() { awk '/^cpu /{print $9, $2+$3+$4+$5+$6+$7+$8+$9}' /proc/stat; }
read -r steal0 total0 < <(steal)
echo
build/bench/bench/load_bench --rises "$rises" --python /usr/bin/python3 \
  --responder bench/cts_responder.py
read -r steal1 total1 < <(steal)
echo
echo "CPU time taken by the host (steal) during the run:" \
  "$(( (steal1 - steal0) * 1000 / (total1 - total0 + 1) / 10 )).$(( (steal1 - steal0) * 1000 / (total1 - total0 + 1) % 10 )) %;" \
  "load average at the end $(cut -d' ' -f1-3 /proc/loadavg)"
build/bench/bench/write_wait_bench
build/bench/bench/return_bench
