// SPDX-License-Identifier: MIT
// A station left running: the real window sends data to the simulated unit at 50 CTS rises a
// second over RFC 2217, with the exchange log on a small tmpfs of its own, while the things that
// happen in weeks happen in an hour:
//   - logrotate (the real one, its own config and state) every 5 minutes, by renaming and by
//     copytruncate in turn;
//   - SIGHUP every minute, raised for real through the program's own handlers;
//   - the line lost and back every 10 minutes (the unit's server gone for 10 s);
//   - 50 rotator clients connecting, asking and leaving all the time;
//   - the log's disk filled once (40% into the run) and freed 30 s later.
// At the end: resident memory and open descriptors at the start and the end, and whether every
// record the unit took has its line in the logs or is counted in a gap line, and no line is
// torn.
//
// Needs root for the tmpfs (a private mount namespace, so nothing stays mounted) and logrotate.
// usage: soak_bench [SECONDS]   (default 3600)

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QProcess>
#include <QRadioButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "BeamSim.h"
#include "Main.h"
#include "RadioGroup.h"
#include "SignalActions.h"
#include "StationControl.h"
#include "StationEngine.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using beamlink::sim::BeamSim;
using beamlink::sim::BeamSimOptions;

constexpr int kSendDataIndex = 1;
constexpr int kCtsPeriodMs = 20;  // 50 rises a second
constexpr auto kSignalEvery = 60s;
constexpr auto kRotateEvery = 300s;
constexpr auto kLineLostEvery = 600s;
constexpr auto kLineLostFor = 10s;
constexpr auto kDiskFullFor = 30s;
constexpr int kRotatorClients = 50;
constexpr std::size_t kTmpfsBytes = 128u << 20;

struct Usage {
    long rssKb = 0;
    long fds = 0;
};

Usage usage() {
    Usage u;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) {
            u.rssKb = std::atol(line.c_str() + 6);
        }
    }
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        ++u.fds;
    }
    return u;
}

void spin(std::chrono::milliseconds ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// A fresh tmpfs on `folder`, seen by this process only.
std::string mountPrivateTmpfs(const fs::path& folder) {
    if (::unshare(CLONE_NEWNS) != 0) {
        return std::string("unshare: ") + std::strerror(errno);
    }
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return std::string("mount --make-rprivate /: ") + std::strerror(errno);
    }
    // Not world-writable: logrotate skips a log in such a folder.
    const std::string options = "size=" + std::to_string(kTmpfsBytes) + ",mode=0700";
    if (::mount("soak", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        return std::string("mount tmpfs: ") + std::strerror(errno);
    }
    return {};
}

void fillDisk(const fs::path& filler) {
    std::FILE* f = std::fopen(filler.c_str(), "wb");
    if (f == nullptr) {
        return;
    }
    std::setvbuf(f, nullptr, _IONBF, 0);
    const std::string block(1 << 16, 'x');
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size()) {
    }
    while (std::fwrite("x", 1, 1, f) == 1) {
    }
    std::fclose(f);
}

struct LogCount {
    std::size_t files = 0;
    std::size_t sent = 0;
    std::size_t reports = 0;
    std::size_t gapLines = 0;
    std::size_t notLogged = 0;
    std::size_t torn = 0;
};

