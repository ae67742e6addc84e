// SPDX-License-Identifier: MIT
// What an open tty port costs while its line is quiet, and how late an edge that lands just
// before the kernel's modem-line wait starts is reported. Runs the real serial component on a
// pseudo-terminal, with and without a stand-in driver that has modem lines.
//
// Wake-ups are the context switches of all the process's threads (voluntary and not) over the
// quiet period, per second; they include the Qt event loop's own.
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

double idleWakeupsPerSecond(const char* name, const DeviceFactory& factory, int seconds,
                            const std::string& path) {
    TComPort port(factory);
    port.setPort(path);
    port.Open();
    runEventLoopFor(200);  // let the opening's re-reads pass
    const long before = contextSwitches();
    runEventLoopFor(seconds * 1000);
    const double perSecond = static_cast<double>(contextSwitches() - before) / seconds;
    port.Close();
    std::printf("%-34s %8.1f wake-ups/s\n", name, perSecond);
    std::fflush(stdout);
    return perSecond;
}

void windowEdgeLatency(int rounds) {
    test::PtyPair pty;
    test::FakeModemDriver driver;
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
    std::printf("%-34s p50 %.1f ms  p99 %.1f ms  max %.1f ms  (%d edges)\n",
                "edge before the wait, reported", at(0.5), at(0.99), latencies.back(), rounds);
}

}  // namespace
}  // namespace beamlink

int main(int argc, char** argv) {
    using namespace beamlink;
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 200;

    test::PtyPair pty;
    idleWakeupsPerSecond(
        "pseudo-terminal (no modem lines)",
        [](const std::string& name) { return std::make_unique<TtyDevice>(name); }, seconds,
        pty.slavePath());
    test::FakeModemDriver withWaits;
    idleWakeupsPerSecond(
        "driver with modem-line waits",
        [&](const std::string& name) {
            return std::make_unique<TtyDevice>(name, withWaits.ioctl());
        },
        seconds, pty.slavePath());
    test::FakeModemDriver withoutWaits;
    withoutWaits.refuse(TIOCMIWAIT, ENOTTY);
    idleWakeupsPerSecond(
        "driver without waits (10 ms reads)",
        [&](const std::string& name) {
            return std::make_unique<TtyDevice>(name, withoutWaits.ioctl());
        },
        seconds, pty.slavePath());
    windowEdgeLatency(rounds);
    return 0;
}
