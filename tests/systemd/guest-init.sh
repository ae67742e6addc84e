#!/bin/busybox sh
# SPDX-License-Identifier: MIT
# The systemd guest's first stage: mounts the root filesystem image (QEMU discards what the
# guest writes to it), the kernel's modules and the results share, installs the units the host
# put in the share, and hands over to the guest's own systemd.
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev

fail() {
  echo "systemd-guest-init: $*" >/dev/console
  poweroff -f
}

for m in virtio_pci virtio_blk crc32c_generic ext4 9pnet_virtio 9p; do
  modprobe "$m" || fail "cannot load $m"
done
i=0
while [ ! -b /dev/vda ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
mount -t ext4 /dev/vda /newroot || fail "cannot mount the root filesystem"
mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000 results /newroot/results ||
  fail "cannot mount the results share"
modules=/newroot/usr/lib/modules/$(uname -r)
mkdir -p "$modules"
mount -t 9p -o trans=virtio,version=9p2000.L,ro,cache=loose,msize=512000 modules "$modules" ||
  fail "cannot mount the modules"
cp /newroot/results/units/* /newroot/etc/systemd/system/ || fail "no units in the results share"
for unit in $(cat /newroot/results/enable); do
  ln -sf "../$unit" "/newroot/etc/systemd/system/multi-user.target.wants/$unit"
done
umount /proc /sys
mount --move /dev /newroot/dev
exec switch_root /newroot /sbin/init