LogCount countLogs(const fs::path& folder) {
    static const std::regex whole(
        R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z,(sent,\d+ \d+ \d+ \d+|report,[ -~]*|gap,(\d+) lines not logged)$)");
    LogCount c;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (!entry.path().filename().string().starts_with("exchange.csv")) {
            continue;
        }
        ++c.files;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        if (!text.empty() && text.back() != '\n') {
            ++c.torn;
        }
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) {
                end = text.size();
            }
            const std::string line = text.substr(start, end - start);
            start = end + 1;
            std::smatch m;
            if (!std::regex_match(line, m, whole)) {
                ++c.torn;
                if (c.torn < 5) {
                    std::cerr << "soak_bench: torn line in " << entry.path() << ": " << line
                              << "\n";
                }
            } else if (line.find(",sent,") != std::string::npos) {
                ++c.sent;
            } else if (line.find(",report,") != std::string::npos) {
                ++c.reports;
            } else {
                ++c.gapLines;
                c.notLogged += std::stoul(m[2].str());
            }
        }
    }
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    long seconds = 3600;
    if (argc > 1) {
        seconds = std::atol(argv[1]);
        if (seconds < 60) {
            std::cerr << "usage: soak_bench [SECONDS]   (at least 60)\n";
            return 2;
        }
    }
    const auto duration = std::chrono::seconds(seconds);
    char pattern[] = "/tmp/beamlink-soak-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        return 1;
    }
    const fs::path top = pattern;
    const fs::path logs = top / "logs";
    fs::create_directories(logs);
    // Before any thread: the threads started later share the namespace.
    if (const std::string why = mountPrivateTmpfs(logs); !why.empty()) {
        std::cerr << "soak_bench: no tmpfs of its own for the log (" << why << "); run as root\n";
        return 1;
    }
    const fs::path log = logs / "exchange.csv";
    const fs::path filler = logs / "filler";
    const fs::path state = top / "logrotate.state";
    const auto writeConfig = [&](const char* name, const char* mode) {
        std::ofstream(top / name) << log.string() << " {\n    rotate 1000\n    missingok\n"
                                  << mode << "}\n";
        return (top / name).string();
    };
    const std::string renameConf = writeConfig("rename.conf", "");
    const std::string copyConf = writeConfig("copy.conf", "    copytruncate\n");

    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);

    BeamSimOptions options;
    options.ctsPeriodMs = kCtsPeriodMs;
    options.reportBeforeRise = true;
    auto unit = std::make_unique<BeamSim>(options);
    options.port = unit->port();
    std::size_t seen = 0;
    const auto takeSeen = [&] {
        if (unit) {
            seen += unit->takeRecords().size();
            // The simulator keeps what it received for the tests (up to 1 MiB): emptied here so
            // the resident memory measured is the window's.
            (void)unit->takeReceived();
        }
    };

    quint16 rotatorPort = 0;  // a free one
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        rotatorPort = probe.serverPort();
    }

    beamlink::StationEngine engine;

    beamlink::TForm1 form{engine};
    beamlink::StationControl& station = form.station();
    station.setConfigPath((top / "beamlink.conf").string());
    beamlink::CommandLineOptions settings;
    settings.log = log.string();
    settings.rotctld = beamlink::RotctldAddress{"127.0.0.1", rotatorPort};
    if (const std::string error = station.apply(settings); !error.empty()) {
        std::cerr << "soak_bench: " << error << "\n";
        return 1;
    }
    // SIGHUP as the program answers it; SIGTERM and SIGINT end the soak early, with its figures.
    bool stopRequested = false;
    const auto stop = [&stopRequested] { stopRequested = true; };
    beamlink::SignalActions signalActions(
        {{SIGHUP, [&station] { station.reopenLog(); }}, {SIGTERM, stop}, {SIGINT, stop}});
    engine.comPort().setPort(unit->url());
    form.show();
    form.activateWindow();
    if (!QTest::qWaitForWindowActive(&form)) {
        std::cerr << "soak_bench: the window was not activated\n";
        return 1;
    }
    auto* group = form.findChild<beamlink::TRadioGroup*>(QStringLiteral("RadioGroup1"));
    QRadioButton* button = group->button(kSendDataIndex);
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
    if (!unit->waitForClient(10000)) {
        std::cerr << "soak_bench: the window did not connect\n";
        return 1;
    }

    // Rotator clients: one leaves and comes back every 100 ms, asking for the position.
    std::array<std::unique_ptr<QTcpSocket>, kRotatorClients> clients;
    std::size_t rotatorAnswers = 0;
    std::size_t nextClient = 0;
    QTimer churn;
    QObject::connect(&churn, &QTimer::timeout, [&] {
        auto& client = clients[nextClient++ % clients.size()];
        if (client) {
            rotatorAnswers += client->readAll().count('\n') > 0 ? 1 : 0;
            client->abort();
        }
        client = std::make_unique<QTcpSocket>();
        client->connectToHost(QHostAddress::LocalHost, rotatorPort);
        client->write("p\n");
    });
    churn.start(100);

    const auto start = Clock::now();
    const auto elapsed = [&] { return Clock::now() - start; };
    spin(10s);
    const Usage first = usage();
    std::cout << "soak_bench: start (after 10 s): RSS " << first.rssKb << " kB, " << first.fds
              << " descriptors\n"
              << std::flush;

    auto nextSignal = start + kSignalEvery;
    auto nextRotate = start + kRotateEvery;
    auto nextLoss = start + kLineLostEvery;
    const auto fillAt = start + duration * 2 / 5;
    std::optional<Clock::time_point> lineBackAt;
    auto diskFreeAt = Clock::time_point::max();  // while the disk is full
    bool filled = false;
    bool copyNext = false;
    int signals = 0;
    int rotations = 0;
    int rotateFailures = 0;
    int losses = 0;
    std::vector<std::unique_ptr<QProcess>> rotators;
    auto nextReport = start + 60s;
    while (elapsed() < duration && !stopRequested) {
        spin(100ms);
        takeSeen();
        const auto now = Clock::now();
        if (now >= nextSignal) {
            ::raise(SIGHUP);
            ++signals;
            nextSignal += kSignalEvery;
        }
        if (now >= nextRotate) {
            // Asynchronous, as cron runs it: the window's thread goes on answering meanwhile.
            auto p = std::make_unique<QProcess>();
            QObject::connect(
                p.get(), &QProcess::finished, [&rotateFailures, raw = p.get()](int code) {
                    if (code != 0) {
                        ++rotateFailures;
                        std::cerr << "soak_bench: logrotate: " << raw->readAll().toStdString()
                                  << "\n";
                    }
                });
            p->setProcessChannelMode(QProcess::MergedChannels);
            p->start(QStringLiteral("logrotate"),
                     {QStringLiteral("-f"), QStringLiteral("-s"), QString::fromStdString(state),
                      QString::fromStdString(copyNext ? copyConf : renameConf)});
            rotators.push_back(std::move(p));
            copyNext = !copyNext;
            ++rotations;
            nextRotate += kRotateEvery;
        }
        if (!lineBackAt && now >= nextLoss) {
            takeSeen();
            unit.reset();
            lineBackAt = now + kLineLostFor;
            ++losses;
            nextLoss += kLineLostEvery;
        } else if (lineBackAt && now >= *lineBackAt) {
            unit = std::make_unique<BeamSim>(options);
            lineBackAt.reset();
        }
        if (!filled && now >= fillAt) {
            fillDisk(filler);
            filled = true;
            diskFreeAt = now + kDiskFullFor;
        } else if (now >= diskFreeAt) {
            fs::remove(filler);
            diskFreeAt = Clock::time_point::max();
        }
        if (now >= nextReport) {
            const Usage u = usage();
            std::cout << "soak_bench: "
                      << std::chrono::duration_cast<std::chrono::seconds>(elapsed()).count()
                      << " s: RSS " << u.rssKb << " kB, " << u.fds << " descriptors, " << seen
                      << " records at the unit\n"
                      << std::flush;
            nextReport += 60s;
        }
    }
    if (lineBackAt) {
        unit = std::make_unique<BeamSim>(options);
        unit->waitForClient(15000);
        spin(2s);
    }
    for (auto& p : rotators) {
        p->waitForFinished(30000);
    }
    // As at the start: the line up, the clients coming and going.
    const Usage last = usage();
    churn.stop();
    for (auto& client : clients) {
        if (client) {
            client->abort();
        }
    }
    spin(2s);
    takeSeen();
    // "No external unit": the port closes; the last lines reach the file.
    QRadioButton* none = group->button(0);
    QTest::mouseClick(none, Qt::LeftButton, {}, QPoint(8, none->height() / 2));
    spin(1s);
    takeSeen();
    station.apply({});  // the log's thread ends, with everything written
    const LogCount c = countLogs(logs);

    const double minutes = std::chrono::duration<double>(elapsed()).count() / 60.0;
    std::printf("\nsoak_bench: %.1f minutes at %d rises/s\n", minutes, 1000 / kCtsPeriodMs);
    std::printf(
        "  SIGHUP %d, logrotate %d (rename and copytruncate in turn, %d failed), line lost %d x"
        " %lld s, disk full once for %lld s, %d rotator clients, %zu rotator answers\n",
        signals, rotations, rotateFailures, losses,
        static_cast<long long>(std::chrono::seconds(kLineLostFor).count()),
        static_cast<long long>(std::chrono::seconds(kDiskFullFor).count()), kRotatorClients,
        rotatorAnswers);
    std::printf("  RSS start %ld kB, end %ld kB; descriptors start %ld, end %ld\n", first.rssKb,
                last.rssKb, first.fds, last.fds);
    std::printf(
        "  records at the unit %zu; log files %zu: sent lines %zu, report lines %zu, gap "
        "lines %zu counting %zu lines not logged; torn lines %zu\n",
        seen, c.files, c.sent, c.reports, c.gapLines, c.notLogged, c.torn);
    const bool accounted = c.sent + c.notLogged >= seen;
    std::printf(
        "  every record at the unit logged or counted: %s (sent + not logged - seen = "
        "%lld)\n",
        accounted ? "yes" : "NO",
        static_cast<long long>(c.sent + c.notLogged) - static_cast<long long>(seen));
    ::umount2(logs.c_str(), MNT_DETACH);
    std::error_code ignored;
    fs::remove_all(top, ignored);
    return accounted && c.torn == 0 && rotateFailures == 0 ? 0 : 1;
}
