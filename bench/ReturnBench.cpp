// SPDX-License-Identifier: MIT
// How long a lost port takes to come back: from the moment it can be reached again to the port
// being open again and to the first record at the unit, with CTS rising every 100 ms there, and
// the CPU time this process takes while the port is away.
//
// RFC 2217 runs through the real window ("Send data to beam unit" clicked) against the simulator
// stopped and started again on the same TCP port; the outage grows across the runs, since the
// phase of the reconnect backoff decides the wait. The window builds its port with the system's
// devices, so the tty runs at the port level instead: a pseudo-terminal behind a symlink with
// the tests' stand-in modem driver hangs up and a new one appears behind the same path, and a
// handler writes the record at each rise as the window does.
//
// usage: return_bench [RETURNS]   (default 10 per path)

#include <sys/resource.h>

#include <QApplication>
#include <QEventLoop>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BeamSim.h"
#include "ComPort.h"
#include "FakeModemDriver.h"
#include "Main.h"
#include "PtyPair.h"
#include "RadioGroup.h"
#include "StationEngine.h"
#include "TtyDevice.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using beamlink::sim::BeamSim;
using beamlink::sim::BeamSimOptions;

constexpr int kSendDataIndex = 1;
constexpr int kCtsPeriodMs = 100;
constexpr int kWaitMs = 15000;  // longer than the longest backoff step and the next rise
constexpr const char* kRecord = "67 4320 101 12 \r";

double msBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

double cpuMs() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_usec) / 1000.0;
    };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Runs the event loop until `done` holds or the time is up. The check runs every millisecond;
// the stamps themselves are taken in the handlers, which the loop runs as soon as the port
// hands something over.
template <class Pred>
bool waitFor(Pred done, int timeoutMs) {
    bool met = done();
    if (met) {
        return true;
    }
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) {
            met = true;
            loop.quit();
        }
    });
    check.start(1);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return met;
}

