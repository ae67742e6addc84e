// SPDX-License-Identifier: MIT
#pragma once
// What the load benches share: a responder run as a process of its own (so its wake-ups, CPU
// time and memory are its own), what the kernel counts for it, and a run of CTS rises at the
// simulated unit timed to the last byte of each answering record.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace beamlink::sim {
class BeamSim;
}

namespace beamlink::bench {

constexpr std::size_t kRecordLength = 16;  // "67 4320 101 12 \r"

std::int64_t nowNs();  // CLOCK_MONOTONIC
void sleepUntil(std::int64_t ns);

struct Child {
    pid_t pid = -1;
    int out = -1;  // its standard output
    std::string pending;

    // One line of its output, or nothing within the time.
    std::optional<std::string> readLine(int timeoutMs);
    // SIGTERM, then SIGKILL when it has not gone within 5 s. The exit status, or nothing when
    // it had to be killed.
    std::optional<int> stop();
};

// args[0] is the program's path; `extraEnv` ("NAME=value") is added to this environment. The
// environment is built before fork, since the simulator's threads may hold the allocator's lock.
Child spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {});

// What the kernel counts for every thread of a process.
struct ProcessCost {
    std::uint64_t switches = 0;  // voluntary and involuntary context switches
    std::uint64_t cpuNs = 0;
};
ProcessCost processCost(pid_t pid);

// The same over `seconds`, the threads read every second: a thread that ends within the time
// counts up to its last reading (processCost of before and after would lose its whole count),
// one that begins counts from zero.
struct CostOver {
    ProcessCost cost;
    double seconds = 0;
    int threadsBegun = 0, threadsEnded = 0;
};
CostOver costOver(pid_t pid, int seconds);

std::uint64_t peakRssKb(pid_t pid);  // VmHWM

// /proc/PID/smaps_rollup: resident, and proportional (shared pages split among their users).
struct MemoryUse {
    std::uint64_t rssKb = 0;
    std::uint64_t pssKb = 0;
};
MemoryUse memoryUse(pid_t pid);

struct LegResult {
    int rate = 0;
    std::vector<double> latencyUs;
    int answered = 0, missed = 0, doubled = 0, late = 0;
};

// `rises` CTS rises at `rate` a second: each from the unit raising CTS to the last byte of the
// answering record at the unit. CTS stays up half the period, or until the answer has come
// when that is later (at most 90 % of it); what arrives before the next rise belongs to this
// one (none: missed, more than one record: doubled).
LegResult runLeg(sim::BeamSim& unit, int rate, int rises);

double percentile(std::vector<double> v, double p);  // NAN for none
std::string fixed(double v, int decimals);           // "n/a" for NAN

}  // namespace beamlink::bench
