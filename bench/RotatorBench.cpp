// SPDX-License-Identifier: MIT
// The rotator port's figures, in one run: the answer latency of `p` and `P` from the real window
// beside Hamlib's `rotctld -m 1` (dummy rotator) asked the same way, one client, one command at a
// time, alternating between the two; and the CTS rise-to-record latency of the window with no
// rotator client and with 200 clients connected, each asking `p` once a second as Gpredict does.
//
// usage: rotator_bench [--commands N] [--rises N] [--clients N] [--rotctld PATH]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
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
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "BeamSim.h"
#include "Main.h"
#include "PositionSources.h"
#include "RadioGroup.h"
#include "StationEngine.h"

namespace {

std::int64_t nowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// Opens one loopback TCP socket to `port` and tries to connect up to 100 times, 50 ms apart (about
// 5 s), so a server that is still starting, such as the rotctld forked just before, can be
// reached; the result is the connected descriptor or -1.
int connectTo(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // TCP_NODELAY sends each short command at once rather than holding it back to join a later
    // write.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // With this 5 s receive timeout, a stalled answer makes recv in roundTrip fail, so the sample
    // becomes -1 instead of hanging the run.
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    for (int tries = 0; tries < 100; ++tries) {
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            return fd;
        }
        usleep(50000);
    }
    ::close(fd);
    return -1;
}

// Sends one command and reads until `lines` line ends; the time taken in microseconds, or -1.
double roundTrip(int fd, const std::string& command, int lines) {
    // The clock starts before send, so each sample covers the send and every recv until the last
    // expected line end.
    const std::int64_t t0 = nowNs();
    if (::send(fd, command.data(), command.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(command.size())) {
        return -1;
    }
    int seen = 0;
    char buffer[512];
    while (seen < lines) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return -1;
        }
        // Counts line ends across however many chunks the answer arrives in; the loop stops once
        // at least `lines` have been seen.
        seen += static_cast<int>(std::count(buffer, buffer + n, '\n'));
    }
    return static_cast<double>(nowNs() - t0) / 1000.0;
}

// Percentiles and maximum in the caller's unit; `count` is the number of samples left after
// failures are dropped.
struct Figures {
    double p50 = 0;
    double p99 = 0;
    double max = 0;
    std::size_t count = 0;
};

Figures figures(std::vector<double> samples) {
    Figures f;
    // Failed samples (-1) are removed first, or they would sort to the front and pull p50 down; if
    // every sample failed, all figures stay zero.
    samples.erase(std::remove(samples.begin(), samples.end(), -1.0), samples.end());
    if (samples.empty()) {
        return f;
    }
    std::sort(samples.begin(), samples.end());
    f.count = samples.size();
    f.p50 = samples[samples.size() / 2];
    // With 2000 samples this is index min(1999, 1980) = 1980; with 50 samples it is index 49, the
    // maximum; with one sample, index 0.
    f.p99 = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
    f.max = samples.back();
    return f;
}

void row(const char* what, const Figures& f, const char* unit) {
    // Prints one Markdown table row under the header printed in main.
    std::printf("| %s | %.3f / %.3f / %.3f %s | %zu |\n", what, f.p50, f.p99, f.max, unit, f.count);
}

// Clients that ask `p` once a second each, spread over the second, until told to stop.
void pollingClients(quint16 port, int count, std::atomic<bool>& stop, std::atomic<int>& ready) {
    // Clients that fail to connect are left out, and `ready` reports how many did; main waits for
    // it to change from -1.
    std::vector<int> fds;
    for (int i = 0; i < count; ++i) {
        const int fd = connectTo(port);
        if (fd >= 0) {
            fds.push_back(fd);
        }
    }
    ready = static_cast<int>(fds.size());
    std::size_t next = 0;
    // For 200 clients, step = 5,000,000 ns, so one `p` goes out every 5 ms, round robin, and each
    // client asks once a second; the max with 1 avoids dividing by zero.
    const std::int64_t step = 1'000'000'000 / std::max<std::int64_t>(1, count);
    std::int64_t due = nowNs();
    char buffer[4096];
    while (!stop && !fds.empty()) {
        if (nowNs() >= due) {
            ::send(fds[next], "p\n", 2, MSG_NOSIGNAL | MSG_DONTWAIT);
            next = (next + 1) % fds.size();
            due += step;
        }
        std::vector<pollfd> polls;
        for (const int fd : fds) {
            polls.push_back({fd, POLLIN, 0});
        }
        ::poll(polls.data(), polls.size(), 1);
        for (const pollfd& p : polls) {
            if ((p.revents & POLLIN) != 0) {
                (void)::recv(p.fd, buffer, sizeof buffer, MSG_DONTWAIT);
            }
        }
    }
    for (const int fd : fds) {
        ::close(fd);
    }
}

// Each rise drops CTS, waits 10 ms, discards what has arrived, then times from raising CTS to 16
// received bytes, with a 2 s limit; a miss is stored as -1, which figures drops.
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

}  // namespace

