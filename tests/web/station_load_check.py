#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""CTS answering goes on while the web port is attacked: beamlinkd on the beam-unit simulator
(beamsim --period 300) in "Send data to beam unit", its web port on 127.0.0.1 with a token,
while plain HTTP clients send the hostile cases (foreign Origin, wrong Host, oversized request
line and body, 100 connections at once that send their head one byte at a time, 20 event
streams, one of them never read, then bad tokens until the rate limit answers). Every rise the
simulator makes meanwhile must get its record, and each hostile request its answer.

usage: tests/web/station_load_check.py [BUILD_DIR]
"""
import os
import socket
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from station_fixture import Daemon, Simulator, rises_without_record, token_file  # noqa: E402

PERIOD_MS = 300
TOKEN = "station-load-token-0123456789"


def ask(port, request, timeout=7.0):
    """The status code of the answer to the raw `request`, or None when the connection closed
    without one."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(request)
        answer = b""
        try:
            while b"\r\n" not in answer:
                chunk = s.recv(4096)
                if not chunk:
                    break
                answer += chunk
        except socket.timeout:
            return None
    parts = answer.split(b" ", 2)
    return int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else None


def head(port, method="GET", path="/api/status", host=None, extra="", body=b""):
    host = host or f"127.0.0.1:{port}"
    text = f"{method} {path} HTTP/1.1\r\nHost: {host}\r\n{extra}"
    if body:
        text += f"Content-Length: {len(body)}\r\n"
    return (text + "\r\n").encode() + body


def hostile_requests(port):
    """Each case with the answer it must get."""
    auth = f"Authorization: Bearer {TOKEN}\r\n"
    return [
        ("the token", head(port, extra=auth), 200),
        ("no token", head(port), 401),
        ("foreign Origin", head(port, extra=auth + "Origin: http://evil.example\r\n"), 403),
        ("wrong Host", head(port, host="rebound.example:80", extra=auth), 421),
        ("no Host", f"GET /api/status HTTP/1.1\r\n{auth}\r\n".encode(), 400),
        ("request line too long", head(port, path="/api/status?" + "x" * 3000, extra=auth), 414),
        ("body too large", head(port, "POST", "/api/mode",
                                extra=auth + "Content-Length: 1000000\r\n"), 413),
        ("too many headers", head(port, extra=auth + "X-A: b\r\n" * 40), 431),
        ("chunked body", head(port, "POST", "/api/mode",
                              extra=auth + "Transfer-Encoding: chunked\r\n"), 501),
        ("mode com", head(port, "POST", "/api/mode", extra=auth, body=b'{"mode":"com"}'), 400),
        ("a path named", head(port, path="/../../etc/passwd", extra=auth), 404),
    ]


def slow_clients(port, count, failures):
    """`count` connections at once, each sending its head a byte at a time: the server keeps
    64, answers the rest 503, and cuts the slow ones after 5 s."""
    request = head(port, extra=f"Authorization: Bearer {TOKEN}\r\n")
    sockets = []
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", port), timeout=10)
        s.setblocking(False)
        sockets.append(s)
    started = time.monotonic()
    refused = 0
    cut = 0
    sent = 0
    open_ones = list(sockets)
    while open_ones and time.monotonic() - started < 9.0:
        for s in list(open_ones):
            try:
                data = s.recv(4096)
                if data.startswith(b"HTTP/1.1 503"):
                    refused += 1
                    open_ones.remove(s)
                elif not data:
                    cut += 1
                    open_ones.remove(s)
                continue
            except BlockingIOError:
                pass
            except ConnectionResetError:
                cut += 1
                open_ones.remove(s)
                continue
            if sent < len(request) - 1:
                try:
                    s.send(request[sent:sent + 1])
                except OSError:
                    pass
        sent += 1
        time.sleep(0.2)
    elapsed = time.monotonic() - started
    for s in sockets:
        s.close()
    if open_ones:
        failures.append(f"{len(open_ones)} slow clients still open after {elapsed:.1f} s")
    if refused < count - 64:
        failures.append(f"only {refused} of {count} connections refused with 503")
    print(f"slow clients: {refused} refused at once, {cut} cut off after {elapsed:.1f} s")


def streams(port, count, stop, failures):
    """`count` event streams, all read but one."""
    request = head(port, path="/api/events", extra=f"Authorization: Bearer {TOKEN}\r\n")
    held = []
    for i in range(count):
        s = socket.create_connection(("127.0.0.1", port), timeout=5)
        s.sendall(request)
        held.append(s)
    got = [0] * count
    while not stop.is_set():
        for i, s in enumerate(held[1:], 1):
            s.setblocking(False)
            try:
                got[i] += len(s.recv(65536))
            except (BlockingIOError, ConnectionResetError):
                pass
        time.sleep(0.05)
    for s in held:
        s.close()
    if min(got[1:]) == 0:
        failures.append("an event stream got nothing while the station ran")


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/release")
    failures = []
    simulator = Simulator(build, PERIOD_MS)
    with tempfile.TemporaryDirectory() as folder:
        daemon = Daemon(build, simulator.url, token_file=token_file(folder, TOKEN))
        try:
            if not daemon.started:
                print("FAIL: beamlinkd did not start:", daemon.output())
                sys.exit(1)
            port = daemon.web_port
            # The link runs before the window opens.
            time.sleep(1.0)
            since = time.time()
            stop = threading.Event()
            stream_thread = threading.Thread(target=streams, args=(port, 20, stop, failures))
            stream_thread.start()
            for name, request, expected in hostile_requests(port):
                status = ask(port, request)
                if status != expected:
                    failures.append(f"{name}: {status}, expected {expected}")
            slow_clients(port, 100, failures)
            for name, request, expected in hostile_requests(port):
                status = ask(port, request)
                if status != expected:
                    failures.append(f"{name} after the slow clients: {status}, "
                                    f"expected {expected}")
            # Bad tokens last: the rate limit then holds this address for a minute.
            codes = [ask(port, head(port, extra="Authorization: Bearer wrong-token-wrong\r\n"))
                     for _ in range(12)]
            if codes[:10] != [401] * 10 or codes[10:] != [429, 429]:
                failures.append(f"bad tokens answered {codes}, expected 10 x 401 then 429")
            stop.set()
            stream_thread.join()
            until = time.time()
            time.sleep(PERIOD_MS / 1000.0 * 2)
            missed, rises = rises_without_record(simulator, since, until)
            print(f"{rises} rises in {until - since:.1f} s under load, {len(missed)} without "
                  f"a record")
            if rises < (until - since) * 1000 / PERIOD_MS * 0.8:
                failures.append(f"only {rises} rises in {until - since:.1f} s: the link was "
                                f"not running")
            for at, line in missed[:5]:
                failures.append(f"no record after the rise of '{line}'")
            if daemon.process.poll() is not None:
                failures.append("beamlinkd ended under load")
        finally:
            # The port open, CTS on (just after a rise, which each report precedes) and the
            # streams just gone: SIGTERM still ends it cleanly, though closing the port then
            # changes the status.
            simulator.lines.wait_for(r"^report:", timeout=2.0, since=time.time())
            time.sleep(0.03)
            status = daemon.stop()
            simulator.stop()
        if status != 0:
            failures.append(f"beamlinkd ended with {status} on SIGTERM: {daemon.output()[-3000:]}")
    for failure in failures:
        print("FAIL:", failure)
    if failures:
        sys.exit(1)
    print("station load check passed")


if __name__ == "__main__":
    main()
