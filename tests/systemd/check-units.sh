#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the service's unit files as systemd 252 reads them, and its logrotate file:
#   - systemd-analyze verify, in a temporary root (verify insists that ExecStart= and ExecReload=
#     name executables, and it needs the targets the units order against, so the root holds a
#     stub beamlinkd, kill and the host's own unit files); any line it prints is a failure,
#     since it only warns, exit 0, about a value it ignores; Documentation= must find the
#     package's beamlinkd(8), given to man on MANPATH;
#   - systemd-analyze security --offline=yes: the overall exposure at most 1.5;
#   - logrotate, run for real on a copy pointed at a temporary directory, with a systemctl on
#     PATH that records what it is asked: the log moved aside and a reload only while the
#     service is active.
#   check-units.sh PACKAGING_SYSTEMD_DIR
set -euo pipefail
units=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "check-units: $*" >&2; exit 1; }

root=$work/root
mkdir -p "$root/usr/bin" "$root/usr/lib/systemd" "$root/etc/systemd/system"
ln -s usr/bin "$root/bin"
ln -s usr/lib "$root/lib"
printf '#!/bin/sh\nexit 0\n' > "$root/usr/bin/beamlinkd"
chmod 755 "$root/usr/bin/beamlinkd"
cp "$(type -P kill)" "$root/usr/bin/kill"
cp -r /usr/lib/systemd/system "$root/usr/lib/systemd/"
cp "$units/beamlinkd.service" "$units/beamlinkd-rotator.socket" "$root/etc/systemd/system/"
mkdir -p "$work/man/man8"
cp "$units/../beamlinkd.8" "$work/man/man8/"
out=$(MANPATH=$work/man systemd-analyze verify --root="$root" beamlinkd.service \
      beamlinkd-rotator.socket 2>&1) || fail "verify failed: $out"
[ -z "$out" ] || fail "verify warns: $out"

report=$(systemd-analyze security --offline=yes "$units/beamlinkd.service" 2>&1) || true
exposure=$(printf '%s\n' "$report" | sed -n 's/.*Overall exposure level for beamlinkd.service: \([0-9.]*\).*/\1/p')
[ -n "$exposure" ] || fail "no exposure in: $report"
echo "check-units: overall exposure $exposure"
awk -v e="$exposure" 'BEGIN { exit !(e <= 1.5) }' ||
  fail "exposure $exposure is above 1.5:$(printf '\n%s' "$report" | grep '✗')"

# logrotate: a week-old log of the service, rotated while the service is active and while not.
mkdir -p "$work/bin" "$work/log"
cat > "$work/bin/systemctl" <<STUB
#!/bin/sh
echo "\$*" >> "$work/systemctl.calls"
case "\$*" in *is-active*) exit "\$(cat "$work/active")" ;; esac
exit 0
STUB
chmod 755 "$work/bin/systemctl"
sed "s|/var/log/beamlink/|$work/log/|" "$units/beamlinkd.logrotate" > "$work/logrotate.conf"
for active in 0 3; do
  echo "$active" > "$work/active"
  rm -f "$work/systemctl.calls" "$work/log/"*
  echo "one exchange" > "$work/log/exchange.log"
  PATH="$work/bin:$PATH" logrotate --force --state "$work/state" "$work/logrotate.conf" ||
    fail "logrotate failed"
  [ ! -e "$work/log/exchange.log" ] || fail "logrotate left the log in place or created a new one"
  [ "$(cat "$work/log/exchange.log.1")" = "one exchange" ] || fail "the log was not moved aside"
  expected="--quiet is-active beamlinkd.service"
  [ "$active" = 0 ] && expected+=$'\n'"reload beamlinkd.service"
  [ "$(cat "$work/systemctl.calls")" = "$expected" ] ||
    fail "systemctl was asked: $(cat "$work/systemctl.calls") (service active: $active)"
done
echo "check-units: verify clean, logrotate reloads only an active service"
