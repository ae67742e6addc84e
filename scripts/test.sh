#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds beamlink and runs every test: a normal build with warnings as errors, then a build with
# AddressSanitizer and UndefinedBehaviorSanitizer, then the further stages below. Each stage
# prints its own time.
set -euo pipefail
cd "$(dirname "$0")/.."
export BEAMLINK_ROOT=$PWD
source scripts/lib/stage.sh

stage "install dependencies" scripts/install-deps.sh

jobs=$(nproc)

stage "code format (.clang-format) and licence lines" \
  bash -c "git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror && scripts/check-spdx.sh"

# A locale with a decimal comma, built into the tree rather than the system, so the tests of
# locale independence run on any machine.
locales=build/locale
if [ ! -d "$locales/de_DE.UTF-8" ]; then
  mkdir -p "$locales"
  localedef -i de_DE -f UTF-8 "$locales/de_DE.UTF-8" 2>/dev/null || true
fi
export LOCPATH="$PWD/$locales"

# ccache, when present, makes the repeated builds of one tree cheap, also across clones in other
# folders (paths hashed relative to the tree, the build directory left out of the hash).
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 180 -LE systemd_guest
}

stage "normal build and tests (-Werror)" run_suite build/release -DBEAMLINK_WERROR=ON
# Debian 12 with its own systemd in QEMU; its root filesystem is built once per build tree. The
# beamlinkd package it installs is made from build/release within the stage (cpack of the
# service's component alone, a few seconds), so it needs no package stage before it.
stage "systemd guest: smoke, then the beamlinkd package under systemd" \
  ctest --test-dir build/release -L systemd_guest --output-on-failure
# The real Gpredict on a virtual display, driving the window just built: in a German locale
# (decimal comma), then in C (about 10 s each).
gpredict_scenario() {
  /usr/bin/python3 tests/gpredict/gpredict_scenario.py build/release de_DE.UTF-8 &&
    /usr/bin/python3 tests/gpredict/gpredict_scenario.py build/release C
}
stage "Gpredict under Xvfb in de_DE and C: engage, track, disengage, engage again" \
  gpredict_scenario
# Debian's Chromium, headless: the page on a scripted station (the probe: ageing, a skewed
# clock, the token prompt), then on beamlinkd and the simulator, each with its token stage in a
# network namespace of its own (about 60 s).
web_page_checks() {
  /usr/bin/python3 tests/web/browser_check.py build/release/tests/web_probe --netns &&
    /usr/bin/python3 tests/web/station_browser_check.py build/release --netns
}
stage "web page in Chromium" web_page_checks
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1
stage "sanitizer build and tests (ASan + UBSan)" \
  run_suite build/asan -DBEAMLINK_WERROR=ON -DBEAMLINK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
unset ASAN_OPTIONS UBSAN_OPTIONS
stage "thread sanitizer (serial, e2e and interop tests)" scripts/tsan-check.sh
stage "fuzz targets (20 s each)" scripts/fuzz-check.sh
stage "package: build, lintian, install, start, remove" scripts/package-check.sh

stage_summary
