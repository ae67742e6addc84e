#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Boots the guest made by prepare-guest.sh (QEMU, TCG, no network device) and runs one command
# in it; prints the guest's output and exits with the command's exit code, read from the
# writable results share (QEMU's own exit code does not carry it).
#   run-guest.sh GUESTDIR RESULTSDIR COMMAND [ARG...]
# RESULTSDIR may lie anywhere but below /dev; the guest leaves /tmp and /run as the host has them
# when it lies below one of them.
set -euo pipefail
guest=$(cd "$1" && pwd)
mkdir -p "$2"
results=$(cd "$2" && pwd)
shift 2
here=$(cd "$(dirname "$0")" && pwd)

if [ ! -e "$guest/vmlinuz" ] || [ ! -e "$guest/initramfs.cpio.gz" ]; then
  echo "run-guest: no guest kernel in $guest; run tests/hardware/prepare-guest.sh $guest" >&2
  exit 1
fi
rm -rf "${results:?}"/*
version=$(cat "$guest/kernel-version")
printf 'RESULTS=%s\nMODULES=%s\n' "$results" "$guest/root/lib/modules/$version" \
  > "$results/guest.env"
cp "$here/guest-run.sh" "$results/guest-run.sh"
# The guest sees the host's root at the same place; a relative program path is made absolute.
program=$1
shift
case $program in */*) program=$(realpath "$program") ;; esac
printf '%q ' "$program" "$@" > "$results/command"

start=$(date +%s.%N)
timeout "${BEAMLINK_GUEST_TIMEOUT:-450}" qemu-system-x86_64 \
  -accel tcg -cpu "${BEAMLINK_GUEST_CPU_MODEL:-max}" -smp "${BEAMLINK_GUEST_CPUS:-1}" -m 1024 \
  -nic none -display none -no-reboot -monitor none -serial "file:$results/console.log" \
  -kernel "$guest/vmlinuz" -initrd "$guest/initramfs.cpio.gz" \
  -append "console=ttyS0 panic=-1 ${BEAMLINK_GUEST_APPEND:-quiet}" \
  -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
  -virtfs "local,path=$results,mount_tag=results,security_model=none" &
qemu=$!
trap 'kill "$qemu" 2>/dev/null || true' EXIT INT TERM
# The guest leaves its uptime in the share once it is ready to run the command.
ready=""
while kill -0 "$qemu" 2>/dev/null; do
  if [ -z "$ready" ] && [ -s "$results/boot-seconds" ]; then
    ready=$(date +%s.%N)
  fi
  sleep 0.2
done
status=0
wait "$qemu" || status=$?
end=$(date +%s.%N)

[ -f "$results/guest.log" ] && cat "$results/guest.log"
if [ ! -f "$results/exit-code" ]; then
  if [ -z "$ready" ]; then
    echo "run-guest: the guest did not boot to the command (qemu status $status); its console:" >&2
  else
    echo "run-guest: the command did not finish in the guest (qemu status $status); its console:" >&2
  fi
  tail -n 40 "$results/console.log" >&2 || true
  exit 1
fi
printf 'run-guest: ready for the command after %.1f s (guest clock %s s), whole run %.1f s\n' \
  "$(awk "BEGIN { print ${ready:-$end} - $start }")" "$(cat "$results/boot-seconds")" \
  "$(awk "BEGIN { print $end - $start }")"
exit "$(cat "$results/exit-code")"
