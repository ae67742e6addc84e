#!/bin/busybox sh
# SPDX-License-Identifier: MIT
# The guest's first stage: mounts the host's root read-only (9p) under a writable overlay, puts
# the unpacked kernel's modules at /lib/modules, mounts the results share, and hands over to
# the command the host wrote into the share (run as the new root's init).
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev

fail() {
  echo "guest-init: $*" >/dev/console
  poweroff -f
}

for m in virtio_pci 9pnet_virtio 9p overlay; do
  modprobe "$m" || fail "cannot load $m"
done
mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000 results /results ||
  fail "cannot mount the results share"
. /results/guest.env
mount -t 9p -o trans=virtio,version=9p2000.L,ro,cache=loose,msize=512000 hostroot /lower ||
  fail "cannot mount the host root"
mount -t tmpfs -o size=512m tmpfs /rw
mkdir -p /rw/upper /rw/work
mount -t overlay overlay -o lowerdir=/lower,upperdir=/rw/upper,workdir=/rw/work /newroot ||
  fail "cannot mount the overlay"
mkdir -p "/newroot/lib/modules/$(uname -r)" "/newroot$RESULTS"
mount --bind "/lower$MODULES" "/newroot/lib/modules/$(uname -r)"
mount --move /results "/newroot$RESULTS"
mount --move /proc /newroot/proc
mount --move /sys /newroot/sys
mount --move /dev /newroot/dev
exec switch_root /newroot /bin/sh "$RESULTS/guest-run.sh"