// Runs the event loop for a while with no timer of this program's own, so that the CPU time
// taken meanwhile is the port's and the window's.
void idle(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Run {
    double outageMs = 0;
    std::optional<double> openMs;
    std::optional<double> recordMs;
    double cpuAwayMs = 0;
};

struct PathResult {
    std::string name;
    std::vector<Run> runs;
    std::string failure;
};

// The outage of run i of n, spread evenly over 0.2 s to 3 s.
double outageMs(int i, int n) {
    return n <= 1 ? 200.0 : 200.0 + 2800.0 * i / (n - 1);
}

// Stamps the arrival of the first carriage return read by `read` (bounded), off the main
// thread so that the event loop the port needs keeps running.
class FirstRecord {
public:
    template <class Read>
    explicit FirstRecord(Read read)
        : thread_([this, read] {
              const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
              std::string got;
              while (Clock::now() < deadline) {
                  got += read();
                  if (got.find('\r') != std::string::npos) {
                      at_ = Clock::now();
                      break;
                  }
              }
              done_ = true;
          }) {}
    ~FirstRecord() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    FirstRecord(const FirstRecord&) = delete;
    FirstRecord& operator=(const FirstRecord&) = delete;

    // Waits, running events, until the record came or the reader gave up.
    std::optional<Clock::time_point> wait() {
        (void)waitFor([&] { return done_.load(); }, kWaitMs + 1000);
        thread_.join();
        thread_ = std::thread();
        return at_;
    }

private:
    std::atomic<bool> done_{false};
    std::optional<Clock::time_point> at_;
    std::thread thread_;
};

// Stamps the port's return (its condition changing into back), then lets whoever handled
// changes before do so still.
void stampReturns(beamlink::TComPort& port, std::optional<Clock::time_point>& at) {
    auto before = port.OnConditionChanged;
    port.OnConditionChanged = [&at, &port, before, seen = beamlink::LineState::Closed]() mutable {
        const beamlink::LineState now = port.condition().state;
        if (now == beamlink::LineState::Back && seen != beamlink::LineState::Back) {
            at = Clock::now();
        }
        seen = now;
        if (before) {
            before();
        }
    };
}

PathResult measureRfc2217(int returns) {
    PathResult result{"RFC 2217, window", {}, {}};
    BeamSimOptions options;
    options.ctsPeriodMs = kCtsPeriodMs;
    auto unit = std::make_unique<BeamSim>(options);
    options.port = unit->port();

    beamlink::StationEngine engine;

    beamlink::TForm1 form{engine};
    engine.comPort().setPort(unit->url());
    std::optional<Clock::time_point> returned;
    stampReturns(engine.comPort(), returned);
    form.show();
    form.activateWindow();
    if (!waitFor([&] { return form.isActiveWindow(); }, kWaitMs)) {
        result.failure = "the window was not activated";
        return result;
    }
    auto* group = form.findChild<beamlink::TRadioGroup*>(QStringLiteral("RadioGroup1"));
    QRadioButton* button = group ? group->button(kSendDataIndex) : nullptr;
    if (button == nullptr) {
        result.failure = "no radio group";
        return result;
    }
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
    if (!unit->waitForClient(kWaitMs) ||
        !waitFor([&] { return unit->takeRecords().size() > 0; }, kWaitMs)) {
        result.failure = "no record before the first outage";
        return result;
    }

    for (int i = 0; i < returns; ++i) {
        Run run;
        run.outageMs = outageMs(i, returns);
        unit.reset();
        if (!waitFor([&] { return engine.comPort().Lost(); }, kWaitMs)) {
            result.failure = "the loss was not noticed";
            break;
        }
        const double cpuBefore = cpuMs();
        idle(static_cast<int>(run.outageMs));
        run.cpuAwayMs = cpuMs() - cpuBefore;

        returned.reset();
        unit = std::make_unique<BeamSim>(options);
        const auto back = Clock::now();
        BeamSim& sim = *unit;
        FirstRecord first([&sim] { return sim.waitForReceived(1, 100); });
        if (waitFor([&] { return returned.has_value(); }, kWaitMs)) {
            run.openMs = msBetween(back, *returned);
        }
        if (auto at = first.wait()) {
            run.recordMs = msBetween(back, *at);
        }
        result.runs.push_back(run);
        std::cerr << "return_bench: rfc2217 run " << i + 1 << " of " << returns << " done\n";
        if (!run.recordMs) {
            result.failure = "no record after a return";
            break;
        }
    }
    // "No external unit": the port closes before the server goes.
    QRadioButton* none = group->button(0);
    QTest::mouseClick(none, Qt::LeftButton, {}, QPoint(8, none->height() / 2));
    return result;
}

// Replaced in one step, as udev does.
void pointLinkAt(const fs::path& link, const std::string& device) {
    const fs::path fresh = link.string() + ".new";
    fs::remove(fresh);
    fs::create_symlink(device, fresh);
    fs::rename(fresh, link);
}

PathResult measureTty(int returns) {
    PathResult result{"tty (pty + stand-in driver), port level", {}, {}};
    char pattern[] = "/tmp/beamlink-return-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        result.failure = "no temporary directory";
        return result;
    }
    const fs::path dir = pattern;
    fs::create_directory(dir / "by-id");
    const fs::path link = dir / "port";
    auto pty = std::make_unique<beamlink::test::PtyPair>();
    pointLinkAt(link, pty->slavePath());

    beamlink::test::FakeModemDriver driver;
    // The unit's CTS: a rise every period, from a thread of its own. It rests while the line
    // is away, so that the CPU time counted then is the port's alone.
    std::mutex ctsMutex;
    std::condition_variable ctsChanged;
    bool ctsStop = false, ctsPaused = false;
    auto pauseCts = [&](bool pause) {
        std::lock_guard lock(ctsMutex);
        ctsPaused = pause;
        ctsChanged.notify_all();
    };
    std::thread cts([&] {
        std::unique_lock lock(ctsMutex);
        auto next = Clock::now();
        while (!ctsStop) {
            if (ctsPaused) {
                ctsChanged.wait(lock, [&] { return ctsStop || !ctsPaused; });
                next = Clock::now();
                continue;
            }
            next += std::chrono::milliseconds(kCtsPeriodMs / 2);
            if (!ctsChanged.wait_until(lock, next, [&] { return ctsStop || ctsPaused; })) {
                driver.toggleCts();
            }
        }
    });
    {
        beamlink::TComPort port([&](const std::string& name) {
            auto device = std::make_unique<beamlink::TtyDevice>(name, driver.ioctl());
            device->setByIdDirectory((dir / "by-id").string());
            return device;
        });
        port.OnCTSChange = [&port](bool on) {
            if (on && !port.Lost()) {
                port.WriteStr(kRecord);
            }
        };
        std::optional<Clock::time_point> returned;
        stampReturns(port, returned);
        port.setPort(link.string());
        try {
            port.Open();
        } catch (const std::exception& e) {
            result.failure = std::string("open: ") + e.what();
        }
        if (result.failure.empty()) {
            beamlink::test::PtyPair& line = *pty;
            FirstRecord first([&line] { return line.readUntil('\r', 100ms); });
            if (!first.wait()) {
                result.failure = "no record before the first outage";
            }
        }

        for (int i = 0; result.failure.empty() && i < returns; ++i) {
            Run run;
            run.outageMs = outageMs(i, returns);
            pty->closeMaster();
            if (!waitFor([&] { return port.Lost(); }, kWaitMs)) {
                result.failure = "the loss was not noticed";
                break;
            }
            pointLinkAt(link, (dir / "absent").string());
            pauseCts(true);
            const double cpuBefore = cpuMs();
            idle(static_cast<int>(run.outageMs));
            run.cpuAwayMs = cpuMs() - cpuBefore;

            returned.reset();
            pauseCts(false);
            pty = std::make_unique<beamlink::test::PtyPair>();
            beamlink::test::PtyPair& line = *pty;
            const auto back = Clock::now();
            pointLinkAt(link, pty->slavePath());
            FirstRecord first([&line] { return line.readUntil('\r', 100ms); });
            if (waitFor([&] { return returned.has_value(); }, kWaitMs)) {
                run.openMs = msBetween(back, *returned);
            }
            if (auto at = first.wait()) {
                run.recordMs = msBetween(back, *at);
            }
            result.runs.push_back(run);
            std::cerr << "return_bench: tty run " << i + 1 << " of " << returns << " done\n";
            if (!run.recordMs) {
                result.failure = "no record after a return";
            }
        }
        port.Close();
    }
    {
        std::lock_guard lock(ctsMutex);
        ctsStop = true;
        ctsChanged.notify_all();
    }
    cts.join();
    fs::remove_all(dir);
    return result;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) {
        return NAN;
    }
    std::sort(v.begin(), v.end());
    auto at = static_cast<std::size_t>(std::ceil(p * static_cast<double>(v.size()))) - 1;
    return v[std::min(at, v.size() - 1)];
}

