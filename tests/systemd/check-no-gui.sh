#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The service runs on a computer with no display: beamlinkd's own NEEDED entries, as the package's
# dependencies are computed from them, name no Qt Gui or Widgets and no X, Wayland or OpenGL
# library. (tests/service's DependenciesTest checks what the loader resolves through them.)
#   check-no-gui.sh BEAMLINKD
set -euo pipefail
binary=$1
gui='^(libQt6Gui|libQt6Widgets|libQt6OpenGL|libX|libxcb|libxkb|libwayland|libGL|libEGL|libOpenGL)'

needed=$(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ -n "$needed" ] || { echo "check-no-gui: readelf shows no NEEDED entry in $binary" >&2; exit 1; }
echo "NEEDED: $(echo $needed)"
bad=$(printf '%s\n' "$needed" | grep -E "$gui" || true)
[ -z "$bad" ] || { echo "check-no-gui: $binary needs $(echo $bad)" >&2; exit 1; }
echo "check-no-gui: no display library among them"
