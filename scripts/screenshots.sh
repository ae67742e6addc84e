#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the screenshots in docs/ on a virtual X display: the main window of beamlink-demo during
# an exchange, its antenna following the moon, status line and sky view showing
# (docs/window.png), the Station dialog (docs/station.png), and the port settings dialog with
# the simulator's port selected (docs/dialog.png). Run it after changing what the window shows. BUILD_DIR picks the build tree
# (build/release by default, as scripts/demo.sh uses).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/install-deps.sh --screenshots
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
build=${BUILD_DIR:-build/release}
[ -f "$build/CMakeCache.txt" ] ||
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)" --target beamlink-demo

work=$(mktemp -d)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null && wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

source scripts/lib/wait.sh

# The id of the first window named exactly $1, within 20 seconds.
window_id() {
  local id=""
  find() { id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1) && [ -n "$id" ]; }
  wait_for 20 find "$1" || { echo "no window \"$1\"" >&2; return 1; }
  echo "$id"
}

# Clicks at the window-relative point ($2, $3) of window $1.
click() { xdotool mousemove --window "$1" "$2" "$3" click 1; }

# Saves window $1 as the PNG $2, with as few colours as keep it looking the same.
shoot() {
  import -window "$1" "$work/shot.png"
  convert "$work/shot.png" -strip -colors 64 "PNG8:$2"
  echo "$2: $(identify -format '%wx%h' "$2"), $(stat -c %s "$2") bytes"
}

# -displayfd picks a free display and writes its number once the server accepts clients.
Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp >"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
wait_for 20 test -s "$work/display" || { cat "$work/xvfb.log"; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"

# The demo runs in a scratch directory: the settings dialog writes SerialPort.ini there, and
# its beamlink.conf is read from there, never the developer's own.
(cd "$work" && XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=xcb exec "$root/$build/src/window/beamlink-demo") \
  >"$work/demo.log" 2>&1 &
pids+=($!)
main=$(window_id "Main screen")

# The radio entries sit 22 px apart from (178, 95): "No external unit" to "Update time".
entry_y() { echo $((95 + 22 * $1)); }

# "Send data and control beam": the simulated antenna slews at 5 degrees a second from 0 to the
# moon's 43.2 / 1.01, so after 10 seconds the Antenna row matches the Moon row.
click "$main" 178 "$(entry_y 2)"
wait_for 20 grep -q 'record: 68 4320 101 68' "$work/demo.log"
sleep 10
shoot "$main" docs/window.png

# "Station…" below the sky view opens the Station dialog; Escape closes it unchanged.
click "$main" 411 193
station=$(window_id "Station")
shoot "$station" docs/station.png
xdotool key Escape
station_gone() { ! xdotool search --onlyvisible --name '^Station$' >/dev/null 2>&1; }
wait_for 10 station_gone

# "Update COM info" opens the settings dialog.
click "$main" 178 "$(entry_y 3)"
dialog=$(window_id "Setup")
shoot "$dialog" docs/dialog.png
