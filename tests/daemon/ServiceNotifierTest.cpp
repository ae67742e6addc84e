// SPDX-License-Identifier: MIT
#include "ServiceNotifier.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "TempDir.h"
#include "UniqueFd.h"

namespace beamlink::daemon {
namespace {

using namespace std::chrono_literals;

// The manager's end: a datagram socket bound to a path or an abstract name, as systemd binds
// $NOTIFY_SOCKET.
class ManagerSocket {
public:
    // A name starting with '@' is abstract: its first byte becomes NUL and the length counts no
    // terminator. A path gets one extra byte for the NUL already present from zero-initialising.
    // For "@ab", the length is offsetof(sun_path) + 3.
    explicit ManagerSocket(const std::string& name) : name_(name) {
        fd_.reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.data(), name.size());
        socklen_t length = offsetof(sockaddr_un, sun_path) + name.size();
        if (name.front() == '@') {
            address.sun_path[0] = '\0';
        } else {
            ++length;
        }
        if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0) {
            ADD_FAILURE() << "cannot bind " << name << ": " << std::strerror(errno);
        }
    }
    const std::string& name() const { return name_; }

    // The next datagram, or "" when none comes within the bound.
    std::string receive() {
        pollfd ready{fd_.get(), POLLIN, 0};
        if (::poll(&ready, 1, 2000) != 1) {
            return "";
        }
        char buffer[4096];
        ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
    }
    // True only when nothing arrives within 100 ms, so any extra message after the expected ones
    // fails the test.
    bool quiet() {
        pollfd ready{fd_.get(), POLLIN, 0};
        return ::poll(&ready, 1, 100) == 0;
    }

private:
    std::string name_;
    posix::UniqueFd fd_;
};

// The pid in the name keeps test processes running at the same time apart, since an abstract name
// has no file to remove.
std::string abstractName() {
    return "@beamlink-notify-test-" + std::to_string(::getpid());
}

// Each message of the protocol, to a path and to an abstract socket, through the environment as
// systemd sets it.
TEST(ServiceNotifierTest, SendsEachMessageAsOneDatagramToPathAndAbstractSockets) {
    testing::TempDir dir;
    for (const std::string& name : {dir.file("notify"), abstractName()}) {
        SCOPED_TRACE(name);
        ManagerSocket manager(name);
        ::setenv("NOTIFY_SOCKET", name.c_str(), 1);
        // fromEnvironment reads NOTIFY_SOCKET when called; unsetting it right after keeps it from
        // reaching other tests.
        ServiceNotifier notifier = ServiceNotifier::fromEnvironment();
        ::unsetenv("NOTIFY_SOCKET");
        ASSERT_TRUE(notifier.configured());

        struct Case {
            std::function<SendResult()> send;
            std::string expected;
        };
        // In a status text, the newline and the tab become spaces, so "two\nlines\tand a tab"
        // arrives as one line.
        const std::vector<Case> cases = {
            {[&] { return notifier.ready(); }, "READY=1"},
            {[&] { return notifier.status("Port ttyUSB0 open; waiting for CTS"); },
             "STATUS=Port ttyUSB0 open; waiting for CTS"},
            {[&] { return notifier.status("two\nlines\tand a tab"); },
             "STATUS=two lines and a tab"},
            {[&] { return notifier.watchdogPing(); }, "WATCHDOG=1"},
            {[&] { return notifier.stopping(); }, "STOPPING=1"},
        };
        for (const auto& c : cases) {
            EXPECT_EQ(c.send(), SendResult::Sent);
            EXPECT_EQ(manager.receive(), c.expected);
        }
        // RELOADING=1 carries a MONOTONIC_USEC that changes with time, so only its prefix and a
        // value above 0 are checked.
        EXPECT_EQ(notifier.reloading(), SendResult::Sent);
        const std::string reloading = manager.receive();
        EXPECT_TRUE(reloading.starts_with("RELOADING=1\nMONOTONIC_USEC=")) << reloading;
        EXPECT_GT(std::strtoull(reloading.c_str() + std::strlen("RELOADING=1\nMONOTONIC_USEC="),
                                nullptr, 10),
                  0ULL);
        EXPECT_TRUE(manager.quiet());
    }
}

