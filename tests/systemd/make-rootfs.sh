#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the systemd guest: the kernel that tests/hardware/prepare-guest.sh unpacks, a small
# Debian 12 root filesystem from Debian's archive (mmdebstrap, the Essential set plus
# rootfs-packages) as an ext2 image, and a busybox initramfs that mounts it and hands over to
# the guest's own systemd.
#   make-rootfs.sh DIR [KERNELDIR]
# KERNELDIR (default DIR/kernel) is prepare-guest.sh's directory; the hardware test's own serves.
# The image is cached in DIR and rebuilt only when rootfs-packages changes (a change to the
# hooks below needs a change there too, a comment will do). Needs root, or mmdebstrap's
# unprivileged user namespaces.
set -euo pipefail
dir=$(mkdir -p "$1" && cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
kernelDir=$(mkdir -p "${2:-$dir/kernel}" && cd "${2:-$dir/kernel}" && pwd)

"$here/../hardware/prepare-guest.sh" "$kernelDir"
version=$(cat "$kernelDir/kernel-version")
ln -sfn "$kernelDir" "$dir/kernel-dir"
# The guest's kmod (systemd's modprobe@ units) reads only the binary indexes, which busybox's
# depmod does not write.
modules=$kernelDir/root/lib/modules/$version
if [ ! "$modules/modules.dep.bin" -nt "$modules/modules.dep" ]; then
  depmod -b "$kernelDir/root" "$version"
fi

packages=$(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$here/rootfs-packages" | paste -sd, -)
key=$(sha256sum "$here/rootfs-packages" | cut -d' ' -f1)
if [ ! -f "$dir/rootfs.img" ] || [ "$(cat "$dir/rootfs.key" 2>/dev/null)" != "$key" ]; then
  rm -f "$dir/rootfs.img" "$dir/rootfs.key" "$dir/rootfs.tar"
  start=$(date +%s)
  # No documentation, manuals or translations: the guest only runs services.
  mmdebstrap --quiet --variant=essential --include="$packages" \
    --dpkgopt='path-exclude=/usr/share/doc/*' --dpkgopt='path-exclude=/usr/share/man/*' \
    --dpkgopt='path-exclude=/usr/share/locale/*' --dpkgopt='path-exclude=/usr/share/info/*' \
    --customize-hook='echo beamlink-guest > "$1/etc/hostname"' \
    --customize-hook='ln -sf /dev/null "$1/etc/systemd/system/serial-getty@ttyS0.service"' \
    --customize-hook='ln -sf /dev/null "$1/etc/systemd/system/getty@tty1.service"' \
    --customize-hook='mkdir -p "$1/results"' \
    bookworm "$dir/rootfs.tar" \
    "deb http://deb.debian.org/debian bookworm main" \
    "deb http://deb.debian.org/debian bookworm-updates main" \
    "deb http://deb.debian.org/debian-security bookworm-security main"
  # An image straight from the tarball keeps its owners without root on the host: 1 GiB, sparse,
  # mounted by the guest's ext4 driver.
  genext2fs -B 4096 -b 262144 -N 65536 -L beamlink-root -a "$dir/rootfs.tar" \
    "$dir/rootfs.img.partial"
  rm -f "$dir/rootfs.tar"
  mv "$dir/rootfs.img.partial" "$dir/rootfs.img"
  echo "$key" > "$dir/rootfs.key"
  echo "make-rootfs: root filesystem built in $(($(date +%s) - start)) s"
fi

initramfs=$dir/initramfs.cpio.gz
if [ -f "$initramfs" ] && [ "$initramfs" -nt "$here/guest-init.sh" ] &&
   [ "$initramfs" -nt "$kernelDir/vmlinuz" ]; then
  exit 0
fi
# What mounting the root and the shares needs: virtio, the block device, ext4, 9p.
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/bin" "$tree/lib/modules/$version" "$tree/proc" "$tree/sys" "$tree/dev" \
         "$tree/newroot"
cp /bin/busybox "$tree/bin/busybox"
cp "$here/guest-init.sh" "$tree/init"
chmod 755 "$tree/init"
needed=()
# ext4 asks the crypto layer for crc32c at mount time, which finds no module loader here.
for m in kernel/drivers/virtio/virtio_pci.ko kernel/drivers/block/virtio_blk.ko \
         kernel/crypto/crc32c_generic.ko \
         kernel/fs/ext4/ext4.ko kernel/net/9p/9pnet_virtio.ko kernel/fs/9p/9p.ko; do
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