std::string fixed(std::optional<double> v, int decimals = 0) {
    if (!v || std::isnan(*v)) {
        return "–";
    }
    std::ostringstream s;
    s.setf(std::ios::fixed);
    s.precision(decimals);
    s << *v;
    return s.str();
}

void print(const PathResult& path) {
    std::cout << "\n### " << path.name << "\n\n"
              << "| outage (ms) | to open again (ms) | to first record (ms) | CPU while away (ms) "
                 "|\n|---:|---:|---:|---:|\n";
    std::vector<double> open, record;
    double cpu = 0, away = 0;
    for (const auto& run : path.runs) {
        std::cout << "| " << fixed(run.outageMs) << " | " << fixed(run.openMs, 1) << " | "
                  << fixed(run.recordMs, 1) << " | " << fixed(run.cpuAwayMs, 1) << " |\n";
        if (run.openMs) {
            open.push_back(*run.openMs);
        }
        if (run.recordMs) {
            record.push_back(*run.recordMs);
        }
        cpu += run.cpuAwayMs;
        away += run.outageMs;
    }
    std::cout << "| **p50** | " << fixed(percentile(open, 0.5), 1) << " | "
              << fixed(percentile(record, 0.5), 1) << " | |\n"
              << "| **max** | " << fixed(percentile(open, 1.0), 1) << " | "
              << fixed(percentile(record, 1.0), 1) << " | |\n\n"
              << "CPU while away: " << fixed(cpu, 1) << " ms in " << fixed(away / 1000, 1)
              << " s of outage (" << fixed(away > 0 ? cpu / away * 100 : NAN, 3)
              << " % of one core)\n";
    if (!path.failure.empty()) {
        std::cout << "failed: " << path.failure << '\n';
    }
}

}  // namespace

int main(int argc, char** argv) {
    int returns = 10;
    if (argc > 1) {
        returns = std::atoi(argv[1]);
        if (returns < 1 || returns > 1000) {
            std::cerr << "usage: return_bench [RETURNS]\n";
            return 2;
        }
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);

    std::cout << "Returns per path: " << returns << "; CTS rises every " << kCtsPeriodMs
              << " ms at the unit; times from the port reachable again.\n";
    const PathResult rfc = measureRfc2217(returns);
    print(rfc);
    const PathResult tty = measureTty(returns);
    print(tty);
    return rfc.failure.empty() && tty.failure.empty() ? 0 : 1;
}
