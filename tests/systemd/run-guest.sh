#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Boots the systemd guest made by make-rootfs.sh (QEMU, TCG, no network device; the guest's
# console on its ttyS0 goes to a file only this side reads) and runs one script in it as a
# systemd service once the guest has reached multi-user; prints the guest's output and exits
# with the script's exit code, read from the results share.
#   run-guest.sh GUESTDIR RESULTSDIR SCRIPT [FILE...]
# The FILEs are copied into the share beside the script (the guest sees them under /results).
set -euo pipefail
guest=$(cd "$1" && pwd)
mkdir -p "$2"
results=$(cd "$2" && pwd)
script=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)

if [ ! -f "$guest/rootfs.img" ] || [ ! -f "$guest/initramfs.cpio.gz" ]; then
  echo "run-guest: no systemd guest in $guest; run tests/systemd/make-rootfs.sh $guest" >&2
  exit 1
fi
rm -rf "${results:?}"/*
mkdir -p "$results/units"
cp "$script" "$results/test.sh"
for f in "$@"; do cp "$f" "$results/"; done
cp "$here/beamlink-guest-test.service" "$results/units/"
echo beamlink-guest-test.service > "$results/enable"
kernel=$guest/kernel-dir
version=$(cat "$kernel/kernel-version")

start=$(date +%s.%N)
status=0
timeout "${BEAMLINK_GUEST_TIMEOUT:-300}" qemu-system-x86_64 \
  -accel tcg -cpu max -smp "${BEAMLINK_GUEST_CPUS:-1}" -m 1024 \
  -nic none -display none -no-reboot -monitor none -serial "file:$results/console.log" \
  -kernel "$kernel/vmlinuz" -initrd "$guest/initramfs.cpio.gz" \
  -append "console=ttyS0 panic=-1 quiet ${BEAMLINK_GUEST_APPEND:-}" \
  -drive "file=$guest/rootfs.img,if=virtio,format=raw,snapshot=on" \
  -virtfs "local,path=$kernel/root/lib/modules/$version,mount_tag=modules,security_model=none,readonly=on" \
  -virtfs "local,path=$results,mount_tag=results,security_model=none" || status=$?
end=$(date +%s.%N)

[ -f "$results/guest.log" ] && cat "$results/guest.log"
if [ ! -f "$results/exit-code" ]; then
  echo "run-guest: the test did not finish in the guest (qemu status $status); its console:" >&2
  tail -n 60 "$results/console.log" >&2 || true
  exit 1
fi
printf 'run-guest: multi-user reached after %s (guest clock), whole run %.1f s\n' \
  "$(cat "$results/boot-time" 2>/dev/null || echo '?')" "$(awk "BEGIN { print $end - $start }")"
exit "$(cat "$results/exit-code")"
