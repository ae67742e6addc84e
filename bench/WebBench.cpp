// SPDX-License-Identifier: MIT
// The web port's cost to the exchange, in one run: the CTS rise-to-record latency of the real
// window with its web port and no event-stream client, then with 20 clients reading the event
// stream (each rise changes the status, so each gets an event per rise and per record); and the
// process's wake-ups a second with one stream open and nothing changing.
//
// usage: web_bench [--rises N] [--clients N] [--quiet-seconds S]

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QMetaObject>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "BeamSim.h"
#include "Main.h"
#include "RadioGroup.h"
#include "StationEngine.h"
#include "StationWeb.h"

namespace {

// Reads CLOCK_MONOTONIC, so wall-clock changes don't skew the timings. Seconds are widened to 64
// bits before multiplying by 1e9, which keeps the product from overflowing.
std::int64_t nowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// Opens one event-stream client on loopback. It sends the GET for /api/events and returns the
// socket without reading the reply, so the reader thread takes every byte. It returns -1 when
// connect fails.
int openStream(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    const std::string request =
        "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    return fd;
}

// Reads every stream until `stop`; counts the bytes.
void readStreams(quint16 port, int clients, std::atomic<bool>& stop, std::atomic<int>& ready,
                 std::atomic<std::uint64_t>& bytes) {
    std::vector<pollfd> fds;
    for (int i = 0; i < clients; ++i) {
        if (const int fd = openStream(port); fd >= 0) {
            fds.push_back({fd, POLLIN, 0});
        }
    }
    // Set only after every connect has been tried, so it tells main how many streams actually
    // opened. Main waits while it is still -1.
    ready = static_cast<int>(fds.size());
    char buffer[65536];
    while (!stop) {
        // The 100 ms timeout lets `stop` be seen within about a tenth of a second even when no
        // events come. Timeouts and poll errors just go round again.
        if (::poll(fds.data(), fds.size(), 100) <= 0) {
            continue;
        }
        for (pollfd& p : fds) {
            if (p.revents & POLLIN) {
                const ssize_t n = ::recv(p.fd, buffer, sizeof buffer, 0);
                // A recv of 0 or -1 adds nothing to the count.
                bytes += n > 0 ? static_cast<std::uint64_t>(n) : 0;
            }
        }
    }
    for (const pollfd& p : fds) {
        ::close(p.fd);
    }
}

// For each rise, CTS is dropped and 10 ms pass, earlier bytes are thrown away, then the time runs
// from raising CTS until 16 bytes arrive. A rise that gets fewer than 16 bytes within 2000 ms is
// stored as -1. With the sleeps alone, 1000 rises take at least 20 s.
std::vector<double> ctsRises(beamlink::sim::BeamSim& sim, int rises) {
    std::vector<double> ms;
    for (int i = 0; i < rises; ++i) {
        sim.setCts(false);
        usleep(10000);
        (void)sim.takeReceived();
        const std::int64_t t0 = nowNs();
        sim.setCts(true);
        const std::string got = sim.waitForReceived(16, 2000);
        ms.push_back(got.size() >= 16 ? static_cast<double>(nowNs() - t0) / 1e6 : -1.0);
        usleep(10000);
    }
    return ms;
}

// Context switches of every thread of this process: each is a wake-up or a preemption.
std::uint64_t switches() {
    std::uint64_t total = 0;
    // Sums the voluntary and nonvoluntary counts from the status file of each thread under
    // /proc/self/task.
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(dir)) {
            // Skips the "." and ".." entries.
            if (entry->d_name[0] == '.') {
                continue;
            }
            std::ifstream status(std::string("/proc/self/task/") + entry->d_name + "/status");
            std::string line;
            while (std::getline(status, line)) {
                if (line.starts_with("voluntary_ctxt_switches:") ||
                    line.starts_with("nonvoluntary_ctxt_switches:")) {
                    // strtoull skips the blanks after the colon.
                    total += std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
                }
            }
        }
        ::closedir(dir);
    }
    return total;
}

