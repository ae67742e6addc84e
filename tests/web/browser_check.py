#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The web page in a real browser: Debian's Chromium, headless, driven by python3-selenium with
chromium-driver, against web_probe (a WebServer over a scripted station).

Checks that the page shows a new antenna report within 1 s, draws the sky view and the plot,
greys the antenna after 10 s (also when the browser's clock is an hour off), that a click on a mode reaches the station, and that with a token
the page asks for it, refuses a wrong one and works with the right one. With --netns, the token
stage runs again on 10.77.0.1 in a network namespace of its own (never the machine's
interfaces): the probe refuses to start there without a token, the API answers 401 without it.

usage: tests/web/browser_check.py [build/release/tests/web_probe] [--screenshot FILE] [--netns]
needs: apt-get install chromium chromium-driver python3-selenium; root (or user namespaces)
for --netns
"""
import os
import queue
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

LATENCY_LIMIT_S = 1.0
NETNS_ADDRESS = "10.77.0.1"


class Probe:
    def __init__(self, exe, token_file=None, address="127.0.0.1"):
        args = [exe, f"{address}:0"] + ([token_file] if token_file else [])
        self.process = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True, bufsize=1)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        first = self.lines.get(timeout=10)
        assert first.startswith("port "), first
        self.port = int(first.split()[1])
        self.url = f"http://{address}:{self.port}/"

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.strip())

    def say(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()

    def expect(self, text, timeout=2.0):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            try:
                if self.lines.get(timeout=max(0.01, end - time.monotonic())) == text:
                    return True
            except queue.Empty:
                break
        return False

    def stop(self):
        try:
            self.say("quit")
            self.process.wait(timeout=5)
        except Exception:
            self.process.kill()


def browser():
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                "--window-size=900,1000"):
        options.add_argument(arg)
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def wait_for(check, timeout=5.0, step=0.005):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = check()
        if value:
            return value
        time.sleep(step)
    return check()


def text(driver, element_id):
    return driver.execute_script(f"return document.getElementById('{element_id}').textContent")


def points(driver, element_id):
    value = driver.find_element(By.ID, element_id).get_attribute("points") or ""
    return [p for p in value.split() if p]


def check_page(exe, screenshot):
    failures = []
    probe = Probe(exe)
    driver = browser()
    try:
        driver.get(probe.url)
        if not wait_for(lambda: text(driver, "statusText").startswith("probe:")):
            failures.append("the page never showed the status line")
        # The stream must be open before the first report, or the report comes with the status.
        time.sleep(0.5)
        probe.say("sent 180 30")
        latencies = []
        for i in range(12):
            az, el = 150.0 + i * 2.5, 20.0 + i * 0.5
            expected = f"{az:.1f}"
            start = time.monotonic()
            probe.say(f"antenna {az} {el}")
            if not wait_for(lambda: text(driver, "antAz") == expected, timeout=3.0, step=0.002):
                failures.append(f"report {i}: antenna azimuth never showed {expected}")
                continue
            latencies.append(time.monotonic() - start)
            time.sleep(0.15)
        if latencies:
            latencies.sort()
            p50 = statistics.median(latencies)
            worst = latencies[-1]
            print(f"report to page: p50 {p50 * 1000:.0f} ms, worst {worst * 1000:.0f} ms "
                  f"({len(latencies)} reports)")
            if worst > LATENCY_LIMIT_S:
                failures.append(f"a report took {worst:.2f} s to show (limit 1 s)")

        # The sky view: the sent dot, the antenna ring and its trail, drawn with a size.
        for element_id in ("skySent", "skyAntenna"):
            element = driver.find_element(By.ID, element_id)
            if element.get_attribute("visibility") != "visible" or element.size["width"] <= 0:
                failures.append(f"{element_id} is not drawn")
        if len(points(driver, "skyTrail")) < 5:
            failures.append("the sky view has no trail of antenna reports")
        for element_id in ("plotAz", "plotEl"):
            if len(points(driver, element_id)) < 10:
                failures.append(f"{element_id}: the pointing-error plot has too few points")
        if text(driver, "plotCount") != "12":
            failures.append(f"the plot counts {text(driver, 'plotCount')} reports, not 12")

        # A click selects the mode at the station and the page shows it.
        driver.find_element(By.ID, "mode-control").click()
        if not probe.expect("mode control"):
            failures.append("a click on 'Send data and control beam' did not reach the station")
        if not wait_for(lambda: "selected" in driver.find_element(By.ID, "mode-control")
                        .get_attribute("class")):
            failures.append("the page does not show the selected mode")
        if "stale" in driver.find_element(By.ID, "antennaRow").get_attribute("class"):
            failures.append("a fresh report on an open link shows grey")
        if screenshot:
            driver.save_screenshot(screenshot)
            print(f"screenshot: {screenshot}")
        # Grey once the last report is older than 10 s.
        if not wait_for(lambda: "stale" in driver.find_element(By.ID, "antennaRow")
                        .get_attribute("class"), timeout=12.0, step=0.2):
            failures.append("the antenna did not turn grey after 10 s")
    finally:
        driver.quit()
        probe.stop()
    return failures


def api_status(url, token=None):
    headers = {"Authorization": f"Bearer {token}"} if token else {}
    try:
        with urllib.request.urlopen(urllib.request.Request(url + "api/status", headers=headers),
                                    timeout=5) as answer:
            return answer.status
    except urllib.error.HTTPError as error:
        return error.code


def check_skewed_clock(exe):
    """A browser whose clock is an hour ahead of the station's still shows a fresh report as
    fresh, and plots it."""
    failures = []
    probe = Probe(exe)
    driver = browser()
    try:
        driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {
            "source": "{ const real = Date.now; Date.now = () => real() + 3600000; }"})
        driver.get(probe.url)
        wait_for(lambda: text(driver, "statusText").startswith("probe:"))
        time.sleep(0.5)
        probe.say("sent 10 10")
        probe.say("antenna 12 11")
        if not wait_for(lambda: text(driver, "antAz") == "12.0", timeout=2.0):
            failures.append("skewed clock: the report never showed")
        age = text(driver, "antAge")
        if age not in ("0 s", "1 s"):
            failures.append(f"skewed clock: a fresh report is {age} old")
        if text(driver, "plotCount") != "1":
            failures.append("skewed clock: the report is not plotted")
    finally:
        driver.quit()
        probe.stop()
    return failures


def check_token(exe, address="127.0.0.1"):
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        token = "browser-check-token-0123456789"
        path = os.path.join(folder, "web-token")
        with open(os.open(path, os.O_CREAT | os.O_WRONLY, 0o600), "w") as f:
            f.write(token + "\n")
        if address != "127.0.0.1":
            refused = subprocess.run([exe, f"{address}:0"], input="quit\n", text=True,
                                     capture_output=True, timeout=10)
            if refused.returncode != 2 or "token" not in refused.stderr:
                failures.append(f"on {address} the probe started without a token")
        probe = Probe(exe, path, address)
        driver = browser()
        try:
            if api_status(probe.url) != 401:
                failures.append(f"on {address} the API answers without the token")
            if api_status(probe.url, token) != 200:
                failures.append(f"on {address} the API refuses the token")
            driver.get(probe.url)
            login = driver.find_element(By.ID, "login")
            if not wait_for(lambda: login.is_displayed()):
                failures.append("without the token the page does not ask for it")
            field = driver.find_element(By.ID, "token")
            field.send_keys("wrong-token-wrong-token")
            login.find_element(By.TAG_NAME, "button").click()
            if not wait_for(lambda: text(driver, "loginError") == "wrong token"):
                failures.append("a wrong token is not refused")
            field.clear()
            field.send_keys(token)
            login.find_element(By.TAG_NAME, "button").click()
            if not wait_for(lambda: text(driver, "statusText").startswith("probe:")):
                failures.append("with the token the page does not work")
            if login.is_displayed():
                failures.append("the token prompt stays after signing in")
            cookie_visible = driver.execute_script("return document.cookie")
            if token in cookie_visible:
                failures.append("the token cookie is readable by script")
            probe.say("antenna 10 5")
            if not wait_for(lambda: text(driver, "antAz") == "10.0", timeout=2.0):
                failures.append("with the token the event stream does not work")
        finally:
            driver.quit()
            probe.stop()
    return failures


def in_namespace(exe):
    """Runs this script's token stage again inside a network namespace of its own."""
    setup = (f"ip link set lo up && ip addr add {NETNS_ADDRESS}/32 dev lo && "
             f"exec /usr/bin/python3 {os.path.abspath(__file__)} --inside-netns {exe}")
    result = subprocess.run(["unshare", "-n", "sh", "-c", setup], timeout=120)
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
        screenshot = args[at + 1]
        del args[at:at + 2]
    exe = args[0] if args else "build/release/tests/web_probe"
    started = time.monotonic()
    failures = check_page(exe, screenshot) + check_skewed_clock(exe) + check_token(exe)
    if netns:
        failures += in_namespace(os.path.abspath(exe))
    print(f"browser check: {time.monotonic() - started:.1f} s")
    for failure in failures:
        print("FAIL:", failure)
    if failures:
        sys.exit(1)
    print("browser check passed")


if __name__ == "__main__":
    main()
