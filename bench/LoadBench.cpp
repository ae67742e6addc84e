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
#include "ResponderHarness.h"
#include "StationEngine.h"

namespace {

using beamlink::sim::BeamSim;
using namespace beamlink::bench;

// Index of the button in RadioGroup1 that runWindow clicks once the window is active, before it
// prints "ready".
constexpr int kSendDataIndex = 1;

// ---------------------------------------------------------------------------------------------
// The responder process: the real window.

class ActivationStamp : public QObject {
public:
    // CLOCK_MONOTONIC nanoseconds of the first WindowActivate, and zero until then. The zero check
    // keeps later activations from overwriting it. The parent subtracts its own nowNs taken before
    // spawn; the clock is system-wide, so the two stamps can be compared across processes.
    std::int64_t at = 0;
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::WindowActivate && at == 0) {
            at = nowNs();
        }
        // The base filter returns false, so the activation event still reaches the form.
        return QObject::eventFilter(watched, e);
    }
};

// The responder side of a line protocol with measure and startupTimes. It prints "activated <ns>"
// and, unless startupOnly, clicks the button, prints "ready" and runs the event loop until
// Child::stop terminates the process. On failure it returns 1 without printing, and the parent's
// readLine then fails.
int runWindow(int argc, char** argv, const std::string& url, bool startupOnly) {
    QApplication app(argc, argv);
    beamlink::StationEngine engine;
    beamlink::TForm1 form{engine};
    engine.comPort().setPort(url);
    ActivationStamp stamp;
    form.installEventFilter(&stamp);
    form.show();
    form.activateWindow();
    // Runs events while waiting, for up to 10 s.
    if (!QTest::qWaitFor([&] { return stamp.at != 0; }, 10000)) {
        std::cerr << "load_bench: the window was not activated\n";
        return 1;
    }
    std::printf("activated %" PRId64 "\n", stamp.at);
    // stdout is a pipe and so fully buffered; without the flush the parent's readLine would wait
    // out its 20 s.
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
    // Clicks near the button's left edge, halfway down, rather than at its centre.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

// ---------------------------------------------------------------------------------------------
// The measuring side.

struct ResponderResult {
    std::string name;
    std::optional<double> startupMs;
    std::vector<LegResult> legs;
    // NAN stays NAN when the run fails first; fixed prints it as "n/a".
    double idleWakeupsPerSec = NAN;
    double idleCpuPercent = NAN;
    std::uint64_t peakRssKb = 0;
    // Non-empty means this responder failed. printTable then shows the reason in every row, and
    // main exits with 1.
    std::string failure;
};

// Spawns the responder and goes through its output, then waits for its connection. A warm-up leg
// runs next, then one leg per rate. Last come the idle figures with CTS low and the peak memory,
// before the child is stopped.
ResponderResult measure(BeamSim& unit, const std::string& name, const std::vector<std::string>& cmd,
                        bool window, const std::vector<int>& rates, int rises, int idleSeconds) {
    ResponderResult result;
    result.name = name;
    const std::int64_t started = nowNs();
    Child child = spawn(cmd);
    // Stops the child and returns whatever was filled in so far.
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
        // substr(10) skips "activated ". For example, a stamp of 1 500 000 000 ns against a start
        // of 1 200 000 000 ns gives 300 ms.
        result.startupMs =
            static_cast<double>(std::stoll(line->substr(10)) - started) / 1'000'000.0;
    }
    auto ready = child.readLine(20000);
    if (!ready || *ready != "ready") {
        return fail("not ready");
    }
    // pyserial's client sends no modem-state mask, so only the connection itself is awaited.
    const bool connected = window ? unit.waitForClient(10000) : [&] {
        // Up to 1000 polls 10 ms apart, so 10 s, the same as the window's timeout.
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
    // With CTS low and a second's pause, the idle window sees no exchange and no tail of the last
    // leg.
    unit.setCts(false);
    ::sleep(1);
    const ProcessCost before = processCost(child.pid);
    const std::int64_t t0 = nowNs();
    ::sleep(static_cast<unsigned>(idleSeconds));
    const ProcessCost after = processCost(child.pid);
    const double seconds = static_cast<double>(nowNs() - t0) / 1e9;
    // Summed over all threads. For example, 30 switches in 10 s gives 3/s, the table's limit.
    result.idleWakeupsPerSec = static_cast<double>(after.switches - before.switches) / seconds;
    // Nanoseconds on CPU per second of wall time, as a percentage; 5 ms over 10 s gives 0.05 %.
    result.idleCpuPercent = static_cast<double>(after.cpuNs - before.cpuNs) / 1e9 / seconds * 100;
    // Read before child.stop, since /proc/PID is gone once the child is reaped.
    result.peakRssKb = peakRssKb(child.pid);
    child.stop();
    (void)unit.waitForDisconnect(5000);
    return result;
}

// Each child exits right after printing its stamp. Runs without an "activated" line are left out,
// so the result can be shorter than count; the table prints its size.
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

// Writes a Markdown table with one column per responder. The latency and answer rows follow the
// legs of the first result.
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
            // A failed responder shows "failed: <reason>" in every row instead of a figure.
            std::cout << ' ' << (r.failure.empty() ? cell(r) : "failed: " + r.failure) << " |";
        }
        std::cout << '\n';
    };
    const std::size_t legs = results.empty() ? 0 : results.front().legs.size();
    for (std::size_t i = 0; i < legs; ++i) {
        const int rate = results.front().legs[i].rate;
        // Latencies are stored in microseconds and shown in milliseconds.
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
    // Any responder with a startupMs shows the same median / max from the separate startup runs.
    // Others, such as the Python one, show a dash.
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

// "10,50,200" gives {10, 50, 200}. std::stoi throws on an item that is not a number, which ends
// the program.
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
    // Responder mode: args[1] is the unit's URL.
    if (!args.empty() && args[0] == "--window" && args.size() >= 2) {
        const bool startupOnly = args.size() > 2 && args[2] == "--startup-only";
        return runWindow(argc, argv, args[1], startupOnly);
    }
    int rises = 10000, idleSeconds = 10, startups = 10;
    std::vector<int> rates = {10, 50, 200};
    std::string python, responder;
    // Options come in key/value pairs. A key left without a value at the end is skipped by the
    // loop condition.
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
    // spawn calls execve, which does no PATH search, so the program's own absolute path is needed.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();

    BeamSim unit;
    std::vector<ResponderResult> results;
    results.push_back(measure(unit, "beamlink window", {self, "--window", unit.url()}, true, rates,
                              rises, idleSeconds));
    // The Python comparison runs only when both the interpreter and the script are given.
    if (!python.empty() && !responder.empty()) {
        results.push_back(measure(unit, "Python, pyserial rfc2217://, CTS polled every 1 ms",
                                  {python, responder, unit.url()}, false, rates, rises,
                                  idleSeconds));
    }
    const std::vector<double> startupMs = startupTimes(self, unit.url(), startups);
    printTable(results, startupMs, rises, idleSeconds);
    // Any failed responder makes the exit status 1, after the table has been printed.
    for (const auto& r : results) {
        if (!r.failure.empty()) {
            return 1;
        }
    }
    return 0;
}
