// SPDX-License-Identifier: MIT
// beamlinkd beside the window and beside Hamlib's rotctld, in one run: idle wake-ups with the
// port open and the line quiet, resident memory, time from start to ready, and CTS rise to
// record.
//
// The simulated beam unit runs in this process and serves RFC 2217 on loopback; each program
// runs in a process of its own, one at a time, so its wake-ups and memory are its own:
// - beamlinkd, from a beamlink.conf with port= and mode=data, with a NOTIFY_SOCKET this bench
//   owns and WATCHDOG_USEC=30000000 (so it pings every 15 s, as under its unit);
// - the window, as `beamlink --port URL` does it (offscreen, no beamlink.conf), with "Send data to
//   beam unit" clicked, since the window has no --mode;
// - `rotctld -m 1` (Hamlib's dummy rotator) on a loopback port, no client: it has no serial line,
//   so only its idle cost, memory and start count.
// "Ready" is beamlinkd's READY=1 (sent once the first opening has been tried), the window's click
// returned (its port opened), rotctld's port accepting a connection (tried every millisecond).
//
// The window is service_bench_window, beside this program. This program links no Qt, so that
// the libraries' pages it would share with the programs do not halve their PSS.
//
// usage: service_bench --beamlinkd PATH [--rotctld PATH] [--rounds R] [--idle-seconds S]
//                      [--idle-from S] [--memory-after S] [--rises N] [--rate R] [--starts K]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include "BeamSim.h"
#include "ResponderHarness.h"

namespace {

using beamlink::sim::BeamSim;
using namespace beamlink::bench;

constexpr int kWatchdogUsec = 30'000'000;

// ---------------------------------------------------------------------------------------------
// The measuring side.

// A NOTIFY_SOCKET of our own: every datagram, stamped on arrival.
class NotifyListener {
public:
    explicit NotifyListener(std::string path) : path_(std::move(path)) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        path_.copy(addr.sun_path, sizeof addr.sun_path - 1);
        ::unlink(path_.c_str());
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            throw std::runtime_error("cannot bind " + path_);
        }
        reader_ = std::thread([this] { read(); });
    }
    ~NotifyListener() {
        stop_ = true;
        reader_.join();
        ::close(fd_);
        ::unlink(path_.c_str());
    }
    const std::string& path() const { return path_; }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return messages_.size();
    }
    // The arrival of the first datagram from index `from` on that holds `line`.
    std::optional<std::int64_t> waitFor(std::size_t from, const std::string& line, int timeoutMs) {
        const std::int64_t deadline = nowNs() + std::int64_t{timeoutMs} * 1'000'000;
        while (nowNs() < deadline) {
            {
                std::lock_guard lock(mutex_);
                for (std::size_t i = from; i < messages_.size(); ++i) {
                    if (holds(messages_[i].second, line)) {
                        return messages_[i].first;
                    }
                }
            }
            ::usleep(1000);
        }
        return std::nullopt;
    }
    // Datagrams from index `from` on, by their first line's name ("WATCHDOG", "STATUS"...).
    std::map<std::string, int> kinds(std::size_t from) {
        std::lock_guard lock(mutex_);
        std::map<std::string, int> byKind;
        for (std::size_t i = from; i < messages_.size(); ++i) {
            const std::string& m = messages_[i].second;
            ++byKind[m.substr(0, m.find('='))];
        }
        return byKind;
    }

private:
    static bool holds(const std::string& message, const std::string& line) {
        std::size_t at = 0;
        while (at <= message.size()) {
            std::size_t end = message.find('\n', at);
            if (end == std::string::npos) {
                end = message.size();
            }
            if (message.compare(at, end - at, line) == 0) {
                return true;
            }
            at = end + 1;
        }
        return false;
    }
    void read() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) {
                continue;
            }
            char buf[4096];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n > 0) {
                const std::int64_t at = nowNs();
                std::lock_guard lock(mutex_);
                messages_.emplace_back(at, std::string(buf, static_cast<std::size_t>(n)));
            }
        }
    }

    std::string path_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::pair<std::int64_t, std::string>> messages_;
    std::thread reader_;
};

enum class Program { service, window, rotctld };

