#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the beamlinkd package from a build tree, as `cpack -G DEB` makes it there, for the systemd
# guest to install: only the service's component, so it needs no desktop program built.
#   package-beamlinkd.sh BUILD_DIR OUT_DIR   (the package becomes OUT_DIR/beamlinkd.deb)
set -euo pipefail
build=$(cd "$1" && pwd)
out=$(mkdir -p "$2" && cd "$2" && pwd)
rm -rf "$out/cpack" "$out/beamlinkd.deb"
(cd "$build" && cpack -G DEB -D CPACK_COMPONENTS_ALL=beamlinkd -B "$out/cpack" >"$out/cpack.log" 2>&1) ||
  { cat "$out/cpack.log"; exit 1; }
mv "$out"/cpack/beamlinkd_*.deb "$out/beamlinkd.deb"
rm -rf "$out/cpack"
dpkg-deb -f "$out/beamlinkd.deb" Package Version Depends
