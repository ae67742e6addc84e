#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages that building, running and testing beamlink need, when missing.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config clang-format git ccache
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libgtest-dev libgmock-dev
  python3-serial logrotate util-linux
  liberfa-dev libhamlib-utils python3-hamlib
  clang libclang-rt-14-dev
  fonts-dejavu-core
  locales tzdata
  dpkg-dev file lintian appstream desktop-file-utils
  xvfb xauth x11-utils
  gpredict xdotool
  chromium chromium-driver python3-selenium iproute2
  qemu-system-x86 busybox-static usbip
  systemd logrotate mmdebstrap genext2fs kmod
)
[ "${1:-}" = "--bench" ] && packages+=(libbenchmark-dev)
[ "${1:-}" = "--screenshots" ] && packages+=(xvfb xauth x11-apps x11-utils xdotool imagemagick)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
