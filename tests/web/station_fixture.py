# SPDX-License-Identifier: MIT
"""The real station for the web checks: the beam-unit simulator (beamsim) on an RFC 2217 port
and beamlinkd on it with its web port, each a process of its own, their lines read as they
come. No config file is read (an empty XDG_CONFIG_HOME)."""
import datetime
import os
import queue
import re
import socket
import subprocess
import tempfile
import threading
import time


def free_port(address="127.0.0.1"):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind((address, 0))
        return s.getsockname()[1]


class Lines:
    """A process's output lines, each with the wall-clock time it was read (the browser's
    Date.now() is on the same clock)."""

    def __init__(self, stream):
        self.all = []
        self.queue = queue.Queue()
        self.lock = threading.Lock()
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for line in stream:
            entry = (time.time(), line.rstrip("\n"))
            with self.lock:
                self.all.append(entry)
            self.queue.put(entry)

    def snapshot(self):
        with self.lock:
            return list(self.all)

    def wait_for(self, pattern, timeout=10.0, since=None):
        """The first line not yet waited past that matches `pattern` (and was read at or after
        `since`, when given), as (time, match), or None."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            try:
                at, line = self.queue.get(timeout=max(0.01, end - time.monotonic()))
            except queue.Empty:
                return None
            found = re.search(pattern, line)
            if found and (since is None or at >= since):
                return at, found
        return None


class Simulator:
    def __init__(self, build, period_ms=300, slew=None):
        args = [os.path.join(build, "tools/beamsim/beamsim"), "--port", "0", "--period",
                str(period_ms)] + (["--slew", str(slew)] if slew else [])
        self.process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        text=True, bufsize=1)
        self.lines = Lines(self.process.stdout)
        started = self.lines.wait_for(r"listening on (rfc2217://\S+)")
        assert started, "beamsim did not start"
        self.url = started[1].group(1)

    def reports(self):
        """(time, az, el) of each report sent, in order."""
        out = []
        for at, line in self.lines.snapshot():
            found = re.match(r"report: A (\S+) (\S+) ", line)
            if found:
                out.append((at, float(found.group(1)), float(found.group(2))))
        return out

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.process.kill()


class Daemon:
    """beamlinkd with --web on `address`; `started` false when it ended instead (then `status`
    is its exit status)."""

    def __init__(self, build, port_url, address="127.0.0.1", token_file=None, mode="data",
                 extra=(), credentials=None):
        self.folder = tempfile.TemporaryDirectory()
        self.web_port = free_port(address)
        web = f"{address}:{self.web_port}"
        self.log_path = os.path.join(self.folder.name, "exchange.log")
        args = [os.path.join(build, "src/service/beamlinkd"), "--port", port_url, "--web", web,
                "--mode", mode, "--log", self.log_path]
        if token_file:
            args += ["--web-token-file", token_file]
        args += list(extra)
        env = dict(os.environ, XDG_CONFIG_HOME=self.folder.name, HOME=self.folder.name)
        env.pop("CREDENTIALS_DIRECTORY", None)
        if credentials:
            # As systemd's LoadCredential= hands a file over.
            env["CREDENTIALS_DIRECTORY"] = credentials
        env.pop("NOTIFY_SOCKET", None)
        self.process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        text=True, bufsize=1, env=env)
        self.lines = Lines(self.process.stdout)
        self.url = f"http://{address}:{self.web_port}/"
        self.started = self.lines.wait_for(r"web port on http://", timeout=10) is not None
        self.status = None if self.started else self.process.wait(timeout=10)

    def reports(self):
        """(time, az, el) of each report the station received, from its exchange log (its
        time taken on receipt, wall clock, milliseconds)."""
        out = []
        try:
            with open(self.log_path) as log:
                for line in log:
                    found = re.match(r"(\S+)Z,report,A? ?(\S+) (\S+) ", line)
                    if found:
                        at = datetime.datetime.fromisoformat(found.group(1)).replace(
                            tzinfo=datetime.timezone.utc).timestamp()
                        out.append((at, float(found.group(2)), float(found.group(3))))
        except FileNotFoundError:
            pass
        return out

    def output(self):
        return "\n".join(line for _, line in self.lines.snapshot())

    def stop(self):
        """Ends it with SIGTERM; its exit status (0 after a clean stop), or None when it had
        to be killed."""
        status = self.process.poll()
        if status is None:
            self.process.terminate()
            try:
                status = self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
                status = None
        self.folder.cleanup()
        return status


def token_file(folder, token):
    path = os.path.join(folder, "web-token")
    with open(os.open(path, os.O_CREAT | os.O_WRONLY | os.O_TRUNC, 0o600), "w") as f:
        f.write(token + "\n")
    return path


def rises_without_record(simulator, since, until):
    """Of the rises between `since` and `until` (wall-clock times; each rise is preceded by a
    report), those after which no record came before the next report: each is a rise the
    station did not answer. Also the count of rises looked at."""
    lines = simulator.lines.snapshot()
    reports = [i for i, (at, line) in enumerate(lines)
               if line.startswith("report:") and since <= at <= until]
    missed = []
    for i in reports:
        answered = False
        for at, line in lines[i + 1:]:
            if line.startswith("report:"):
                break
            if line.startswith("record:"):
                answered = True
                break
        if not answered:
            missed.append(lines[i])
    return missed, len(reports)
