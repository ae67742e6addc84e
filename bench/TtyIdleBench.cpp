// SPDX-License-Identifier: MIT
// What an open tty port costs while its line is quiet, for each kind of USB-serial driver, and
// how late an edge that lands just before the kernel's modem-line wait starts is reported. Runs
// the real serial component on a pseudo-terminal, with a stand-in driver that behaves as each
// kind (FakeModemDriver).
//
// Wake-ups are the context switches of all the process's threads (voluntary and not) over the
// quiet period, per second; they include the Qt event loop's own. Looks are the reads of CTS or
// its counter the watch makes; USB requests those that would cross the bus on the real chip.
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <dirent.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ComPort.h"
#include "FakeModemDriver.h"
#include "PtyPair.h"
#include "TtyDevice.h"

namespace beamlink {
namespace {

using Clock = std::chrono::steady_clock;

long contextSwitches() {
    long total = 0;
    DIR* tasks = opendir("/proc/self/task");
    while (dirent* entry = tasks ? readdir(tasks) : nullptr) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::ifstream status(std::string("/proc/self/task/") + entry->d_name + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
                total += std::atol(line.substr(line.find(':') + 1).c_str());
            }
        }
    }
    if (tasks) {
        closedir(tasks);
    }
    return total;
}

void runEventLoopFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

template <typename Done>
bool runEventLoopUntil(Done done, int ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (Clock::now() > deadline) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

void idleCost(test::Chip chip, int seconds) {
    test::PtyPair pty;
    test::FakeModemDriver driver(chip);
    TComPort port([&](const std::string& name) {
        return std::make_unique<TtyDevice>(name, driver.ioctl(), driver.ttyDriver());
    });
    port.setPort(pty.slavePath());
    port.Open();
    runEventLoopFor(400);  // let the opening's re-reads pass
    const long before = contextSwitches();
    const int looksBefore = driver.looks();
    const int usbBefore = driver.usbRequests();
    runEventLoopFor(seconds * 1000);
    const double wakeups = static_cast<double>(contextSwitches() - before) / seconds;
    const double looks = static_cast<double>(driver.looks() - looksBefore) / seconds;
    const double usb = static_cast<double>(driver.usbRequests() - usbBefore) / seconds;
    port.Close();
    std::printf("| %-9s | %8.1f | %8.1f | %8.1f |\n", test::chipName(chip), wakeups, looks, usb);
    std::fflush(stdout);
}

void windowEdgeLatency(test::Chip chip, int rounds) {
    test::PtyPair pty;
    test::FakeModemDriver driver(chip);
    std::vector<Clock::time_point> reportedAt;
    TComPort port(
        [&](const std::string& name) { return std::make_unique<TtyDevice>(name, driver.ioctl()); });
    port.setPort(pty.slavePath());
    port.OnCTSChange = [&](bool) { reportedAt.push_back(Clock::now()); };
    port.Open();
    std::vector<double> latencies;
    for (int round = 0; round < rounds; ++round) {
        runEventLoopUntil([&] { return driver.calls(TIOCMIWAIT) > round; }, 5000);
        const std::size_t before = reportedAt.size();
        driver.edgeAsNextWaitStarts();
        driver.toggleCts();
        if (!runEventLoopUntil([&] { return driver.edgeAtNextWaitDone(); }, 5000) ||
            !runEventLoopUntil([&] { return reportedAt.size() >= before + 2; }, 5000)) {
            std::printf("window edge not reported in round %d\n", round);
            std::exit(1);
        }
        latencies.push_back(
            std::chrono::duration<double, std::milli>(reportedAt.back() - driver.lastEdgeAt())
                .count());
    }
    port.Close();
    std::sort(latencies.begin(), latencies.end());
    auto at = [&](double q) { return latencies[static_cast<std::size_t>(q * (rounds - 1))]; };
    std::printf("| %-9s | %6.1f | %6.1f | %6.1f | %d |\n", test::chipName(chip), at(0.5), at(0.99),
                latencies.back(), rounds);
}

}  // namespace
}  // namespace beamlink

int main(int argc, char** argv) {
    using namespace beamlink;
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 200;

    std::printf("Idle, port open, line quiet (%d s):\n\n", seconds);
    std::printf("| driver    | wake-ups/s | looks/s | USB requests/s |\n|---|---|---|---|\n");
    for (test::Chip chip : {test::Chip::pty, test::Chip::ftdiSio, test::Chip::pl2303,
                            test::Chip::ch341, test::Chip::cp210x, test::Chip::cdcAcm}) {
        idleCost(chip, seconds);
    }
    std::printf("\nAn edge just before the wait starts, reported after (ms):\n\n");
    std::printf("| driver    | p50 | p99 | max | edges |\n|---|---|---|---|---|\n");
    for (test::Chip chip : {test::Chip::ftdiSio, test::Chip::pl2303, test::Chip::ch341}) {
        windowEdgeLatency(chip, rounds);
    }
    return 0;
}