struct Setup {
    std::string window, beamlinkd, rotctld, config, url;
    NotifyListener* notify = nullptr;
};

int freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// A program started and ready, or why not; `readyNs` from fork to ready.
struct Started {
    Child child;
    std::int64_t startedNs = 0;
    std::optional<std::int64_t> readyNs;
    std::string failure;
};

Started start(const Setup& s, Program program, BeamSim& unit) {
    Started st;
    st.startedNs = nowNs();
    switch (program) {
        case Program::service: {
            const std::size_t from = s.notify->count();
            st.child = spawn({s.beamlinkd, "--config", s.config},
                             {"NOTIFY_SOCKET=" + s.notify->path(),
                              "WATCHDOG_USEC=" + std::to_string(kWatchdogUsec)});
            if (auto at = s.notify->waitFor(from, "READY=1", 20000)) {
                st.readyNs = *at - st.startedNs;
            } else {
                st.failure = "no READY=1";
            }
            break;
        }
        case Program::window: {
            st.child = spawn({s.window, "--port", s.url});
            auto line = st.child.readLine(20000);
            if (line && *line == "ready") {
                st.readyNs = nowNs() - st.startedNs;
            } else {
                st.failure = "not ready";
            }
            break;
        }
        case Program::rotctld: {
            const int port = freeLoopbackPort();
            st.child = spawn({s.rotctld, "-m", "1", "-T", "127.0.0.1", "-t", std::to_string(port)});
            for (int i = 0; i < 10000 && !st.readyNs; ++i) {
                if (accepts(port)) {
                    st.readyNs = nowNs() - st.startedNs;
                } else {
                    ::usleep(1000);
                }
            }
            if (!st.readyNs) {
                st.failure = "its port never accepted";
            }
            return st;
        }
    }
    if (st.failure.empty() && !unit.waitForClient(10000)) {
        st.failure = "no client at the unit";
    }
    return st;
}

void finish(Started& st, Program program, BeamSim& unit) {
    (void)st.child.stop();
    if (program != Program::rotctld) {
        (void)unit.waitForDisconnect(5000);
    }
}

std::string loadAverage() {
    std::ifstream f("/proc/loadavg");
    std::string a, b, c;
    f >> a >> b >> c;
    return a + " " + b + " " + c;
}

struct Round {
    MemoryUse memory;
    double wakeupsPerSec = NAN, cpuPercent = NAN, pingsPerSec = 0, otherNotesPerSec = 0;
    std::uint64_t peakRssKb = 0;
    int threadsBegun = 0, threadsEnded = 0;
    std::string loadAtMemory, loadAtIdleEnd, failure;
    std::optional<LegResult> leg;
};

