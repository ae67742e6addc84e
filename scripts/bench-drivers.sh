#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The per-driver figures of bench/README.md: boots the hardware test's QEMU guest once and runs
# its idle and storm cases for every USB serial driver (ftdi_sio, pl2303, ch341, cp210x and, idle
# only, cdc_acm), and the same storm answered by a trivial responder (the baseline of USB/IP, the
# emulation and the wire), then prints one Markdown table per driver. The emulated adapters give
# bytes their time on the line, as in the test. Uses (and makes) the build tree
# build/release, like the test command; the guest is unpacked there on the first run.
#   scripts/bench-drivers.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" -j 2 --target hardware_guest_tests hardware_open_probe beamsim
tests/hardware/prepare-guest.sh "$build/guest" >/dev/null
log=$(mktemp)
trap 'rm -f "$log"' EXIT
tests/hardware/run-guest.sh "$build/guest" "$build/tests/hardware/bench-results" \
  "$build/tests/hardware/hardware_guest_tests" --gtest_color=no \
  --gtest_also_run_disabled_tests \
  '--gtest_filter=*.IdleCostWithThePortOpen:*.CtsStormOf300RisesAt20PerSecond:*.DISABLED_BaselineStormWithATrivialResponder' \
  >"$log" 2>&1 || {
  cat "$log" >&2
  echo "bench-drivers: the guest run failed" >&2
  exit 1
}
grep '^run-guest:' "$log" || true
echo "Machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the end of the run."
echo
awk '
  /^idle \(/ {
    d = $2; gsub(/[(),]/, "", d); drivers[d] = 1
    # idle (DRIVER), port open, line quiet: W wake-ups/s, T USB transfers/s, CPU C s over 3 s
    for (i = 1; i <= NF; i++) {
      if ($i == "wake-ups/s,") wake[d] = $(i - 1)
      if ($i == "transfers/s,") usb[d] = $(i - 2)
      if ($i == "CPU") cpu[d] = $(i + 1)
    }
  }
  /^(storm|baseline) \(/ {
    kind = $1
    d = $2; gsub(/[():]/, "", d)
    if (d == "ft232r") d = "ftdi_sio"; else if (d == "ch340") d = "ch341-uart";
    else if (d == "cp2102") d = "cp210x"
    drivers[d] = 1
    line = $0
    sub(/^[a-z]+ \([^)]*\): /, "", line)
    split(line, parts, "; ")
    pp = parts[4]
    sub(/^rise to record p50 \/ p99 \/ max /, "", pp)
    split(pp, q, " ")
    if (kind == "storm") {
      storm[d] = parts[1]; rate[d] = parts[2]
      p50[d] = q[1]; p99[d] = q[3]
      p[d] = sprintf("%.1f / %.1f / %.1f ms", q[1], q[3], q[5])
      split(rate[d], r, " ")
      rate[d] = sprintf("%.1f s, %.1f rises/s", r[1], r[3])
    } else {
      base[d] = sprintf("%.1f / %.1f / %.1f ms", q[1], q[3], q[5])
      b50[d] = q[1]; b99[d] = q[3]; bstorm[d] = parts[1]
    }
  }
  END {
    n = split("ftdi_sio pl2303 ch341-uart cp210x cdc_acm", order, " ")
    for (k = 1; k <= n; k++) {
      d = order[k]
      if (!(d in drivers)) continue
      printf "### %s\n\n| figure | value |\n|---|---|\n", d
      printf "| idle, port open, line quiet: wake-ups/s of the program (3 s) | %.1f |\n", wake[d]
      printf "| idle: USB transfers/s the adapter completed | %.1f |\n", usb[d]
      printf "| idle: CPU seconds over 3 s | %.3f |\n", cpu[d]
      if (d in storm) {
        printf "| storm, 300 rises at 20/s: rises, cycles, missed, doubled | %s |\n", storm[d]
        printf "| storm: duration, rate | %s |\n", rate[d]
        printf "| rise to the record'"'"'s last byte at the unit p50 / p99 / max, beamlink | %s |\n", p[d]
      }
      if (d in base) {
        printf "| the same, trivial responder (USB/IP, emulation, wire) | %s |\n", base[d]
        printf "| baseline storm: rises, cycles, missed, doubled | %s |\n", bstorm[d]
      }
      if (d in storm) {
        printf "| physical limit: 16 bytes at 9600 baud 8N1 | 16.7 ms |\n"
      }
      if ((d in storm) && (d in base)) {
        printf "| beamlink'"'"'s share (beamlink − baseline) p50 / p99 | %.1f / %.1f ms |\n", \
          p50[d] - b50[d], p99[d] - b99[d]
      }
      printf "\n"
    }
  }' "$log"
