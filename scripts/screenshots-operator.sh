#!/usr/bin/env bash
# Screenshots of the demo window during an exchange (status line and sky view showing) and of
# the port settings dialog, taken under Xvfb into docs/. BUILD_DIR picks the build tree
# (build/release by default, as scripts/demo.sh uses).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${BUILD_DIR:-build/release}
scripts/install-deps.sh --screenshots
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j2 --target beamlink-demo

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A display number nobody uses.
display=90
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 800x600x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=":$display"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

# The demo writes SerialPort.ini in its current directory: keep it out of the tree.
(cd "$work" && exec "$root/$build/src/window/beamlink-demo" >"$work/demo.log" 2>&1) &
pids+=($!)
window=$(timeout 20 xdotool search --sync --name '^Main screen$' | head -1)

# Without a window manager the window sits at its stored place and has no frame; the entries
# of the radio group are found from its geometry (group at 160,64; entries evenly below the
# caption).
click_entry() {
  local index=$1
  xdotool mousemove --window "$window" 172 $((64 + 26 + index * 25)) click 1
}

shot() {  # window id, file: a small palette PNG without metadata
  import -window "$1" -strip "$work/shot.png"
  convert "$work/shot.png" -strip +dither -colors 64 "PNG8:$2"
}

sleep 1
click_entry 2  # "Send data and control beam"
# Let the simulated antenna slew for a while, so reports, records and the sky view show.
sleep 6
shot "$window" docs/window-exchange.png

click_entry 3  # "Update COM info"
dialog=$(timeout 10 xdotool search --sync --name '^Setup$' | head -1)
sleep 0.5
shot "$dialog" docs/settings-dialog.png
xdotool key --window "$dialog" Escape
sleep 0.5
echo "wrote docs/window-exchange.png docs/settings-dialog.png"
