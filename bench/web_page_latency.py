#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""From an antenna report to the page's DOM, in one real browser (Debian's Chromium, headless)
with 20 more event-stream clients connected: beamlinkd on the beam-unit simulator, "Send data
and control beam", the antenna slewing so that every report moves its azimuth as the page shows
it. The report's time is the station's (its exchange log, stamped on receipt); the DOM's is the
page's own MutationObserver (Date.now(), the same clock). Prints p50, p99 and max.

usage: bench/web_page_latency.py [BUILD_DIR] [--streams N] [--seconds S]
"""
import os
import socket
import statistics
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "web"))
from browser_check import browser, text, wait_for  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from station_browser_check import WATCH_ANTENNA, report_latencies  # noqa: E402
from station_fixture import Daemon, Simulator  # noqa: E402


def read_streams(port, count, stop, received):
    held = []
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", port), timeout=5)
        s.sendall(f"GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
        s.setblocking(False)
        held.append(s)
    while not stop.is_set():
        for s in held:
            try:
                received[0] += len(s.recv(65536))
            except BlockingIOError:
                pass
        time.sleep(0.01)
    for s in held:
        s.close()


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100.0 * (len(ordered) - 1))))]


def main():
    args = sys.argv[1:]
    streams, seconds = 20, 40.0
    if "--streams" in args:
        at = args.index("--streams")
        streams = int(args[at + 1])
        del args[at:at + 2]
    if "--seconds" in args:
        at = args.index("--seconds")
        seconds = float(args[at + 1])
        del args[at:at + 2]
    build = os.path.abspath(args[0] if args else "build/release")
    # 0.2 s a rise and 1 degree a second: each report moves the azimuth by 0.2 degrees.
    simulator = Simulator(build, period_ms=200, slew=1)
    daemon = Daemon(build, simulator.url, mode="data")
    driver = None
    stop = threading.Event()
    received = [0]
    try:
        assert daemon.started, daemon.output()
        reader = threading.Thread(target=read_streams,
                                  args=(daemon.web_port, streams, stop, received))
        reader.start()
        driver = browser()
        driver.get(daemon.url)
        assert wait_for(lambda: "open" in text(driver, "statusText")), "the page never loaded"
        driver.execute_script(WATCH_ANTENNA)
        time.sleep(0.5)
        driver.find_element(By.ID, "mode-control").click()
        since = time.time()
        time.sleep(seconds)
        until = time.time()
        time.sleep(1.0)
        latencies = report_latencies(driver, daemon, since, until)
        stop.set()
        reader.join()
    finally:
        stop.set()
        if driver:
            driver.quit()
        daemon.stop()
        simulator.stop()
    shown = [x * 1000 for x in latencies if x is not None]
    print(f"reports that moved the antenna: {len(latencies)}, shown: {len(shown)}; "
          f"{streams} more event streams took {received[0]} bytes")
    if shown:
        print(f"report to page DOM: p50 {statistics.median(shown):.1f} ms, p99 "
              f"{percentile(shown, 99):.1f} ms, max {max(shown):.1f} ms (goal p99 <= 100 ms)")


if __name__ == "__main__":
    main()
