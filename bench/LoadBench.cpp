// SPDX-License-Identifier: MIT
// Load figures of the CTS-paced exchange, measured from the beam unit's side.
//
// The simulated beam unit runs in this process; each responder runs in a process of its own, so
// its wake-ups, CPU time and memory are its own: the real main window (offscreen, "Send data to
// beam unit" clicked) and, for comparison, a short Python program on pyserial's rfc2217:// client
// that polls CTS every millisecond. For each rate the unit raises CTS, stamps the time, and waits
// for the last byte of the answering record; it lowers CTS half a period later, or once the
// answer has come when that is later (at most 90 % of the period), and counts what arrived before
// the next rise (none: missed, more than one record: doubled).
//
// usage: load_bench [--rises N] [--rates 10,50,200] [--idle-seconds S] [--startups K]
//                   [--python INTERPRETER --responder SCRIPT]
//        load_bench --window URL [--startup-only]   (the responder process itself)

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QRadioButton>
#include <QTest>
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "BeamSim.h"
#include "Main.h"
#include "RadioGroup.h"
#include "StationEngine.h"

namespace {

using beamlink::sim::BeamSim;

constexpr std::size_t kRecordLength = 16;  // "67 4320 101 12 \r"
constexpr int kSendDataIndex = 1;

std::int64_t nowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

void sleepUntil(std::int64_t ns) {
    timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

// ---------------------------------------------------------------------------------------------
// The responder process: the real window.

class ActivationStamp : public QObject {
public:
    std::int64_t at = 0;
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::WindowActivate && at == 0) {
            at = nowNs();
        }
        return QObject::eventFilter(watched, e);
    }
};

int runWindow(int argc, char** argv, const std::string& url, bool startupOnly) {
    QApplication app(argc, argv);
    beamlink::StationEngine engine;
    beamlink::TForm1 form{engine};
    engine.comPort().setPort(url);
    ActivationStamp stamp;
    form.installEventFilter(&stamp);
    form.show();
    form.activateWindow();
    if (!QTest::qWaitFor([&] { return stamp.at != 0; }, 10000)) {
        std::cerr << "load_bench: the window was not activated\n";
        return 1;
    }
    std::printf("activated %" PRId64 "\n", stamp.at);
    std::fflush(stdout);
    if (startupOnly) {
        return 0;
    }
    auto* group = form.findChild<beamlink::TRadioGroup*>(QStringLiteral("RadioGroup1"));
    QRadioButton* button = group ? group->button(kSendDataIndex) : nullptr;
    if (button == nullptr) {
        std::cerr << "load_bench: no radio group\n";
        return 1;
    }
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

// ---------------------------------------------------------------------------------------------
// The measuring side.

struct Child {
    pid_t pid = -1;
    int out = -1;  // its standard output
    std::string pending;

    // One line of its output, or nothing within the time.
    std::optional<std::string> readLine(int timeoutMs) {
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

    // SIGTERM, then SIGKILL when it has not gone within 5 s.
    void stop() {
        if (pid <= 0) {
            return;
        }
        ::kill(pid, SIGTERM);
        for (int i = 0; i < 500; ++i) {
            if (::waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = -1;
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
    }
};

Child spawn(const std::vector<std::string>& args) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<char*> argv;
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    return Child{pid, fds[0], {}};
}

// What the kernel counts for every thread of a process.
struct ProcessCost {
    std::uint64_t switches = 0;  // voluntary and involuntary context switches
    std::uint64_t cpuNs = 0;
};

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

std::uint64_t peakRssKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) {
            return std::stoull(line.substr(6));
        }
    }
    return 0;
}

struct LegResult {
    int rate = 0;
    std::vector<double> latencyUs;
    int answered = 0, missed = 0, doubled = 0, late = 0;
};

std::size_t records(const std::string& bytes) {
    return static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\r'));
}