TEST(ServiceNotifierTest, WithoutNotifySocketSendsNothingAndFailsNothing) {
    ::unsetenv("NOTIFY_SOCKET");
    ServiceNotifier notifier = ServiceNotifier::fromEnvironment();
    EXPECT_FALSE(notifier.configured());
    EXPECT_EQ(notifier.ready(), SendResult::NotConfigured);
    EXPECT_EQ(notifier.status("anything"), SendResult::NotConfigured);
    EXPECT_EQ(notifier.watchdogPing(), SendResult::NotConfigured);
    // lastError stays 0 when no send was attempted.
    EXPECT_EQ(notifier.lastError(), 0);
}

TEST(ServiceNotifierTest, AFailedSendIsReportedAndNeverBlocks) {
    testing::TempDir dir;
    // Nobody bound there, and names systemd would never give.
    for (const std::string& name :
         {dir.file("gone"), std::string("relative/name"), "/" + std::string(200, 'x')}) {
        SCOPED_TRACE(name);
        // Built directly from the name with no watchdog. Each send fails and records a nonzero
        // error.
        ServiceNotifier notifier(name, std::nullopt);
        EXPECT_EQ(notifier.ready(), SendResult::Failed);
        EXPECT_NE(notifier.lastError(), 0);
    }

    // A manager that reads nothing: its queue fills (net.unix.max_dgram_qlen), and a blocking
    // send would hang here for good.
    ManagerSocket busy(dir.file("busy"));
    ServiceNotifier notifier(busy.name(), std::nullopt);
    int failed = 0;
    // The loop stops at the first failure, and 5000 bounds it. Exactly one failure, with EAGAIN,
    // shows a full queue makes the send return rather than wait.
    for (int i = 0; i < 5000 && failed == 0; ++i) {
        failed += notifier.watchdogPing() == SendResult::Failed;
    }
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(notifier.lastError(), EAGAIN);
}

TEST(ServiceNotifierTest, WatchdogTimeoutFollowsUsecAndPid) {
    const pid_t self = 4242;
    struct Case {
        const char* usec;
        const char* pid;
        std::optional<std::chrono::microseconds> expected;
    };
    // WATCHDOG_USEC alone is enough, but a WATCHDOG_PID, when set, must equal self. Zero, empty,
    // negative, a unit suffix and a value past the integer range all give no timeout.
    const std::vector<Case> cases = {
        {nullptr, nullptr, std::nullopt},
        {"30000000", nullptr, 30s},
        {"30000000", "4242", 30s},
        {"30000000", "4243", std::nullopt},  // meant for another process
        {"30000000", "", std::nullopt},
        {"30000000", "42x", std::nullopt},
        {"0", nullptr, std::nullopt},
        {"", nullptr, std::nullopt},
        {"-5", nullptr, std::nullopt},
        {"30s", nullptr, std::nullopt},
        {"99999999999999999999999", nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.usec ? c.usec : "(unset)") + " / " +
                     (c.pid ? c.pid : "(unset)"));
        EXPECT_EQ(watchdogTimeout(c.usec, c.pid, self), c.expected);
    }

    ::setenv("WATCHDOG_USEC", "30000000", 1);
    ::setenv("WATCHDOG_PID", std::to_string(::getpid()).c_str(), 1);
    // With the real pid in WATCHDOG_PID, the variables are taken up.
    ServiceNotifier notifier = ServiceNotifier::fromEnvironment();
    ::unsetenv("WATCHDOG_USEC");
    ::unsetenv("WATCHDOG_PID");
    EXPECT_EQ(notifier.watchdog(), std::optional(std::chrono::microseconds(30s)));
    // The ping interval is half the timeout: 30 s gives 15 s.
    EXPECT_EQ(notifier.pingInterval(), std::optional(std::chrono::microseconds(15s)));
}

}  // namespace
}  // namespace beamlink::daemon