Round measureRound(const Setup& s, Program program, BeamSim& unit, int memoryAfter, int idleFrom,
                   int idleSeconds, int rate, int rises) {
    Round r;
    unit.setCts(false);
    Started st = start(s, program, unit);
    if (!st.failure.empty()) {
        r.failure = st.failure;
        finish(st, program, unit);
        return r;
    }
    sleepUntil(st.startedNs + std::int64_t{memoryAfter} * 1'000'000'000);
    r.memory = memoryUse(st.child.pid);
    r.loadAtMemory = loadAverage();
    // Both programs tick once a second for the first 30 s after the opening, up to the notice
    // "No CTS change in 30 s": the idle time starts after it, where a station spends its hours.
    sleepUntil(st.startedNs + std::int64_t{idleFrom} * 1'000'000'000);
    const std::size_t notesFrom = s.notify->count();
    const CostOver idle = costOver(st.child.pid, idleSeconds);
    const double seconds = idle.seconds;
    r.loadAtIdleEnd = loadAverage();
    r.wakeupsPerSec = static_cast<double>(idle.cost.switches) / seconds;
    r.threadsBegun = idle.threadsBegun;
    r.threadsEnded = idle.threadsEnded;
    r.cpuPercent = static_cast<double>(idle.cost.cpuNs) / 1e9 / seconds * 100;
    if (program == Program::service) {
        for (const auto& [kind, n] : s.notify->kinds(notesFrom)) {
            (kind == "WATCHDOG" ? r.pingsPerSec : r.otherNotesPerSec) += n / seconds;
        }
    }
    if (program != Program::rotctld && rises > 0) {
        (void)runLeg(unit, 50, 20);  // warm-up, not counted
        r.leg = runLeg(unit, rate, rises);
        unit.setCts(false);
    }
    r.peakRssKb = peakRssKb(st.child.pid);
    finish(st, program, unit);
    return r;
}

std::vector<double> startTimes(const Setup& s, Program program, BeamSim& unit, int count) {
    std::vector<double> ms;
    for (int i = 0; i < count; ++i) {
        Started st = start(s, program, unit);
        if (st.readyNs) {
            ms.push_back(static_cast<double>(*st.readyNs) / 1e6);
        }
        finish(st, program, unit);
    }
    return ms;
}

std::string mb(std::uint64_t kb) {
    return fixed(static_cast<double>(kb) / 1024.0, 1);
}

// "a / b" over the rounds.
template <typename F>
std::string perRound(const std::vector<Round>& rounds, F cell) {
    std::string text;
    for (const Round& r : rounds) {
        text +=
            (text.empty() ? "" : " / ") + (r.failure.empty() ? cell(r) : "failed: " + r.failure);
    }
    return text;
}

std::string latency(const std::vector<Round>& rounds) {
    std::vector<double> all;
    int answered = 0, missed = 0, doubled = 0;
    for (const Round& r : rounds) {
        if (r.leg) {
            all.insert(all.end(), r.leg->latencyUs.begin(), r.leg->latencyUs.end());
            answered += r.leg->answered;
            missed += r.leg->missed;
            doubled += r.leg->doubled;
        }
    }
    if (all.empty()) {
        return "–";
    }
    return fixed(percentile(all, 0.5) / 1000, 3) + " / " + fixed(percentile(all, 0.99) / 1000, 3) +
           " / " + fixed(percentile(all, 1.0) / 1000, 3) + " (" + std::to_string(answered) +
           " answered, " + std::to_string(missed) + " missed, " + std::to_string(doubled) +
           " doubled)";
}

std::string starts(const std::vector<double>& ms) {
    if (ms.empty()) {
        return "–";
    }
    return fixed(percentile(ms, 0.5), 1) + " / " + fixed(percentile(ms, 0.99), 1) + " (" +
           std::to_string(ms.size()) + ")";
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    Setup s;
    s.rotctld = "/usr/bin/rotctld";
    int rounds = 2, idleSeconds = 60, memoryAfter = 30, idleFrom = 35, rises = 2000, rate = 50,
        startCount = 20;
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
        const std::string& key = args[i];
        const std::string& value = args[i + 1];
        if (key == "--beamlinkd") {
            s.beamlinkd = value;
        } else if (key == "--rotctld") {
            s.rotctld = value;
        } else if (key == "--rounds") {
            rounds = std::stoi(value);
        } else if (key == "--idle-seconds") {
            idleSeconds = std::stoi(value);
        } else if (key == "--idle-from") {
            idleFrom = std::stoi(value);
        } else if (key == "--memory-after") {
            memoryAfter = std::stoi(value);
        } else if (key == "--rises") {
            rises = std::stoi(value);
        } else if (key == "--rate") {
            rate = std::stoi(value);
        } else if (key == "--starts") {
            startCount = std::stoi(value);
        } else {
            std::cerr << "service_bench: unknown option " << key << '\n';
            return 2;
        }
    }
    if (s.beamlinkd.empty()) {
        std::cerr << "service_bench: --beamlinkd PATH is needed\n";
        return 2;
    }
    s.window =
        (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "service_bench_window")
            .string();
    char dirTemplate[] = "/tmp/service_bench.XXXXXX";
    const std::filesystem::path dir = ::mkdtemp(dirTemplate);
    // Neither program reads a beamlink.conf of the user's; the window reads none at all.
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::filesystem::create_directory(dir / "runtime");
    std::filesystem::permissions(dir / "runtime", std::filesystem::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", (dir / "runtime").c_str(), 1);

    BeamSim unit;
    s.url = unit.url();
    s.config = (dir / "beamlinkd.conf").string();
    std::ofstream(s.config) << "port=" << s.url << "\nmode=data\n";
    NotifyListener notify((dir / "notify").string());
    s.notify = &notify;

    std::cout << "load average at start " << loadAverage() << '\n';
    const std::vector<Program> programs{Program::service, Program::window, Program::rotctld};
    const std::vector<std::string> names{"beamlinkd", "beamlink window", "rotctld -m 1"};
    std::vector<std::vector<double>> startMs(programs.size());
    for (std::size_t p = 0; p < programs.size(); ++p) {
        startMs[p] = startTimes(s, programs[p], unit, startCount);
        std::cerr << names[p] << ": " << startMs[p].size() << " starts\n";
    }
    std::vector<std::vector<Round>> results(programs.size());
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t p = 0; p < programs.size(); ++p) {
            results[p].push_back(measureRound(s, programs[p], unit, memoryAfter, idleFrom,
                                              idleSeconds, rate, rises));
            const Round& r = results[p].back();
            std::cerr << names[p] << ", round " << round + 1 << ": "
                      << (r.failure.empty() ? "done" : r.failure) << ", load " << r.loadAtMemory
                      << " at 30 s, " << r.loadAtIdleEnd << " after idle\n";
        }
    }
    std::cout << "load average at end " << loadAverage() << "\n\n";

    const std::string rounds_ = " (" + std::to_string(rounds) + " rounds)";
    std::cout << "| figure | goal | beamlinkd | beamlink window | rotctld -m 1 |\n"
                 "|---|---|---|---|---|\n";
    auto row = [&](const std::string& figure, const std::string& goal, auto cell) {
        std::cout << "| " << figure << " | " << goal << " |";
        for (const auto& rs : results) {
            std::cout << ' ' << perRound(rs, cell) << " |";
        }
        std::cout << '\n';
    };
    row("idle, port open, line quiet: wake-ups/s over " + std::to_string(idleSeconds) + " s from " +
            std::to_string(idleFrom) + " s after the start" + rounds_,
        "beamlinkd ≤ window + watchdog ping",
        [](const Round& r) { return fixed(r.wakeupsPerSec, 2); });
    row("of which notify datagrams/s: WATCHDOG=1, others", "0.067 (every 15 s)",
        [](const Round& r) {
            return fixed(r.pingsPerSec, 3) + ", " + fixed(r.otherNotesPerSec, 3);
        });
    row("threads begun, ended within the idle time", "", [](const Round& r) {
        return std::to_string(r.threadsBegun) + ", " + std::to_string(r.threadsEnded);
    });
    row("load average (1 min) at " + std::to_string(memoryAfter) + " s, after idle", "",
        [](const Round& r) {
            return r.loadAtMemory.substr(0, r.loadAtMemory.find(' ')) + ", " +
                   r.loadAtIdleEnd.substr(0, r.loadAtIdleEnd.find(' '));
        });
    row("idle CPU (% of one core)", "", [](const Round& r) { return fixed(r.cpuPercent, 3); });
    row("RSS after " + std::to_string(memoryAfter) + " s (MB)", "beamlinkd ≤ ½ window",
        [](const Round& r) { return mb(r.memory.rssKb); });
    row("PSS after " + std::to_string(memoryAfter) + " s (MB)", "beamlinkd ≤ ½ window",
        [](const Round& r) { return mb(r.memory.pssKb); });
    row("peak RSS at the end (MB)", "", [](const Round& r) { return mb(r.peakRssKb); });
    std::cout << "| start to ready (ms), p50 / p99 (starts) | |";
    for (const auto& ms : startMs) {
        std::cout << ' ' << starts(ms) << " |";
    }
    std::cout << "\n| CTS rise to record (ms) at " << rate << " rises/s, p50 / p99 / max, "
              << rounds * rises << " rises | beamlinkd ≤ window |";
    for (const auto& rs : results) {
        std::cout << ' ' << latency(rs) << " |";
    }
    std::cout << '\n';
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    for (const auto& rs : results) {
        for (const Round& r : rs) {
            if (!r.failure.empty()) {
                return 1;
            }
        }
    }
    return 0;
}
