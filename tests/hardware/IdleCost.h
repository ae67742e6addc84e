// SPDX-License-Identifier: MIT
#pragma once
// What an open, quiet port costs: the wake-ups of the program's threads other than the main one
// (the main thread sleeps meanwhile, outside any event loop; the simulator's threads, named
// "beamsim", are left out), the process's CPU time, and the USB transfers the adapter completed
// for the host.

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "CpuUse.h"
#include "UsbAdapter.h"

namespace beamlink::hw {

// Context switches, voluntary and not, of every thread but the main one and the simulator's.
inline long otherThreadsSwitches() {
    long total = 0;
    DIR* dir = ::opendir("/proc/self/task");
    if (dir == nullptr) {
        return 0;
    }
    const std::string self = std::to_string(::getpid());
    while (dirent* e = ::readdir(dir)) {
        const std::string tid = e->d_name;
        if (tid == "." || tid == ".." || tid == self) {
            continue;
        }
        std::string name;
        std::getline(std::ifstream("/proc/self/task/" + tid + "/comm"), name);
        if (name == "beamsim") {
            continue;
        }
        std::ifstream status("/proc/self/task/" + tid + "/status");
        std::string key;
        long value = 0;
        while (status >> key) {
            if (key == "voluntary_ctxt_switches:" || key == "nonvoluntary_ctxt_switches:") {
                status >> value;
                total += value;
            }
        }
    }
    ::closedir(dir);
    return total;
}

struct IdleFigures {
    double wakeupsPerSecond = 0;
    double cpuSeconds = 0;
    double transfersPerSecond = 0;
};

inline IdleFigures measureIdle(sim::UsbAdapter& adapter, std::chrono::milliseconds span) {
    const long switches = otherThreadsSwitches();
    const double cpu = testing::processCpuSeconds();
    const std::uint64_t transfers = adapter.transfers();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(span);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {static_cast<double>(otherThreadsSwitches() - switches) / seconds,
            testing::processCpuSeconds() - cpu,
            static_cast<double>(adapter.transfers() - transfers) / seconds};
}

}  // namespace beamlink::hw
