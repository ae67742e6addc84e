#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs inside the systemd guest, as a service after multi-user: the guest's own systemd runs a
# Type=notify service built on our notifier, shows its STATUS= text, keeps it through a short
# watchdog, and files its standard error lines in the journal by their priority prefixes; then
# the drafted beamlinkd.service, with that stand-in as its executable, starts under its full
# hardening with the rotator socket passed, reads a dialout file as its dynamic user, reloads and
# stops with exit 0.
# Files from the host, in /results: daemon_notify_probe, beamlinkd.service,
# beamlinkd-rotator.socket.
set -u
failures=0
check() {
  what=$1
  shift
  if "$@"; then
    echo "ok: $what"
  else
    echo "FAILED: $what"
    failures=$((failures + 1))
  fi
}
statusText() { systemctl show -P StatusText "$1"; }
# systemd 252's reload returns once ExecReload= (kill -HUP) has run, before the service has
# handled the signal: wait, bounded, for the status the reload leads to.
statusBecomes() {
  i=0
  while [ "$(statusText "$1")" != "$2" ] && [ $i -lt 50 ]; do sleep 0.2; i=$((i + 1)); done
  [ "$(statusText "$1")" = "$2" ]
}

# Where the boot stands: the monotonic time multi-user was reached at.
usec=$(systemctl show -P ActiveEnterTimestampMonotonic multi-user.target)
echo "$((usec / 1000000)).$(((usec / 100000) % 10)) s" > /results/boot-time
check "multi-user reached under the guest's systemd" systemctl -q is-active multi-user.target
check "PID 1 is systemd" test "$(cat /proc/1/comm)" = systemd

install -m 755 /results/daemon_notify_probe /usr/local/bin/notify-probe
cat > /etc/systemd/system/notify-smoke.service <<'UNIT'
[Service]
Type=notify
ExecStart=/usr/local/bin/notify-probe
WatchdogSec=8
Restart=on-failure
UNIT
systemctl daemon-reload
check "a Type=notify service starts" timeout 30 systemctl start notify-smoke.service
systemctl status --no-pager notify-smoke.service > /tmp/status.txt 2>&1
cat /tmp/status.txt
check "systemctl status shows the STATUS= text" \
  grep -q 'Status: "probe running; watchdog 8000000 us"' /tmp/status.txt
# Longer than the watchdog's timeout: the pings (every 4 s) keep it alive, never restarted. The
# slack is wide, since a starved emulated CPU delays the pings.
sleep 10
check "the watchdog pings keep it running" systemctl -q is-active notify-smoke.service
check "without a restart" test "$(systemctl show -P NRestarts notify-smoke.service)" = 0
# The journal reads each line's priority from its prefix and keeps the text without it.
linesOf() { journalctl -q -o cat _SYSTEMD_UNIT=notify-smoke.service PRIORITY="$1"; }
for p in 3:error 4:warning 6:info; do
  i=0
  while [ -z "$(linesOf "${p%%:*}")" ] && [ $i -lt 25 ]; do sleep 0.2; i=$((i + 1)); done
  check "the journal holds the ${p#*:} line at priority ${p%%:*}" \
    test "$(linesOf "${p%%:*}")" = "probe: ${p#*:} line"
done
check "it stops cleanly" timeout 30 systemctl stop notify-smoke.service
check "with exit 0" test "$(systemctl show -P Result notify-smoke.service)" = success

# The drafted unit, as the package will install it, with the stand-in as beamlinkd.
install -m 755 /results/daemon_notify_probe /usr/bin/beamlinkd
install -m 644 /results/beamlinkd.service /results/beamlinkd-rotator.socket /etc/systemd/system/
mkdir -p /etc/beamlink
install -m 640 -g dialout /dev/null /etc/beamlink/dialout-only
sed -i 's|^ExecStart=.*|ExecStart=/usr/bin/beamlinkd /etc/beamlink/dialout-only|' \
  /etc/systemd/system/beamlinkd.service
systemctl daemon-reload
check "the rotator socket listens" timeout 30 systemctl start beamlinkd-rotator.socket
check "beamlinkd.service starts under its hardening" timeout 60 systemctl start beamlinkd.service
systemctl status --no-pager beamlinkd.service
expected="probe running; watchdog 30000000 us; socket rotator; file readable"
check "as a dynamic user that reads a dialout file, with the watchdog" \
  test "$(statusText beamlinkd.service)" = "$expected"
check "the USB-serial drivers were loaded first" \
  grep -qE '^ *[0-9]+ ttyUSB$' /proc/devices
check "reload goes through RELOADING and READY" timeout 30 systemctl reload beamlinkd.service
check "and the service says it reloaded" statusBecomes beamlinkd.service "$expected; reloaded 1"
check "still running after the reload" systemctl -q is-active beamlinkd.service
check "it runs as a user other than root" \
  test "$(stat -c %u "/proc/$(systemctl show -P MainPID beamlinkd.service)")" != 0
check "it stops cleanly" timeout 30 systemctl stop beamlinkd.service
check "with exit 0" test "$(systemctl show -P Result beamlinkd.service)" = success
journalctl --no-pager -b -u beamlinkd.service | tail -n 20

echo "failures: $failures"
[ "$failures" -eq 0 ]