LegResult runLeg(BeamSim& unit, int rate, int rises) {
    LegResult leg;
    leg.rate = rate;
    leg.latencyUs.reserve(static_cast<std::size_t>(rises));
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

struct ResponderResult {
    std::string name;
    std::optional<double> startupMs;
    std::vector<LegResult> legs;
    double idleWakeupsPerSec = NAN;
    double idleCpuPercent = NAN;
    std::uint64_t peakRssKb = 0;
    std::string failure;
};

ResponderResult measure(BeamSim& unit, const std::string& name, const std::vector<std::string>& cmd,
                        bool window, const std::vector<int>& rates, int rises, int idleSeconds) {
    ResponderResult result;
    result.name = name;
    const std::int64_t started = nowNs();
    Child child = spawn(cmd);
    auto fail = [&](const std::string& why) {
        result.failure = why;
        child.stop();
        return result;
    };
    if (window) {
        auto line = child.readLine(20000);
        if (!line || !line->starts_with("activated ")) {
            return fail("no activation");
        }
        result.startupMs =
            static_cast<double>(std::stoll(line->substr(10)) - started) / 1'000'000.0;
    }
    auto ready = child.readLine(20000);
    if (!ready || *ready != "ready") {
        return fail("not ready");
    }
    // pyserial's client sends no modem-state mask, so only the connection itself is awaited.
    const bool connected = window ? unit.waitForClient(10000) : [&] {
        for (int i = 0; i < 1000 && !unit.clientConnected(); ++i) {
            ::usleep(10'000);
        }
        return unit.clientConnected();
    }();
    if (!connected) {
        return fail("no client");
    }
    std::cerr << name << ": connected\n";
    (void)runLeg(unit, 50, 20);  // warm-up, not counted
    for (int rate : rates) {
        result.legs.push_back(runLeg(unit, rate, rises));
        const auto& leg = result.legs.back();
        std::cerr << name << ": " << rate << "/s done, p99 " << percentile(leg.latencyUs, 0.99)
                  << " us, missed " << leg.missed << ", doubled " << leg.doubled
                  << ", answered after half the period " << leg.late << '\n';
    }
    unit.setCts(false);
    ::sleep(1);
    const ProcessCost before = processCost(child.pid);
    const std::int64_t t0 = nowNs();
    ::sleep(static_cast<unsigned>(idleSeconds));
    const ProcessCost after = processCost(child.pid);
    const double seconds = static_cast<double>(nowNs() - t0) / 1e9;
    result.idleWakeupsPerSec = static_cast<double>(after.switches - before.switches) / seconds;
    result.idleCpuPercent = static_cast<double>(after.cpuNs - before.cpuNs) / 1e9 / seconds * 100;
    result.peakRssKb = peakRssKb(child.pid);
    child.stop();
    (void)unit.waitForDisconnect(5000);
    return result;
}

std::vector<double> startupTimes(const std::string& self, const std::string& url, int count) {
    std::vector<double> ms;
    for (int i = 0; i < count; ++i) {
        const std::int64_t started = nowNs();
        Child child = spawn({self, "--window", url, "--startup-only"});
        auto line = child.readLine(20000);
        if (line && line->starts_with("activated ")) {
            ms.push_back(static_cast<double>(std::stoll(line->substr(10)) - started) / 1e6);
        }
        child.stop();
    }
    return ms;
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

void printTable(const std::vector<ResponderResult>& results, const std::vector<double>& startups,
                int rises, int idleSeconds) {
    std::cout << "| figure | goal |";
    for (const auto& r : results) {
        std::cout << ' ' << r.name << " |";
    }
    std::cout << "\n|---|---|";
    for (std::size_t i = 0; i < results.size(); ++i) {
        std::cout << "---|";
    }
    std::cout << '\n';
    auto row = [&](const std::string& figure, const std::string& goal, auto cell) {
        std::cout << "| " << figure << " | " << goal << " |";
        for (const auto& r : results) {
            std::cout << ' ' << (r.failure.empty() ? cell(r) : "failed: " + r.failure) << " |";
        }
        std::cout << '\n';
    };
    const std::size_t legs = results.empty() ? 0 : results.front().legs.size();
    for (std::size_t i = 0; i < legs; ++i) {
        const int rate = results.front().legs[i].rate;
        row("latency p50 / p99 / max (ms), " + std::to_string(rate) + " rises/s", "p99 < 1",
            [&](const ResponderResult& r) {
                const auto& v = r.legs[i].latencyUs;
                return fixed(percentile(v, 0.5) / 1000, 3) + " / " +
                       fixed(percentile(v, 0.99) / 1000, 3) + " / " +
                       fixed(percentile(v, 1.0) / 1000, 3);
            });
        row("rises answered / missed / doubled, " + std::to_string(rate) + " rises/s",
            std::to_string(rises) + " / 0 / 0", [&](const ResponderResult& r) {
                const auto& l = r.legs[i];
                return std::to_string(l.answered) + " / " + std::to_string(l.missed) + " / " +
                       std::to_string(l.doubled);
            });
    }
    row("idle, port open, line quiet: wake-ups/s (" + std::to_string(idleSeconds) + " s)", "≤ 3",
        [](const ResponderResult& r) { return fixed(r.idleWakeupsPerSec, 1); });
    row("idle CPU (% of one core)", "",
        [](const ResponderResult& r) { return fixed(r.idleCpuPercent, 3); });
    row("peak RSS (MB)", "< 60", [](const ResponderResult& r) {
        return fixed(static_cast<double>(r.peakRssKb) / 1024.0, 1);
    });
    row("start-up to window shown and activated (ms), median / max of " +
            std::to_string(startups.size()),
        "< 300", [&](const ResponderResult& r) -> std::string {
            if (!r.startupMs) {
                return "–";
            }
            return fixed(percentile(startups, 0.5), 1) + " / " +
                   fixed(percentile(startups, 1.0), 1);
        });
}

std::vector<int> parseRates(const std::string& text) {
    std::vector<int> rates;
    std::stringstream s(text);
    std::string item;
    while (std::getline(s, item, ',')) {
        rates.push_back(std::stoi(item));
    }
    return rates;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "--window" && args.size() >= 2) {
        const bool startupOnly = args.size() > 2 && args[2] == "--startup-only";
        return runWindow(argc, argv, args[1], startupOnly);
    }
    int rises = 10000, idleSeconds = 10, startups = 10;
    std::vector<int> rates = {10, 50, 200};
    std::string python, responder;
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
        const std::string& key = args[i];
        const std::string& value = args[i + 1];
        if (key == "--rises") {
            rises = std::stoi(value);
        } else if (key == "--rates") {
            rates = parseRates(value);
        } else if (key == "--idle-seconds") {
            idleSeconds = std::stoi(value);
        } else if (key == "--startups") {
            startups = std::stoi(value);
        } else if (key == "--python") {
            python = value;
        } else if (key == "--responder") {
            responder = value;
        } else {
            std::cerr << "load_bench: unknown option " << key << '\n';
            return 2;
        }
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();

    BeamSim unit;
    std::vector<ResponderResult> results;
    results.push_back(measure(unit, "beamlink window", {self, "--window", unit.url()}, true, rates,
                              rises, idleSeconds));
    if (!python.empty() && !responder.empty()) {
        results.push_back(measure(unit, "Python, pyserial rfc2217://, CTS polled every 1 ms",
                                  {python, responder, unit.url()}, false, rates, rises,
                                  idleSeconds));
    }
    const std::vector<double> startupMs = startupTimes(self, unit.url(), startups);
    printTable(results, startupMs, rises, idleSeconds);
    for (const auto& r : results) {
        if (!r.failure.empty()) {
            return 1;
        }
    }
    return 0;
}
