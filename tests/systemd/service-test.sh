#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs inside the systemd guest, as a service after multi-user: installs the built beamlinkd
# package with dpkg, sets the port in its /etc/beamlink/beamlink.conf, and runs the service under
# the guest's own systemd against the emulated FT232R (USB/IP on loopback, bound by the kernel's
# ftdi_sio, its node made by udev for dialout) with the simulated beam unit raising CTS:
#   - started before the adapter is attached, it waits, then records flow once it appears;
#   - it runs as a dynamic user in dialout, holds DTR and RTS off, logs under LogsDirectory;
#   - systemctl status shows its STATUS= text;
#   - kill -9 of its main process: systemd restarts it and records flow again;
#   - systemctl reload (and the package's logrotate file) reopens the exchange log; a reload
#     with new line settings reopens the port with them;
#   - the adapter pulled and plugged again: the journal holds the loss and return lines with
#     their priorities;
#   - systemctl stop: exit 0, DTR and RTS off at the chip, nothing sent while stopped;
#   - systemctl start with the adapter present: records flow at the unit's CTS rises;
#   - beamlinkd-rotator.socket: a rotator client's connection starts the service, which answers
#     on the socket systemd passed it.
# Files from the host, in /results: beamlinkd.deb, systemd_guest_beam_unit.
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
# waitFor SECONDS COMMAND...: bounded, every 0.2 s.
waitFor() {
    tries=$(($1 * 5))
    shift
    until "$@"; do
        [ "$tries" -gt 0 ] || return 1
        tries=$((tries - 1))
        sleep 0.2
    done
}
not() { ! "$@"; }

unit=/run/beam-unit
conf=/etc/beamlink/beamlink.conf
log=/var/log/beamlink/exchange.log
svc=beamlinkd.service
records() { if [ -f "$unit/records" ]; then wc -l < "$unit/records"; else echo 0; fi; }
recordsAtLeast() { [ "$(records)" -ge "$1" ]; }
lineIs() { grep -q "$1" "$unit/line" 2>/dev/null; }
mainPid() { systemctl show -P MainPID "$svc"; }
restarts() { systemctl show -P NRestarts "$svc"; }
# Records flow: at least three more within 20 s (the unit raises CTS every 0.5 s).
recordsFlow() {
    base=$(records)
    waitFor 20 recordsAtLeast $((base + 3))
}
usbipPort() { usbip port 2>/dev/null | sed -n 's/^Port \([0-9]*\):.*/\1/p' | head -n1; }
attach() { usbip --tcp-port 3240 attach -r 127.0.0.1 -b 1-1; }
ttyReady() { [ -c /dev/ttyUSB0 ] && [ "$(stat -c %G /dev/ttyUSB0)" = dialout ]; }
# The journal's priority of the service's line holding TEXT since CURSOR, or nothing. Read from
# the entries themselves: a field match (PRIORITY=4) with --after-cursor orders entries across
# the journal's files by time, and a stream line stamped out of order then falls before the
# cursor and is missed.
priorityOf() {
    journalctl -q -o json --output-fields=PRIORITY,MESSAGE --after-cursor="$2" -u "$svc" |
        grep -F "$1" | sed -n 's/.*"PRIORITY":"\([0-7]\)".*/\1/p' | head -n1
}
hasLine() { [ -n "$(priorityOf "$1" "$2")" ]; }
cursorNow() { journalctl -q -n 0 --show-cursor | sed -n 's/^-- cursor: //p'; }

usec=$(systemctl show -P ActiveEnterTimestampMonotonic multi-user.target)
echo "$((usec / 1000000)).$(((usec / 100000) % 10)) s" > /results/boot-time
check "PID 1 is systemd" test "$(cat /proc/1/comm)" = systemd