// The -1 misses are counted and then removed, so they take no part in the percentiles.
void row(const char* label, std::vector<double> v) {
    const auto missed = std::count(v.begin(), v.end(), -1.0);
    v.erase(std::remove(v.begin(), v.end(), -1.0), v.end());
    std::sort(v.begin(), v.end());
    if (v.empty()) {
        std::printf("| %s | none answered | %ld missed |\n", label, static_cast<long>(missed));
        return;
    }
    // Picks the nearest rank. With 1000 values, at(0.5) takes index 500 and at(0.99) takes index
    // 989; std::min keeps the index inside the vector.
    const auto at = [&](double q) {
        return v[std::min(v.size() - 1, static_cast<std::size_t>(q * (v.size() - 1) + 0.5))];
    };
    std::printf("| %s | %.3f / %.3f / %.3f ms | %zu (%ld missed) |\n", label, at(0.5), at(0.99),
                v.back(), v.size(), static_cast<long>(missed));
}

}  // namespace

int main(int argc, char** argv) {
    int rises = 1000;
    int clients = 20;
    int quietSeconds = 20;
    // Arguments are read as name/value pairs. Unknown names and an odd last argument are skipped,
    // and atoi gives 0 for text that isn't a number.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--rises") {
            rises = std::atoi(argv[i + 1]);
        } else if (name == "--clients") {
            clients = std::atoi(argv[i + 1]);
        } else if (name == "--quiet-seconds") {
            quietSeconds = std::atoi(argv[i + 1]);
        }
    }
    // Must be set before QApplication is built, so the window runs without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    beamlink::sim::BeamSim sim;
    beamlink::StationEngine engine;
    beamlink::TForm1 form{engine};
    beamlink::StationWeb web(engine);
    beamlink::web::WebServerConfig config;
    if (const auto error = web.start(config)) {
        std::fprintf(stderr, "web_bench: %s\n", error->c_str());
        return 1;
    }
    const quint16 port = web.server()->port();
    // The window is pointed at the simulator. Selecting item 1 is what the "did not connect" check
    // below waits on.
    engine.comPort().setPort(sim.url());
    form.show();
    form.activateWindow();
    (void)QTest::qWaitForWindowActive(&form);
    auto* group = form.findChild<beamlink::TRadioGroup*>(QStringLiteral("RadioGroup1"));
    group->setItemIndex(1);
    if (!sim.waitForClient(10000)) {
        std::fprintf(stderr, "web_bench: the window did not connect\n");
        return 1;
    }

    // The measuring runs off the main thread, because app.exec must keep the event loop turning
    // for the window and the web server.
    std::thread measure([&] {
        std::printf("| figure | p50 / p99 / max | rises |\n|---|---|---|\n");
        row("CTS rise to record, no event-stream client", ctsRises(sim, rises));
        std::atomic<bool> stop{false};
        std::atomic<int> ready{-1};
        std::atomic<std::uint64_t> bytes{0};
        std::thread load([&] { readStreams(port, clients, stop, ready, bytes); });
        // Waits for the reader thread to finish opening its streams.
        while (ready < 0) {
            usleep(10000);
        }
        // Gives the new streams a second before timing starts.
        sleep(1);
        const std::string label =
            "CTS rise to record, " + std::to_string(ready.load()) + " event-stream clients reading";
        row(label.c_str(), ctsRises(sim, rises));
        stop = true;
        load.join();
        std::printf("\nthe streams took %llu bytes\n", static_cast<unsigned long long>(bytes));

        // Nothing changing: "No external unit", the port closed, one stream open.
        QMetaObject::invokeMethod(
            qApp, [&] { group->setItemIndex(0); }, Qt::BlockingQueuedConnection);
        // The switch to item 0 ran on the GUI thread while this thread blocked on it. The two
        // seconds let the close settle before counting.
        sleep(2);
        const int stream = openStream(port);
        sleep(1);
        // Counts every thread of the process, this one included, so its own sleep adds a switch or
        // so.
        const std::uint64_t before = switches();
        sleep(static_cast<unsigned>(quietSeconds));
        const std::uint64_t after = switches();
        ::close(stream);
        // For example, 200 switches over 20 s prints 10.00.
        std::printf(
            "wake-ups a second, one stream open, nothing changing (%d s, this process "
            "with the window): %.2f\n",
            quietSeconds, static_cast<double>(after - before) / quietSeconds);
        // Queued to the GUI thread, so exec returns and main can join.
        QMetaObject::invokeMethod(
            qApp, [] { qApp->quit(); }, Qt::QueuedConnection);
    });
    app.exec();
    measure.join();
    return 0;
}
