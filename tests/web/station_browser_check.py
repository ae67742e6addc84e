#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The web page in Debian's Chromium (headless, python3-selenium with chromium-driver) against
the real station: beamlinkd on the beam-unit simulator (beamsim --port 0 --period 300).

Checks that the page shows each new antenna position within 1 s of the unit's report, that a
click on "Send data and control beam" gives the start-control record at the next rise, and
that the sky view and the plot are drawn. With --netns, beamlinkd serves on 10.77.0.1 in a
network namespace the check creates (never the machine's own interfaces): without a token file
it refuses to start (exit 2), with one (handed over as systemd's credential) the API answers 401
without the token and the page works once the operator gives it.

usage: tests/web/station_browser_check.py [BUILD_DIR] [--netns] [--screenshot FILE]
needs: apt-get install chromium chromium-driver python3-selenium; root (or user namespaces)
for --netns
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browser_check import api_status, browser, points, text, wait_for  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from station_fixture import Daemon, Simulator, token_file  # noqa: E402

LATENCY_LIMIT_S = 1.0
PERIOD_MS = 300
NETNS_ADDRESS = "10.77.0.1"

# Every change of the antenna's azimuth on the page, with the browser's wall-clock time.
WATCH_ANTENNA = """
window.antennaChanges = [];
const cell = document.getElementById('antAz');
new MutationObserver(() => window.antennaChanges.push([Date.now(), cell.textContent]))
    .observe(cell, {childList: true, characterData: true, subtree: true});
const control = document.getElementById('mode-control');
new MutationObserver(() => {
    if (control.classList.contains('selected') && !window.controlShownAt) {
        window.controlShownAt = Date.now();
    }
}).observe(control, {attributes: true});
"""


def report_latencies(driver, daemon, since, until):
    """For each report between `since` and `until` that moved the antenna's azimuth as shown
    (one decimal), the time from the station's receipt until the page showed it; None for one
    never shown."""
    changes = driver.execute_script("return window.antennaChanges")
    latencies = []
    shown_before = None
    for at, az, _ in daemon.reports():
        shown = f"{az:.1f}"
        if at < since or at > until or shown == shown_before:
            shown_before = shown
            continue
        shown_before = shown
        seen = [c_at / 1000.0 for c_at, c_text in changes
                if c_text == shown and c_at / 1000.0 >= at - 0.002]
        latencies.append(min(seen) - at if seen else None)
    return latencies


def check_station(build, screenshot=None):
    failures = []
    simulator = Simulator(build, PERIOD_MS)
    daemon = Daemon(build, simulator.url, mode="data")
    driver = None
    try:
        if not daemon.started:
            return [f"beamlinkd did not start: {daemon.output()}"]
        driver = browser()
        driver.get(daemon.url)
        if not wait_for(lambda: "open" in text(driver, "statusText")):
            failures.append("the page never showed the open port")
        driver.execute_script(WATCH_ANTENNA)
        # The stream is open before the antenna moves.
        time.sleep(0.5)

        # The click: the start-control record at the next rise.
        clicked = time.time()
        driver.find_element(By.ID, "mode-control").click()
        record = simulator.lines.wait_for(r"record: .*\(start-control\)", timeout=3.0)
        if record is None:
            failures.append("a click on 'Send data and control beam' gave no start-control "
                            "record")
        else:
            # The click reaches the station at once; the record waits only for the next rise.
            after = record[0] - clicked
            print(f"click to start-control record: {after * 1000:.0f} ms")
            if after > PERIOD_MS / 1000.0 + 0.5:
                failures.append(f"the start-control record came {after:.2f} s after the click, "
                                f"beyond the next rise")
        if not wait_for(lambda: "selected" in driver.find_element(By.ID, "mode-control")
                        .get_attribute("class")):
            failures.append("the page does not show 'Send data and control beam' selected")
        # The station had selected the mode by the time the page showed it: no rise after
        # that may go by without the start-control record. Each rise follows its report, so
        # the record's own rise is the last report before it.
        shown_at = (driver.execute_script("return window.controlShownAt") or 0) / 1000.0
        if record is not None and shown_at:
            rises = [at for at, _, _ in simulator.reports() if shown_at <= at < record[0]]
            if len(rises) > 1:
                failures.append(f"the start-control record missed {len(rises) - 1} rises")

        # The antenna slews toward the position sent: each report moves it.
        since = time.time()
        time.sleep(4.0)
        until = time.time()
        time.sleep(LATENCY_LIMIT_S + 0.2)
        latencies = report_latencies(driver, daemon, since, until)
        shown = sorted(x for x in latencies if x is not None)
        if len(latencies) < 5:
            failures.append(f"only {len(latencies)} reports moved the antenna")
        if len(shown) < len(latencies):
            failures.append(f"{len(latencies) - len(shown)} of {len(latencies)} reports never "
                            f"showed on the page")
        if shown:
            print(f"report to page: p50 {statistics.median(shown) * 1000:.0f} ms, worst "
                  f"{shown[-1] * 1000:.0f} ms ({len(shown)} reports)")
            if shown[-1] > LATENCY_LIMIT_S:
                failures.append(f"a report took {shown[-1]:.2f} s to show (limit 1 s)")

        # The sky view and the plot.
        for element_id in ("skySent", "skyAntenna"):
            element = driver.find_element(By.ID, element_id)
            if element.get_attribute("visibility") != "visible" or element.size["width"] <= 0:
                failures.append(f"{element_id} is not drawn")
        if len(points(driver, "skyTrail")) < 5:
            failures.append("the sky view has no trail of antenna reports")
        for element_id in ("plotAz", "plotEl"):
            if len(points(driver, element_id)) < 5:
                failures.append(f"{element_id}: the pointing-error plot has too few points")
        if screenshot:
            driver.save_screenshot(screenshot)
            print(f"screenshot: {screenshot}")
        if text(driver, "sentAz") != "43.2":
            failures.append(f"the page shows {text(driver, 'sentAz')} as the azimuth sent, "
                            f"not 43.2")
    finally:
        if driver:
            driver.quit()
        daemon.stop()
        simulator.stop()
    return failures


def check_token(build, address):
    failures = []
    simulator = Simulator(build, PERIOD_MS)
    with tempfile.TemporaryDirectory() as folder:
        refused = Daemon(build, simulator.url, address=address)
        if refused.started or refused.status != 2 or "token" not in refused.output():
            failures.append(f"on {address} beamlinkd started without a token "
                            f"(status {refused.status}): {refused.output()}")
        refused.stop()
        token = "station-check-token-0123456789"
        # The token as systemd's credential (web-token in $CREDENTIALS_DIRECTORY).
        token_file(folder, token)
        daemon = Daemon(build, simulator.url, address=address, credentials=folder)
        driver = None
        try:
            if not daemon.started:
                return failures + [f"beamlinkd with a token did not start: {daemon.output()}"]
            if api_status(daemon.url) != 401:
                failures.append(f"on {address} the API answers without the token")
            if api_status(daemon.url, token) != 200:
                failures.append(f"on {address} the API refuses the token")
            driver = browser()
            driver.get(daemon.url)
            login = driver.find_element(By.ID, "login")
            if not wait_for(lambda: login.is_displayed()):
                failures.append("without the token the page does not ask for it")
            driver.find_element(By.ID, "token").send_keys(token)
            login.find_element(By.TAG_NAME, "button").click()
            if not wait_for(lambda: "open" in text(driver, "statusText")):
                failures.append("with the token the page does not show the station")
            if not wait_for(lambda: text(driver, "antAz") not in ("", "–"), timeout=3.0):
                failures.append("with the token the page shows no antenna report")
        finally:
            if driver:
                driver.quit()
            daemon.stop()
            simulator.stop()
    return failures


def in_namespace(build):
    """The token stage again, inside a network namespace of its own."""
    if subprocess.run(["unshare", "-n", "true"], capture_output=True).returncode != 0:
        print(f"SKIPPED: the stage on {NETNS_ADDRESS} needs a network namespace (root or user "
              f"namespaces)")
        return []
    setup = (f"ip link set lo up && ip addr add {NETNS_ADDRESS}/32 dev lo && "
             f"exec /usr/bin/python3 {os.path.abspath(__file__)} --inside-netns {build}")
    result = subprocess.run(["unshare", "-n", "sh", "-c", setup], timeout=180)
    return [] if result.returncode == 0 else [f"the stage on {NETNS_ADDRESS} failed"]


def main():
    args = sys.argv[1:]
    if args and args[0] == "--inside-netns":
        failures = check_token(args[1], NETNS_ADDRESS)
        for failure in failures:
            print("FAIL:", failure)
        print(f"token stage on {NETNS_ADDRESS}: {'failed' if failures else 'passed'}")
        sys.exit(1 if failures else 0)
    netns = "--netns" in args
    if netns:
        args.remove("--netns")
    screenshot = None
    if "--screenshot" in args:
        at = args.index("--screenshot")
        screenshot = os.path.abspath(args[at + 1])
        del args[at:at + 2]
    build = os.path.abspath(args[0] if args else "build/release")
    started = time.monotonic()
    failures = check_station(build, screenshot)
    if netns:
        failures += in_namespace(build)
    print(f"station browser check: {time.monotonic() - started:.1f} s")
    for failure in failures:
        print("FAIL:", failure)
    if failures:
        sys.exit(1)
    print("station browser check passed")


if __name__ == "__main__":
    main()