# --- the package
check "the beamlinkd package installs with dpkg" dpkg -i /results/beamlinkd.deb
check "its unit is where Debian 12 looks" test -f /lib/systemd/system/beamlinkd.service
check "installing it did not enable it" test "$(systemctl is-enabled "$svc")" = disabled
check "nor start it" not systemctl -q is-active "$svc"
sed -i -e 's|^#port=ttyUSB0$|port=ttyUSB0|' -e 's|^#mode=data$|mode=data|' "$conf"
check "the shipped file has the port and the mode to set" \
    test "$(grep -cxE 'port=ttyUSB0|mode=data' "$conf")" = 2

# --- the beam unit, not attached yet
mkdir -p "$unit"
install -m 755 /results/systemd_guest_beam_unit /usr/local/bin/beam-unit
beam-unit "$unit" 3240 500 > "$unit/unit.log" 2>&1 &
unitPid=$!
check "the emulated FT232R serves USB/IP" waitFor 10 grep -q 'USB/IP' "$unit/unit.log"
modprobe vhci-hcd

# --- started before the adapter is attached
check "beamlinkd starts with no adapter (ready once the first opening was tried)" \
    timeout 60 systemctl start "$svc"
systemctl status --no-pager "$svc"
sleep 3
check "it keeps running, waiting for the port" systemctl -q is-active "$svc"
check "nothing was sent" test "$(records)" = 0
check "the adapter attaches over USB/IP" attach
check "udev makes /dev/ttyUSB0 for dialout" waitFor 30 ttyReady
check "records flow once the adapter appears" waitFor 40 recordsAtLeast 3
check "without a restart" test "$(restarts)" = 0

# --- who it runs as, what it holds, what it says
pid=$(mainPid)
uid=$(awk '/^Uid:/ {print $2}' "/proc/$pid/status" 2>/dev/null)
dialout=$(getent group dialout | cut -d: -f3)
check "it runs as a dynamic user (uid ${uid:-none})" test "${uid:-0}" -ge 61184 -a "${uid:-0}" -le 65519
check "in the dialout group" grep -qsE "^Groups:.*(\s)$dialout(\s|$)" "/proc/$pid/status"
check "DTR and RTS are held off while it runs" lineIs 'dtr=0 rts=0'
check "the exchange log is written under its LogsDirectory" waitFor 10 grep -qs ',sent,67 ' "$log"
systemctl status --no-pager "$svc" > /tmp/status.txt 2>&1
cat /tmp/status.txt
check "systemctl status shows the STATUS= text" grep -q 'Status: "..*"' /tmp/status.txt
check "which names the port" grep -q 'Status: ".*ttyUSB0' /tmp/status.txt

# --- kill -9: restarted, records flow again
# A main PID of 0 (not running) would make kill signal this script's own process group.
killMain() { [ "$1" -gt 0 ] && kill -9 "$1"; }
check "kill -9 of the main process" killMain "$pid"
restarted() { [ "$(restarts)" -ge 1 ] && [ "$(mainPid)" != 0 ] && [ "$(mainPid)" != "$pid" ] &&
    systemctl -q is-active "$svc"; }
check "systemd restarts it" waitFor 40 restarted
check "and records flow again" recordsFlow

# --- reload reopens the log
pid=$(mainPid)
mv "$log" "$log.1" 2>/dev/null
cursor=$(cursorNow)
check "systemctl reload" timeout 30 systemctl reload "$svc"
check "the service says it read its file again" waitFor 10 hasLine 'reloaded' "$cursor"
check "a new exchange log appears under the configured name" waitFor 20 test -s "$log"
check "the same process, never ended by the reload" test "$(mainPid)" = "$pid"
check "the renamed log keeps its lines" grep -qs ',sent,' "$log.1"
rm -f "$log.1"
check "the package's logrotate file rotates the log" logrotate -f /etc/logrotate.d/beamlinkd
check "and the service writes a new one" waitFor 20 test -s "$log"
check "the rotated one is kept" test -s "$log.1"
check "still the same process" test "$(mainPid)" = "$pid"

