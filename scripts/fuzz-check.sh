#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds every libFuzzer target under fuzz/ with clang and runs each for a short while against a
# copy of its seed corpus (fuzz/corpus/<target>, or that name without _fuzz); any crash, leak,
# timeout or failed check fails the stage.
# usage: scripts/fuzz-check.sh [SECONDS_PER_TARGET]   (default 20)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
dir=build/fuzz

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DBEAMLINK_FUZZ=ON -DBEAMLINK_TESTS=OFF "${launcher[@]}" >/dev/null

# Every executable under fuzz/ named *_fuzz, so targets added later run without editing this.
mapfile -t targets < <(ninja -C "$dir" -t targets all |
  sed -n 's/^fuzz\/\([A-Za-z0-9_]*_fuzz\): CXX_EXECUTABLE_LINKER.*/\1/p' | sort -u)
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets found" >&2
  exit 1
fi
cmake --build "$dir" -j "$(nproc)" --target "${targets[@]}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1
failed=()
for t in "${targets[@]}"; do
  # A copy: what a run finds stays out of the tree's seeds.
  mkdir -p "$work/$t"
  for seeds in "fuzz/corpus/$t" "fuzz/corpus/${t%_fuzz}"; do
    [ -d "$seeds" ] && cp -r "$seeds/." "$work/$t/"
  done
  echo "-- $t (${seconds} s)"
  if "$dir/fuzz/$t" -max_total_time="$seconds" -rss_limit_mb=1024 -max_len=4096 -timeout=10 \
      -artifact_prefix="$work/$t-" -print_final_stats=1 "$work/$t" >"$work/$t.log" 2>&1; then
    grep -E '^stat::(number_of_executed_units|peak_rss_mb)|^#[0-9]+.*DONE' "$work/$t.log" || true
  else
    tail -n 40 "$work/$t.log"
    for a in "$work/$t"-*; do
      [ -e "$a" ] && { echo "reproducer ($a), base64:"; base64 -w0 "$a"; echo; }
    done
    failed+=("$t")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets failed: ${failed[*]}" >&2
  exit 1
fi
