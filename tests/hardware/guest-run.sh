#!/bin/sh
# SPDX-License-Identifier: MIT
# The guest's second stage, init of the overlay root: loads the USB/IP host controller and the
# USB serial drivers (ftdi_sio, pl2303, ch341, cp210x, cdc_acm) from the unpacked kernel, as udev
# would on a real machine (the guest has none), brings up loopback (the guest's only network), runs the
# command the host left in the results share and leaves its exit code there.
results=$(dirname "$0")
mkdir -p /dev/pts /dev/shm
mount -t devpts devpts /dev/pts
mount -t tmpfs tmpfs /dev/shm
# Fresh /tmp and /run, unless the build tree (and so the results share) lies below one of them:
# a new mount there would hide it. The overlay root is writable either way.
for dir in /tmp /run; do
  case "$results/" in
    "$dir"/*) ;;
    *) mount -t tmpfs tmpfs "$dir" ;;
  esac
done
export HOME=/tmp PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8
drivers_loaded() {
  for m in vhci-hcd ftdi_sio pl2303 ch341 cp210x cdc_acm; do
    busybox modprobe "$m" || return 1
  done
}
if drivers_loaded && busybox ip link set lo up; then
  cut -d' ' -f1 /proc/uptime > "$results/boot-seconds"
  (cd /tmp && sh "$results/command") > "$results/guest.log" 2>&1
  echo $? > "$results/exit-code"
else
  echo "guest-run: cannot load vhci-hcd and the USB serial drivers or bring up loopback" > /dev/console
fi
sync
busybox poweroff -f
