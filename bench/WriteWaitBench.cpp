// SPDX-License-Identifier: MIT
// How long the thread that answers a CTS rise stays inside WriteStr, and how often it wakes
// there, over RFC 2217 on loopback against the simulated beam unit. A write over RFC 2217
// returns once the server has acknowledged the bytes, so this is the time the window's main
// thread is held per record; the unit here raises CTS for 10 ms every 20 ms.
//
// usage: write_wait_bench [RISES]   (default 300)

#include <sys/resource.h>

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "BeamSim.h"
#include "ComPort.h"

namespace {

long switches() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rises = argc > 1 ? std::stoi(argv[1]) : 300;
    beamlink::sim::BeamSim unit;
    beamlink::TComPort port;
    port.setPort(unit.url());
    std::vector<double> heldUs;
    std::vector<long> wakeUps;
    bool active = false;
    port.OnCTSChange = [&](bool on) {
        if (on && active) {
            const long before = switches();
            const auto start = std::chrono::steady_clock::now();
            port.WriteStr("67 4320 101 12 \r");
            heldUs.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                    .count());
            wakeUps.push_back(switches() - before);
        }
    };
    port.Open();
    active = true;
    if (!unit.waitForClient(5000)) {
        std::fprintf(stderr, "write_wait_bench: no client\n");
        return 1;
    }
    std::atomic<bool> done{false};
    std::thread driver([&] {
        for (int i = 0; i < rises; ++i) {
            unit.setCts(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            unit.setCts(false);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        done = true;
    });
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    driver.join();
    port.Close();
    if (heldUs.empty()) {
        std::fprintf(stderr, "write_wait_bench: nothing written\n");
        return 1;
    }
    std::sort(heldUs.begin(), heldUs.end());
    std::sort(wakeUps.begin(), wakeUps.end());
    const std::size_t n = heldUs.size();
    std::printf(
        "%zu writes: WriteStr held the thread p50 %.1f / p99 %.1f / max %.1f ms, "
        "waking it p50 %ld / max %ld times\n",
        n, heldUs[n / 2] / 1000, heldUs[n * 99 / 100] / 1000, heldUs[n - 1] / 1000, wakeUps[n / 2],
        wakeUps.back());
    return 0;
}
