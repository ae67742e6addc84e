// SPDX-License-Identifier: MIT
// The rotator port on a socket systemd passes (LISTEN_FDS), through the real
// systemd-socket-activate: a rotator client connecting there starts beamlinkd and is served,
// also after a reload.
#include <gtest/gtest.h>
#include <poll.h>

#include "ServiceProcess.h"

namespace beamlink::testing {
namespace {

using namespace std::chrono_literals;

// Connects once something listens on the port (bounded).
posix::UniqueFd connectWhenListening(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    for (int attempt = 0; attempt < 100; ++attempt) {
        posix::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            return fd;
        }
        std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "nothing listens on 127.0.0.1:" << port;
    return {};
}

// Sends one command line and reads until the answer has `lines` lines (bounded).
std::string ask(int fd, const std::string& command, int lines) {
    const std::string line = command + "\n";
    if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
        return "(send failed)";
    }
    std::string answer;
    const auto end = Clock::now() + 5s;
    while (std::count(answer.begin(), answer.end(), '\n') < lines && Clock::now() < end) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 100) != 1) {
            continue;
        }
        char buffer[256];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;
        }
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    return answer;
}

TEST(ServiceActivation, ARotatorClientIsServedOnThePassedSocket) {
    TempDir dir;
    auto unit = steppedUnit();
    const int rotator = freeLoopbackPort();
    // No rotctld= in the file: the passed socket makes the rotator port the source.
    const std::string config = writeConfig(dir, "port=" + unit->url() + "\nmode=data\n");
    ServiceProcess service(dir, {.args = {"--config", config},
                                 .env = {},
                                 .program = {"/usr/bin/systemd-socket-activate", "-l",
                                             "127.0.0.1:" + std::to_string(rotator), BEAMLINKD_EXE},
                                 .journalStream = false});
    // The first client starts the service, which takes it from the socket's queue.
    const posix::UniqueFd client = connectWhenListening(rotator);
    ASSERT_TRUE(client.valid());
    ASSERT_TRUE(unit->waitForClient(10000)) << service.err();
    // The unit's report is what `p` answers; RPRT -5 before any.
    ASSERT_FALSE(riseAndTake(*unit).empty()) << service.err();
    const std::string position = ask(client.get(), "p", 2);
    EXPECT_EQ(position.find("RPRT"), std::string::npos) << position;
    EXPECT_EQ(std::count(position.begin(), position.end(), '\n'), 2) << position;

    EXPECT_EQ(ask(client.get(), "P 100 20", 1), "RPRT 0\n");
    // The next record carries the client's position.
    const auto records = riseAndTake(*unit);
    ASSERT_FALSE(records.empty()) << service.err();
    EXPECT_EQ(records.back().f2, 10000u);
    EXPECT_EQ(records.back().f3, 2000u);
    // Nothing passed was left unused.
    EXPECT_EQ(service.err().find("not used"), std::string::npos) << service.err();

    // A reload (logrotate's, every night) keeps the passed socket serving, for the client
    // there and for the next.
    service.signal(SIGHUP);
    ASSERT_TRUE(service.saidOnErr("reloaded", 3s)) << service.err();
    EXPECT_EQ(ask(client.get(), "P 120 30", 1), "RPRT 0\n");
    const posix::UniqueFd next = connectWhenListening(rotator);
    ASSERT_TRUE(next.valid());
    EXPECT_EQ(ask(next.get(), "P 140 40", 1), "RPRT 0\n");
    const auto afterReload = riseAndTake(*unit);
    ASSERT_FALSE(afterReload.empty()) << service.err();
    EXPECT_EQ(afterReload.back().f2, 14000u);
    EXPECT_EQ(afterReload.back().f3, 4000u);

    service.signal(SIGTERM);
    const auto end = service.waitEnd(3s);
    ASSERT_TRUE(end);
    EXPECT_TRUE(WIFEXITED(*end) && WEXITSTATUS(*end) == 0) << service.err();
}

TEST(ServiceActivation, APassedSocketThatAnotherSourceLeavesUnusedIsSaid) {
    TempDir dir;
    auto unit = steppedUnit();
    const int rotator = freeLoopbackPort();
    const std::string config =
        writeConfig(dir, "port=" + unit->url() + "\nmode=data\nstation=52,5\n");
    ServiceProcess service(dir, {.args = {"--config", config},
                                 .env = {},
                                 .program = {"/usr/bin/systemd-socket-activate", "-l",
                                             "127.0.0.1:" + std::to_string(rotator), BEAMLINKD_EXE},
                                 .journalStream = false});
    const posix::UniqueFd client = connectWhenListening(rotator);
    ASSERT_TRUE(client.valid());
    EXPECT_TRUE(service.saidOnErr("rotator socket passed by the service manager is not used", 5s))
        << service.err();
    EXPECT_TRUE(unit->waitForClient(5000)) << service.err();
}

}  // namespace
}  // namespace beamlink::testing
