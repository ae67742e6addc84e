#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian package from a Release tree of its own, checks it with lintian (no error, no
# warning), installs it with apt, starts the installed beamlink-demo on a virtual X display until
# its main window shows, and removes the package again.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=build/package

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
# Other package managers on the machine may hold the dpkg lock for a while.
apt_get=($sudo env DEBIAN_FRONTEND=noninteractive apt-get -y -q -o DPkg::Lock::Timeout=300
  -o Dpkg::Use-Pty=0)

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBEAMLINK_TESTS=OFF \
  -DBEAMLINK_WERROR=ON "${launcher[@]}"
cmake --build "$build" -j "$(nproc)"
rm -f "$build"/beamlink_*.deb
(cd "$build" && cpack -G DEB)
deb=$(ls "$build"/beamlink_*.deb)

echo "-- desktop entry and AppStream metadata"
desktop-file-validate packaging/beamlink.desktop
appstreamcli validate --no-net "$build"/packaging/*.metainfo.xml

echo "-- lintian"
# The beamlink profile is Debian's, less the tags about uploads to the Debian archive.
lintian --include-dir packaging/lintian --profile beamlink --display-info --pedantic \
  --fail-on error,warning "$deb"

work=$(mktemp -d)
xvfb_pid="" demo_pid="" sim_pid="" installed=""
cleanup() {
  for pid in $demo_pid $sim_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  done
  if [ -n "$installed" ]; then
    "${apt_get[@]}" purge beamlink >/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

source scripts/lib/wait.sh

echo "-- install"
installed=yes
"${apt_get[@]}" install "$root/$deb"
for program in beamlink beamlink-demo beamsim; do
  test -x "/usr/bin/$program"
done

echo "-- installed beamsim starts"
/usr/bin/beamsim --port 0 >"$work/sim.log" 2>&1 &
sim_pid=$!
wait_for 10 grep -q '^listening on rfc2217://127.0.0.1:' "$work/sim.log" || {
  cat "$work/sim.log"; echo "beamsim did not start"; exit 1; }
kill "$sim_pid" && wait "$sim_pid" || { echo "beamsim did not stop cleanly"; exit 1; }
sim_pid=""

echo "-- installed beamlink-demo shows its main window"
# -displayfd picks a free display and writes its number once the server accepts clients.
Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp >"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
wait_for 20 test -s "$work/display" || { cat "$work/xvfb.log"; echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
(cd "$work" && XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=xcb exec /usr/bin/beamlink-demo) >"$work/demo.log" 2>&1 &
demo_pid=$!
window_up() { xwininfo -root -tree 2>/dev/null | grep -q '"Main screen"'; }
if ! wait_for 30 window_up; then
  cat "$work/demo.log"; echo "no window \"Main screen\" on $DISPLAY"; exit 1
fi
kill -0 "$demo_pid"
echo "window \"Main screen\" is up"
kill "$demo_pid"; wait "$demo_pid" 2>/dev/null || true
demo_pid=""

echo "-- remove"
"${apt_get[@]}" purge beamlink
installed=""
if dpkg-query -W -f='${Status}' beamlink 2>/dev/null | grep -q installed || [ -e /usr/bin/beamlink ]; then
  echo "beamlink is still installed"; exit 1
fi
echo "package check passed: $deb"
