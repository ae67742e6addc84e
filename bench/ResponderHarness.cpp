// SPDX-License-Identifier: MIT
#include "ResponderHarness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "BeamSim.h"

// spawn copies the current environment from here.
extern char** environ;

namespace beamlink::bench {

// CLOCK_MONOTONIC is system-wide, so stamps taken in a child and in this process can be compared.
std::int64_t nowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// Sleeps to an absolute deadline, so a wake-up by a signal restarts toward the same instant and
// periods don't drift.
void sleepUntil(std::int64_t ns) {
    timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

// Bytes after the first newline stay in pending for the next call. The line is returned without
// its '\n'. Nothing is returned on timeout, end of file or a read error.
std::optional<std::string> Child::readLine(int timeoutMs) {
    const std::int64_t deadline = nowNs() + std::int64_t{timeoutMs} * 1'000'000;
    for (;;) {
        auto nl = pending.find('\n');
        if (nl != std::string::npos) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            return line;
        }
        const std::int64_t left = deadline - nowNs();
        if (left <= 0) {
            return std::nullopt;
        }
        pollfd p{out, POLLIN, 0};
        // Rounds the wait up by 1 ms; with 0.4 ms left, 0 + 1 gives 1 ms instead of a busy
        // zero-timeout poll. A timeout or error loops back to the deadline check.
        if (::poll(&p, 1, static_cast<int>(left / 1'000'000) + 1) <= 0) {
            continue;
        }
        char buf[512];
        ssize_t n = ::read(out, buf, sizeof buf);
        if (n <= 0) {
            return std::nullopt;
        }
        pending.append(buf, static_cast<std::size_t>(n));
    }
}

// Gives the child 500 × 10 ms = 5 s after SIGTERM. A status is returned only for a normal exit, so
// a child ended by a signal, SIGTERM included, gives nothing.
std::optional<int> Child::stop() {
    if (pid <= 0) {
        return std::nullopt;
    }
    std::optional<int> status;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 500; ++i) {
        int raw = 0;
        if (::waitpid(pid, &raw, WNOHANG) == pid) {
            pid = -1;
            if (WIFEXITED(raw)) {
                status = WEXITSTATUS(raw);
            }
            break;
        }
        ::usleep(10'000);
    }
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
    ::close(out);
    out = -1;
    return status;
}

Child spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv) {
    int fds[2];
    // Both ends are close-on-exec. dup2 clears that flag on the child's stdout copy, so only
    // stdout survives execve.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<char*> argv;
    for (const auto& a : args) {
        // execve takes char* const[] but does not modify the strings; they live in args until the
        // exec.
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    // The extra entries go ahead of the inherited ones.
    for (const auto& e : extraEnv) {
        envp.push_back(const_cast<char*>(e.c_str()));
    }
    for (char** e = environ; *e != nullptr; ++e) {
        envp.push_back(*e);
    }
    envp.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    return Child{pid, fds[0], {}};
}

namespace {

// Adds the voluntary and involuntary switch counts. The first schedstat field is time on CPU in
// nanoseconds. Missing files leave zeros.
ProcessCost taskCost(const std::filesystem::path& task) {
    ProcessCost cost;
    std::ifstream status(task / "status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("voluntary_ctxt_switches:") ||
            line.starts_with("nonvoluntary_ctxt_switches:")) {
            cost.switches += std::stoull(line.substr(line.find(':') + 1));
        }
    }
    std::ifstream schedstat(task / "schedstat");
    std::uint64_t onCpu = 0;
    if (schedstat >> onCpu) {
        cost.cpuNs = onCpu;
    }
    return cost;
}

std::map<std::string, ProcessCost> taskCosts(pid_t pid) {
    std::map<std::string, ProcessCost> costs;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    // The error_code turns a vanished process into an empty map instead of an exception.
    for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
        costs[task.path().filename().string()] = taskCost(task.path());
    }
    return costs;
}

}  // namespace

