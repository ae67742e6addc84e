#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the guest that the hardware tests boot: Debian's own amd64 kernel package, fetched with
# apt-get and unpacked into DIR (never installed), its modules indexed with busybox's depmod, and
# a small busybox initramfs that mounts the host's root read-only over 9p.
#   prepare-guest.sh DIR
# The unpacked kernel stays in DIR, so later runs only rebuild the initramfs when its init changed.
# BEAMLINK_GUEST_KERNEL names another linux-image-*-amd64 package.
set -euo pipefail
dir=$(mkdir -p "$1" && cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)

kernel=$(ls "$dir"/root/boot/vmlinuz-* 2>/dev/null | head -n1 || true)
if [ -z "$kernel" ]; then
  kernelPackage() {
    apt-cache depends linux-image-amd64 2>/dev/null |
      sed -n 's/^ *Depends: \(linux-image-[^ ]*-amd64\)$/\1/p' | head -n1
  }
  package=${BEAMLINK_GUEST_KERNEL:-$(kernelPackage)}
  if [ -z "$package" ]; then
    # A machine whose package lists were cleaned (a container image) knows no kernel yet.
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq || true
    package=$(kernelPackage)
  fi
  if [ -z "$package" ]; then
    echo "prepare-guest: no linux-image-*-amd64 package known to apt (run apt-get update)" >&2
    exit 1
  fi
  rm -rf "$dir/download" "$dir/root.partial"
  mkdir -p "$dir/download"
  (cd "$dir/download" && apt-get download -q "$package")
  dpkg-deb -x "$dir"/download/"$package"_*.deb "$dir/root.partial"
  version=$(ls "$dir/root.partial/lib/modules")
  busybox depmod -b "$dir/root.partial" "$version"
  rm -rf "$dir/download" "$dir/root"
  mv "$dir/root.partial" "$dir/root"
  kernel=$(ls "$dir"/root/boot/vmlinuz-*)
fi
version=${kernel##*/vmlinuz-}
ln -sfn "$kernel" "$dir/vmlinuz"
echo "$version" > "$dir/kernel-version"

initramfs=$dir/initramfs.cpio.gz
if [ -f "$initramfs" ] && [ "$initramfs" -nt "$here/guest-init.sh" ] &&
   [ "$initramfs" -nt "$kernel" ]; then
  exit 0
fi

# Only what mounting the root needs goes in: virtio, 9p, overlay, and what they depend on.
modules=$dir/root/lib/modules/$version
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/bin" "$tree/lib/modules/$version" "$tree/proc" "$tree/sys" "$tree/dev" \
         "$tree/lower" "$tree/rw" "$tree/newroot" "$tree/results"
cp /bin/busybox "$tree/bin/busybox"
cp "$here/guest-init.sh" "$tree/init"
chmod 755 "$tree/init"
needed=()
for m in kernel/drivers/virtio/virtio_pci.ko kernel/net/9p/9pnet_virtio.ko kernel/fs/9p/9p.ko \
         kernel/fs/overlayfs/overlay.ko; do
  needed+=("$m")
  read -r -a deps <<<"$(sed -n "s|^$m: *||p" "$modules/modules.dep")"
  needed+=("${deps[@]}")
done
for m in "${needed[@]}"; do
  mkdir -p "$tree/lib/modules/$version/$(dirname "$m")"
  cp "$modules/$m" "$tree/lib/modules/$version/$m"
done
cp "$modules/modules.dep" "$tree/lib/modules/$version/"
(cd "$tree" && find . | busybox cpio -o -H newc 2>/dev/null) | gzip -1 > "$initramfs.partial"
mv "$initramfs.partial" "$initramfs"
