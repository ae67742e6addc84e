#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The real Gpredict drives the real beamlink window, with the records checked at the simulator.

Gpredict runs on a virtual X display under LC_ALL=de_DE.UTF-8 (or the LOCALE given), so it
writes its numbers with a decimal comma (or a point in the C locale). Its rotator is beamlink's
rotator port, reached through a relay here that keeps every line Gpredict sends. Steps: engage
(Gpredict sends its knobs, 180/45), track (the satellite's az/el), disengage (S), engage again
(the satellite's az/el, which must start control again without anyone touching beamlink).

Gpredict sends P only while its target is above the horizon and only while the rotator's report
is more than the threshold away, so the target is a geostationary satellite from a TLE of our
own (seen at about 170/54.6 from the ground station below, near 75 E where the geostationary
orbit is stable, so the TLE stays good for years), and the simulated antenna does not move
(--slew 0), so Gpredict sends P again every cycle.

Usage: gpredict_scenario.py [BUILD_DIR [LOCALE]]
  BUILD_DIR holds beamlink and beamsim (default build/release); LOCALE is de_DE.UTF-8 (default)
  or C.
Needs gpredict, xvfb and xdotool; with imagemagick, a failure leaves a screenshot in /tmp.
Everything is on 127.0.0.1; every wait is bounded; every process started is ended.
"""

import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# A geostationary satellite of our own: catalogue number 99990, epoch 2026-12-06 12:00 UTC,
# inclination 0.01, mean motion one sidereal day, sub-satellite point at 75.0 E.
SATELLITE = """[Satellite]
VERSION=1.1
NAME=BEAMTEST GEO
NICKNAME=BEAMTEST GEO
TLE1=1 99990U 26340A   26340.50000000  .00000000  00000-0  00000-0 0  9991
TLE2=2 99990   0.0100  90.0000 0001000   0.0000 240.2881  1.00273791    15
"""
GROUND_STATION = """[QTH]
DESCRIPTION=beamlink test
LOCATION=test
LAT=30.0
LON=70.0
ALT=0
"""
MODULE = """[GLOBAL]
SATELLITES=99990;
QTHFILE=beamtest.qth
"""
# The ground station and the module as if chosen before: no first-run questions. No TLE
# update is configured, and the module opens at start.
SETTINGS = """[GLOBAL]
DEFAULT_QTH=beamtest.qth
OPEN_MODULES=beamtest
"""
# Where the satellite is, seen from the ground station (geometry of a geostationary orbit at
# 75 E from 30 N 70 E: 170.0 / 54.6); a loose window, the exact values are Gpredict's own.
EXPECTED_AZ = (165.0, 175.0)
EXPECTED_EL = (50.0, 59.0)

# Points in Gpredict's windows (window-relative, 1280x1024 screen, no window manager): the
# module's menu button, and in "Antenna Control" the Track and Engage toggle buttons, inside
# them with the German labels (wider) and the English ones.
MODULE_MENU = (680, 44)
TRACK_BUTTON = (400, 195)
ENGAGE_BUTTON = (777, 195)
# beamlink's radio entry "Send data and control beam" (entries 22 px apart from y 95).
CONTROL_ENTRY = (178, 95 + 22 * 2)

WAIT_S = 20


class Failure(Exception):
    pass


def wait_for(what, predicate, seconds=WAIT_S):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    raise Failure("timed out waiting for " + what)


class Relay:
    """A TCP relay to beamlink's rotator port that keeps every line its clients send."""

    def __init__(self, upstream_port):
        self.upstream_port = upstream_port
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        self.lock = threading.Lock()
        self.lines = []  # (connection number, line)
        self.connections = 0
        self.stopping = False
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while not self.stopping:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            try:
                upstream = socket.create_connection(("127.0.0.1", self.upstream_port), timeout=5)
            except OSError:
                client.close()
                continue
            upstream.settimeout(None)
            with self.lock:
                self.connections += 1
                number = self.connections
            for args in ((client, upstream, number), (upstream, client, None)):
                threading.Thread(target=self._pump, args=args, daemon=True).start()

    def _pump(self, source, sink, number):
        pending = b""
        while True:
            try:
                data = source.recv(4096)
            except OSError:
                data = b""
            if not data:
                for s in (source, sink):
                    try:
                        s.shutdown(socket.SHUT_RDWR)
                    except OSError:
                        pass
                return
            if number is not None:
                pending += data
                *complete, pending = pending.split(b"\n")
                with self.lock:
                    self.lines += [(number, line.decode("utf-8", "replace")) for line in complete]
            try:
                sink.sendall(data)
            except OSError:
                return

    def snapshot(self):
        with self.lock:
            return list(self.lines)

    def close(self):
        self.stopping = True
        self.listener.close()


class Output:
    """Lines of a process's standard output, collected by a thread."""

    def __init__(self, stream):
        self.lock = threading.Lock()
        self.lines = []
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for raw in stream:
            with self.lock:
                self.lines.append(raw.decode("utf-8", "replace").rstrip("\n"))

    def snapshot(self):
        with self.lock:
            return list(self.lines)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


RECORD = re.compile(r"^record: (\d+) (\d+) (\d+) (\d+)")
# Gpredict's P, with the locale's decimal separator.
SET_POS = {"de_DE.UTF-8": re.compile(r"^P (-?\d+),(\d\d) (-?\d+),(\d\d)$"),
           "C": re.compile(r"^P (-?\d+)\.(\d\d) (-?\d+)\.(\d\d)$")}


def records(sim):
    """The records the simulator received: (code, az word, el word, last field)."""
    return [tuple(int(g) for g in m.groups()) for m in map(RECORD.match, sim.snapshot()) if m]


def hundredths(whole, fraction):
    value = abs(int(whole)) * 100 + int(fraction)
    return -value if whole.startswith("-") else value


class Scenario:
    def __init__(self, build, locale):
        self.build = build
        self.locale = locale
        self.work = tempfile.mkdtemp(prefix="gpredict-scenario-")
        self.processes = []  # started in this order, ended in reverse
        self.relay = None
        self.env = dict(os.environ)

    def start(self, name, argv, env=None, cwd=None, stdout=None):
        log = open(os.path.join(self.work, name + ".log"), "wb")
        process = subprocess.Popen(argv, env=env or self.env, cwd=cwd or self.work,
                                   stdout=stdout or log, stderr=log, stdin=subprocess.DEVNULL)
        self.processes.append((name, process))
        return process

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True,
                              timeout=10).stdout.strip()

    def window(self, title):
        def find():
            ids = self.xdotool("search", "--onlyvisible", "--name", "^" + re.escape(title) + "$")
            return ids.split("\n")[0] if ids else None
        return wait_for('window "%s"' % title, find)

    def click(self, window, point):
        self.xdotool("mousemove", "--window", window, str(point[0]), str(point[1]), "click", "1")

    def locale_dir(self):
        built = os.path.join(ROOT, "build", "locale")
        if os.path.isdir(os.path.join(built, "de_DE.UTF-8")):
            return built
        ours = os.path.join(self.work, "locale")
        os.makedirs(ours)
        subprocess.run(["localedef", "-i", "de_DE", "-f", "UTF-8",
                        os.path.join(ours, "de_DE.UTF-8")], capture_output=True, timeout=60)
        if not os.path.isdir(os.path.join(ours, "de_DE.UTF-8")):
            raise Failure("could not build the de_DE.UTF-8 locale with localedef")
        return ours

    def run(self):
        if self.locale != "C":
            self.env["LOCPATH"] = self.locale_dir()
        self.env["LC_ALL"] = self.locale
        self.env.pop("LANGUAGE", None)

        self.env["DISPLAY"] = self.start_display()

        # The beam unit: CTS every 200 ms, an antenna that stays at 0/0.
        sim_process = self.start("beamsim", [os.path.join(self.build, "tools/beamsim/beamsim"),
                                             "--port", "0", "--period", "200", "--slew", "0"],
                                 stdout=subprocess.PIPE)
        sim = Output(sim_process.stdout)
        url = wait_for("beamsim's port", lambda: next(
            (m.group(1) for m in map(re.compile(r"listening on (rfc2217://\S+)").search,
                                     sim.snapshot()) if m), None))

        # beamlink's window with its rotator port, in "Send data and control beam".
        rotctld = free_port()
        beamlink_env = dict(self.env, QT_QPA_PLATFORM="xcb",
                            XDG_CONFIG_HOME=os.path.join(self.work, "beamlink-config"))
        self.start("beamlink", [os.path.join(self.build, "src/window/beamlink"), "--port", url,
                                "--rotctld", str(rotctld)], env=beamlink_env)
        main = self.window("Main screen")
        wait_for("beamlink's rotator port", lambda: _accepts(rotctld))
        self.click(main, CONTROL_ENTRY)
        wait_for("start-control at the simulator", lambda: any(r[0] == 68 for r in records(sim)))
        # Out of the way of Gpredict's windows, which open at the top left.
        self.xdotool("windowmove", main, "760", "620")

        self.relay = Relay(rotctld)
        self.write_gpredict_config(self.relay.port)
        gpredict_env = dict(self.env, HOME=os.path.join(self.work, "home"),
                            XDG_CONFIG_HOME=os.path.join(self.work, "home", ".config"))
        self.start("gpredict", ["gpredict"], env=gpredict_env)
        module = self.window("Gpredict: beamtest")
        # The module's menu; its eighth entry is "Antenna Control" ("Antennensteuerung").
        self.click(module, MODULE_MENU)
        time.sleep(0.5)
        self.xdotool("key", "--delay", "80", *(["Down"] * 8), "Return")
        antenna = self.window("Gpredict Rotorsteuerung: beamtest" if self.locale != "C" else
                              "Gpredict Rotator Control: beamtest")
        time.sleep(0.5)

        # Engage: Gpredict sends its knobs, 180/45.
        mark = len(records(sim))
        self.click(antenna, ENGAGE_BUTTON)
        self.expect_set_pos(sim, mark, "engage", lambda az, el: (az, el) == (18000, 4500))

        # Track: the satellite's position.
        mark = len(records(sim))
        self.click(antenna, TRACK_BUTTON)
        az, el = self.expect_set_pos(sim, mark, "track", satellite_position)

        # Disengage: S, and the unit is told to stop control.
        stop_mark = len(records(sim))
        lines = len(self.relay.snapshot())
        self.click(antenna, ENGAGE_BUTTON)
        wait_for("Gpredict's S", lambda: any(line == "S" for _, line in
                                               self.relay.snapshot()[lines:]))
        wait_for("stop-control at the simulator",
                 lambda: any(r[0] == 69 for r in records(sim)[stop_mark:]))
        time.sleep(1)  # several cycles with control stopped

        # Engage again: Gpredict's next P starts control again, at the satellite's position.
        mark = len(records(sim))
        stopped = records(sim)[stop_mark:]
        stopped = stopped[[r[0] for r in stopped].index(69):]
        if any(r[0] == 68 for r in stopped):
            raise Failure("control started again before Gpredict engaged: %s" % stopped)
        self.click(antenna, ENGAGE_BUTTON)
        self.expect_set_pos(sim, mark, "engage again", satellite_position)
        wait_for("start-control at the satellite's position", lambda: any(
            r[0] == 68 and satellite_position(r[1], r[2]) for r in records(sim)[mark:]))
        later = records(sim)[mark:]
        if any(r[0] == 69 for r in later):
            raise Failure("stop-control after engaging again: %s" % later)
        print("Gpredict sent, connection: line (repeats left out):")
        sent = self.relay.snapshot()
        print("  " + ", ".join("%d: %s" % item for i, item in enumerate(sent)
                               if i == 0 or item != sent[i - 1]))
        print("records at the unit (repeats left out):")
        got = records(sim)
        print("  " + ", ".join("%d %d %d %d" % r for i, r in enumerate(got)
                               if i == 0 or r != got[i - 1]))
        print("%s: engage, track (%.2f / %.2f), disengage, engage again: the records followed"
              % (self.locale, az / 100, el / 100))

    def start_display(self):
        """Starts Xvfb on a free display and returns its name. Two servers started at the same
        moment can both pick the same number, and the loser exits: then try again."""
        for attempt in range(3):
            read_fd, write_fd = os.pipe()
            log = open(os.path.join(self.work, "xvfb.log"), "ab")
            xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0",
                                     "1280x1024x24", "-nolisten", "tcp"], pass_fds=(write_fd,),
                                    stdout=log, stderr=log, stdin=subprocess.DEVNULL)
            self.processes.append(("Xvfb", xvfb))
            os.close(write_fd)
            number = b""
            deadline = time.monotonic() + WAIT_S
            while not number.endswith(b"\n") and time.monotonic() < deadline:
                if not select.select([read_fd], [], [], 0.2)[0]:
                    continue
                chunk = os.read(read_fd, 16)
                if not chunk:
                    break
                number += chunk
            os.close(read_fd)
            time.sleep(0.5)
            if number.strip() and xvfb.poll() is None:
                return ":" + number.decode().strip()
            if xvfb.poll() is None:
                xvfb.kill()
                xvfb.wait(timeout=5)
        raise Failure("Xvfb did not start")

    def expect_set_pos(self, sim, mark, step, accept):
        """Waits for a P from Gpredict in the locale's numbers that accept() takes, then for a
        position or start-control record at the simulator with exactly those values."""
        def sent():
            for _, line in reversed(self.relay.snapshot()):
                m = SET_POS[self.locale].match(line)
                if m:
                    az, el = hundredths(m.group(1), m.group(2)), hundredths(m.group(3), m.group(4))
                    if accept(az, el):
                        return az, el
            return None
        az, el = wait_for("Gpredict's P in %s numbers after %s" % (self.locale, step), sent)
        wait_for("a record with %d %d after %s" % (az, el, step), lambda: any(
            r[0] in (67, 68) and (r[1], r[2]) == (az, el) for r in records(sim)[mark:]))
        return az, el

    def write_gpredict_config(self, port):
        config = os.path.join(self.work, "home", ".config", "Gpredict")
        for sub in ("hwconf", "modules", "satdata"):
            os.makedirs(os.path.join(config, sub))
        files = {
            "hwconf/beamlink.rot": "[Rotator]\nHost=localhost\nPort=%d\nAzType=0\n"
                                   "MinAz=0\nMaxAz=360\nMinEl=0\nMaxEl=90\n" % port,
            "beamtest.qth": GROUND_STATION,
            "satdata/99990.sat": SATELLITE,
            "modules/beamtest.mod": MODULE,
            "gpredict.cfg": SETTINGS,
        }
        for name, text in files.items():
            with open(os.path.join(config, name), "w", encoding="ascii") as f:
                f.write(text)

    def screenshot(self):
        if "DISPLAY" not in self.env or shutil.which("import") is None:
            return None
        path = os.path.join(tempfile.gettempdir(), "gpredict-scenario-failure.png")
        subprocess.run(["import", "-window", "root", path], env=self.env, capture_output=True,
                       timeout=20)
        return path

    def stop(self, failed):
        if self.relay:
            self.relay.close()
        for name, process in reversed(self.processes):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait(timeout=5)
        if failed:
            for name in ("beamsim", "beamlink", "gpredict"):
                path = os.path.join(self.work, name + ".log")
                if os.path.exists(path):
                    with open(path, errors="replace") as f:
                        tail = f.read().splitlines()[-15:]
                    print("--- %s (last lines)\n%s" % (name, "\n".join(tail)), file=sys.stderr)
            if self.relay:
                print("--- lines Gpredict sent (last 20)\n%s" % "\n".join(
                    "%d: %s" % item for item in self.relay.snapshot()[-20:]), file=sys.stderr)
        shutil.rmtree(self.work, ignore_errors=True)


def satellite_position(az, el):
    return (EXPECTED_AZ[0] * 100 <= az <= EXPECTED_AZ[1] * 100 and
            EXPECTED_EL[0] * 100 <= el <= EXPECTED_EL[1] * 100)


def _accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build/release")
    build = os.path.abspath(build)
    locale = sys.argv[2] if len(sys.argv) > 2 else "de_DE.UTF-8"
    if locale not in SET_POS:
        print("LOCALE is one of: %s" % ", ".join(SET_POS), file=sys.stderr)
        return 2
    for tool in ("gpredict", "Xvfb", "xdotool"):
        if shutil.which(tool) is None:
            print("%s is missing (scripts/install-deps.sh installs it)" % tool, file=sys.stderr)
            return 1
    scenario = Scenario(build, locale)
    failed = True
    try:
        scenario.run()
        failed = False
    except Failure as e:
        shot = scenario.screenshot()
        print("FAILED: %s%s" % (e, " (screen: %s)" % shot if shot else ""), file=sys.stderr)
    finally:
        scenario.stop(failed)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