# --- the adapter pulled and plugged again: loss and return in the journal
cursor=$(cursorNow)
check "the adapter is pulled" usbip detach -p "$(usbipPort)"
check "the journal holds the loss line" waitFor 30 hasLine 'line lost' "$cursor"
hasLine 'line lost' "$cursor" || {
    echo "uptime $(cut -d' ' -f1 /proc/uptime) s; the service's journal since the pull:"
    journalctl -q -o short-monotonic --output-fields=PRIORITY,MESSAGE --after-cursor="$cursor" \
        -u "$svc" --no-pager | tail -n 20
}
lossPriority=$(priorityOf 'line lost' "$cursor")
echo "the loss line's priority: $lossPriority"
check "at error or warning priority (journalctl -p warning)" test "${lossPriority:-9}" -le 4
check "still running while the line is away" systemctl -q is-active "$svc"
check "the adapter is plugged again" attach
check "the journal holds the return line" waitFor 40 hasLine 'open again' "$cursor"
returnPriority=$(priorityOf 'open again' "$cursor")
echo "the return line's priority: $returnPriority"
check "at notice or info priority" test "${returnPriority:-0}" -ge 5 -a "${returnPriority:-0}" -le 6
check "records flow after the return" recordsFlow

# --- a reload with new line settings reopens the port with them, in the same process.
check "the chip runs at 9600 baud" lineIs ' baud=9600 '
sed -i 's|^#baud=9600$|baud=19200|' "$conf"
check "systemctl reload after setting baud=19200" timeout 30 systemctl reload "$svc"
check "the port is reopened at 19200 baud" waitFor 20 lineIs ' baud=19200 '
check "records flow at the new rate" recordsFlow
check "the same process" test "$(mainPid)" = "$pid"
journalctl -q -o short-monotonic --after-cursor="$cursor" -u "$svc" --no-pager | tail -n 20
check "journal lines carry no time stamp of their own" \
    not sh -c "journalctl -q -o cat -u $svc | grep -qE '^(<[0-7]>|[0-9]{4}-[0-9]{2}-[0-9]{2}[T ])'"

# --- stop: exit 0, DTR and RTS off
check "systemctl stop" timeout 30 systemctl stop "$svc"
check "ends with exit 0" test "$(systemctl show -P ExecMainStatus "$svc")" = 0
check "as a success" test "$(systemctl show -P Result "$svc")" = success
check "DTR and RTS are off at the chip" lineIs 'attached=1 dtr=0 rts=0'
stopped=$(records)
sleep 2
check "nothing is sent while stopped" test "$(records)" = "$stopped"

# --- started with the adapter present: records flow at the unit's CTS rises
check "systemctl start with the adapter present" timeout 60 systemctl start "$svc"
check "records flow" recordsFlow
check "it stops cleanly again" timeout 30 systemctl stop "$svc"

# --- the optional rotator socket: systemd listens, a client's connection starts the service,
# which serves the rotator port on the socket systemd passed it (no rotctld= in the file)
# rotator COMMAND LINES: a rotctld client's answer, through bash's /dev/tcp.
rotator() {
    timeout 30 bash -c 'exec 3<>/dev/tcp/127.0.0.1/4533 && printf "%s\n" "$1" >&3 &&
        head -n "$2" <&3' rotator "$1" "$2"
}
check "systemctl start beamlinkd-rotator.socket" timeout 30 systemctl start beamlinkd-rotator.socket
check "the service is not started by that alone" not systemctl -q is-active "$svc"
answer=$(rotator _ 1)
echo "rotator answer to _: $answer"
check "a client's connection starts the service, which answers on the passed socket" \
    test "${answer#beamlink }" != "$answer"
check "the service is running" systemctl -q is-active "$svc"
check "records flow" recordsFlow
check "the service and the socket stop" \
    timeout 30 systemctl stop "$svc" beamlinkd-rotator.socket

echo "the service's own lines in the journal, by priority:"
for p in 0 1 2 3 4 5 6 7; do
    journalctl -q -o cat -u "$svc" PRIORITY=$p SYSLOG_IDENTIFIER=beamlinkd | sort | uniq -c |
        sed "s/^/  <$p> /"
done
kill "$unitPid" 2>/dev/null
echo "failures: $failures"
[ "$failures" -eq 0 ]