// Samples at absolute whole seconds after t0. last keeps each thread's latest reading, so a thread
// that started at 10 switches, was last read at 40 and then ended adds 30 and one to threadsEnded.
// A thread missing from first counts from zero and adds one to threadsBegun.
CostOver costOver(pid_t pid, int seconds) {
    const auto first = taskCosts(pid);
    auto last = first;
    const std::int64_t t0 = nowNs();
    for (int i = 1; i <= seconds; ++i) {
        sleepUntil(t0 + std::int64_t{i} * 1'000'000'000);
        for (const auto& [tid, cost] : taskCosts(pid)) {
            last[tid] = cost;
        }
    }
    CostOver over;
    over.seconds = static_cast<double>(nowNs() - t0) / 1e9;
    const auto end = taskCosts(pid);
    for (const auto& [tid, cost] : last) {
        const auto was = first.find(tid);
        const ProcessCost from = was == first.end() ? ProcessCost{} : was->second;
        over.cost.switches += cost.switches - from.switches;
        over.cost.cpuNs += cost.cpuNs - from.cpuNs;
        over.threadsBegun += was == first.end() ? 1 : 0;
        over.threadsEnded += end.contains(tid) ? 0 : 1;
    }
    return over;
}

// A single snapshot summed over the threads present now.
ProcessCost processCost(pid_t pid) {
    ProcessCost cost;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.starts_with("voluntary_ctxt_switches:") ||
                line.starts_with("nonvoluntary_ctxt_switches:")) {
                cost.switches += std::stoull(line.substr(line.find(':') + 1));
            }
        }
        std::ifstream schedstat(task.path() / "schedstat");
        std::uint64_t onCpu = 0;
        if (schedstat >> onCpu) {
            cost.cpuNs += onCpu;
        }
    }
    return cost;
}

namespace {

// The kB figure of the first line starting with `key`, in a /proc file of "Key:  N kB" lines.
std::uint64_t procKb(const std::string& path, std::string_view key) {
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        if (line.starts_with(key)) {
            return std::stoull(line.substr(key.size()));
        }
    }
    return 0;
}

}  // namespace

std::uint64_t peakRssKb(pid_t pid) {
    // VmHWM is the peak resident set, in kB.
    return procKb("/proc/" + std::to_string(pid) + "/status", "VmHWM:");
}

MemoryUse memoryUse(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/smaps_rollup";
    // "Rss:" and "Pss:" each match only their own line, since procKb compares line starts.
    return {procKb(path, "Rss:"), procKb(path, "Pss:")};
}

namespace {

// Each record ends in a carriage return, so the count of '\r' is the record count.
std::size_t records(const std::string& bytes) {
    return static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\r'));
}

}  // namespace

LegResult runLeg(sim::BeamSim& unit, int rate, int rises) {
    LegResult leg;
    leg.rate = rate;
    leg.latencyUs.reserve(static_cast<std::size_t>(rises));
    // For example, 200 rises a second gives a 5 000 000 ns period.
    const std::int64_t period = 1'000'000'000 / rate;
    unit.setCts(false);
    (void)unit.takeReceived();
    std::int64_t rise = nowNs() + period;
    for (int i = 0; i < rises; ++i) {
        sleepUntil(rise);
        const std::int64_t t0 = nowNs();
        unit.setCts(true);
        // CTS stays up for half the period, longer while no answer has come (a unit that
        // dropped it at once would make a slow answer a missed one), up to 90 % of it.
        const std::int64_t holdLimit = rise + period * 9 / 10;
        const int waitMs =
            static_cast<int>(std::max<std::int64_t>(holdLimit - nowNs(), 0) / 1'000'000);
        std::string got = unit.waitForReceived(kRecordLength, std::max(waitMs, 1));
        std::optional<std::int64_t> lastByte;
        if (records(got) > 0) {
            lastByte = nowNs();
            // Counts an answer whose last byte came after half the period, while CTS was held up
            // only for it.
            if (*lastByte > rise + period / 2) {
                ++leg.late;
            }
        }
        sleepUntil(std::max(rise + period / 2, nowNs()));
        unit.setCts(false);
        // What arrives before the next rise belongs to this one.
        sleepUntil(rise + period * 95 / 100);
        got += unit.takeReceived();
        const std::size_t n = records(got);
        if (n == 0) {
            ++leg.missed;
        } else {
            ++leg.answered;
            if (n > 1) {
                ++leg.doubled;
            }
        }
        if (!lastByte && n > 0) {
            lastByte = nowNs();  // came after CTS fell: counted at the latest it can have come
        }
        if (lastByte) {
            leg.latencyUs.push_back(static_cast<double>(*lastByte - t0) / 1000.0);
        }
        rise += period;
        // A machine that fell behind starts the next period from now instead of bunching rises.
        if (nowNs() > rise) {
            // For example, at 200/s with the next rise 2 ms overdue, it moves to 2.5 ms from now.
            rise = nowNs() + period / 2;
        }
    }
    return leg;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) {
        return NAN;
    }
    std::sort(v.begin(), v.end());
    auto at = static_cast<std::size_t>(std::ceil(p * static_cast<double>(v.size()))) - 1;
    return v[std::min(at, v.size() - 1)];
}

std::string fixed(double v, int decimals) {
    if (std::isnan(v)) {
        return "n/a";
    }
    std::ostringstream s;
    s.setf(std::ios::fixed);
    s.precision(decimals);
    s << v;
    return s.str();
}

}  // namespace beamlink::bench