int main(int argc, char** argv) {
    int commands = 2000;
    int rises = 1000;
    int clients = 200;
    std::string rotctld = "/usr/bin/rotctld";
    // Options are read as name and value pairs; unknown names and a trailing lone argument are
    // ignored, and atoi turns a value that is not a number into 0.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--commands") {
            commands = std::atoi(argv[i + 1]);
        } else if (name == "--rises") {
            rises = std::atoi(argv[i + 1]);
        } else if (name == "--clients") {
            clients = std::atoi(argv[i + 1]);
        } else if (name == "--rotctld") {
            rotctld = argv[i + 1];
        }
    }
    // Must be set before QApplication is built, so the window can run with no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    beamlink::sim::BeamSim sim;
    beamlink::StationEngine engine;
    beamlink::TForm1 form{engine};
    // The engine takes ownership of the source, and the reference keeps its port reachable
    // afterwards.
    auto owned = std::make_unique<beamlink::RotatorSource>();
    beamlink::RotatorSource& source = *owned;
    QString error;
    // Port 0 lets the system choose a free port, which source.port() then reports.
    if (!source.listen(QHostAddress::LocalHost, 0, error)) {
        std::fprintf(stderr, "rotator_bench: %s\n", error.toStdString().c_str());
        return 1;
    }
    engine.setPositionSource(std::move(owned));
    engine.comPort().setPort(sim.url());
    form.show();
    form.activateWindow();
    (void)QTest::qWaitForWindowActive(&form);
    form.findChild<beamlink::TRadioGroup*>(QStringLiteral("RadioGroup1"))->setItemIndex(1);
    // Waits for the window to connect to the simulated unit before anything is measured.
    if (!sim.waitForClient(10000)) {
        std::fprintf(stderr, "rotator_bench: the window did not connect\n");
        return 1;
    }

    // Hamlib's dummy rotator on a port of its own.
    const quint16 port = static_cast<quint16>(source.port() + 1);
    const pid_t reference = fork();
    if (reference == 0) {
        const std::string portText = std::to_string(port);
        execl(rotctld.c_str(), "rotctld", "-m", "1", "-T", "127.0.0.1", "-t", portText.c_str(),
              static_cast<char*>(nullptr));
        // Reached only if exec fails; connectTo(port) then gives up and the run ends with status
        // 1.
        _exit(127);
    }

    int status = 0;
    // The measuring runs on its own thread because the main thread has to stay in app.exec() for
    // the window to answer clients and read the unit.
    std::thread measure([&] {
        // A report to answer `p` with, fresh for the whole run of commands.
        sim.sendText("A 100.0 10.0 0\r");
        usleep(200000);
        const int ours = connectTo(source.port());
        const int theirs = connectTo(port);
        if (ours < 0 || theirs < 0) {
            std::fprintf(stderr, "rotator_bench: cannot connect\n");
            status = 1;
        } else {
            std::vector<double> getOurs, getTheirs, setOurs, setTheirs;
            // The two servers are asked in turn, command by command, so that load on the machine
            // falls on both alike.
            for (int i = 0; i < commands; ++i) {
                getOurs.push_back(roundTrip(ours, "p\n", 2));
                getTheirs.push_back(roundTrip(theirs, "p\n", 2));
                setOurs.push_back(roundTrip(ours, "P 100.5 10.25\n", 1));
                setTheirs.push_back(roundTrip(theirs, "P 100.5 10.25\n", 1));
            }
            std::printf("| figure | p50 / p99 / max | samples |\n|---|---|---|\n");
            row("`p`, beamlink window", figures(getOurs), "µs");
            row("`p`, rotctld -m 1", figures(getTheirs), "µs");
            row("`P`, beamlink window", figures(setOurs), "µs");
            row("`P`, rotctld -m 1", figures(setTheirs), "µs");
            ::close(ours);
            ::close(theirs);

            row("CTS rise to record, no rotator client", figures(ctsRises(sim, rises)), "ms");
            std::atomic<bool> stop{false};
            std::atomic<int> ready{-1};
            std::thread load([&] { pollingClients(source.port(), clients, stop, ready); });
            // Spins until pollingClients has tried every connection, then allows a second so that
            // every client has started asking.
            while (ready < 0) {
                usleep(10000);
            }
            sleep(1);
            const std::string label = "CTS rise to record, " + std::to_string(ready.load()) +
                                      " rotator clients asking `p` once a second";
            row(label.c_str(), figures(ctsRises(sim, rises)), "ms");
            stop = true;
            load.join();
        }
        // Queued onto the main thread, since quit is called from this thread.
        QMetaObject::invokeMethod(
            qApp, [] { qApp->quit(); }, Qt::QueuedConnection);
    });
    app.exec();
    measure.join();
    // Once measuring is done, rotctld is terminated and reaped before the exit status is returned.
    kill(reference, SIGTERM);
    waitpid(reference, nullptr, 0);
    return status;
}
