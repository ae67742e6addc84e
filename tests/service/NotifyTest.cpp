// SPDX-License-Identifier: MIT
// What beamlinkd tells systemd, read from a NOTIFY_SOCKET the test owns: READY once the first
// opening was tried, STATUS following the status line, WATCHDOG at half the timeout asked for,
// RELOADING then READY around SIGHUP, STOPPING at SIGTERM.
#include <gtest/gtest.h>

#include <algorithm>

#include "ServiceProcess.h"

namespace beamlink::testing {
namespace {

using namespace std::chrono_literals;

TEST(ServiceNotify, ReadyComesOnceTheOpeningWasTriedAndStatusFollowsTheLine) {
    TempDir dir;
    NotifyListener notify(dir);
    auto unit = steppedUnit();
    const std::string config = writeConfig(dir, "port=" + unit->url() + "\nmode=data\n");
    ServiceProcess service(dir, {{"--config", config}, {notify.env()}});

    ASSERT_TRUE(notify.waitFor("READY=1", 5s)) << service.err();
    // The opening was tried before READY: the unit already has its client.
    EXPECT_TRUE(unit->clientConnected());
    const auto statusBefore =
        std::find_if(notify.received().rbegin(), notify.received().rend(),
                     [](const std::string& m) { return m.starts_with("STATUS="); });
    ASSERT_NE(statusBefore, notify.received().rend()) << "no STATUS= before READY=1";
    EXPECT_NE(statusBefore->find(unit->url()), std::string::npos) << *statusBefore;
    const std::string first = *statusBefore;

    // Records flow: the status line, and with it STATUS=, says so.
    ASSERT_FALSE(riseAndTake(*unit).empty());
    const auto later = notify.waitFor("STATUS=", 3s);
    ASSERT_TRUE(later);
    EXPECT_NE(*later, first);
    EXPECT_NE(later->find("record"), std::string::npos) << *later;
    // One line each: systemctl status shows it as one.
    for (const std::string& m : notify.received()) {
        if (m.starts_with("STATUS=")) {
            EXPECT_EQ(m.find('\n'), std::string::npos) << m;
        }
    }
}

TEST(ServiceNotify, WatchdogPingsAtHalfTheTimeoutOnlyForItsOwnPid) {
    enum class Pid { unset, own, other };
    struct Case {
        const char* name;
        Pid pid;
        bool pings;
    };
    const Case cases[] = {
        {"WATCHDOG_PID unset", Pid::unset, true},
        {"WATCHDOG_PID its own", Pid::own, true},
        {"WATCHDOG_PID of another process", Pid::other, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        NotifyListener notify(dir);
        auto unit = steppedUnit();
        const std::string config = writeConfig(dir, "port=" + unit->url() + "\nmode=data\n");
        std::vector<std::string> env = {notify.env(), "WATCHDOG_USEC=400000"};
        ServiceProcess::Options options{{"--config", config}, env};
        if (c.pid == Pid::other) {
            options.env.push_back("WATCHDOG_PID=1");
        } else if (c.pid == Pid::own) {
            // The shell's pid is the service's once it execs, as under systemd.
            options.program = {"/bin/sh", "-c", "WATCHDOG_PID=$$ exec \"$0\" \"$@\"",
                               BEAMLINKD_EXE};
        }
        ServiceProcess service(dir, options);
        ASSERT_TRUE(notify.waitFor("READY=1", 5s)) << service.err();
        // The line is quiet here, so only the watchdog speaks.
        std::vector<Clock::time_point> pings;
        const auto end = Clock::now() + 1600ms;
        while (Clock::now() < end) {
            if (auto m = notify.next(50ms); m && *m == "WATCHDOG=1") {
                pings.push_back(Clock::now());
            }
        }
        if (!c.pings) {
            EXPECT_TRUE(pings.empty());
            continue;
        }
        // Every 200 ms: about 8 in 1.6 s; never as slow as the timeout itself.
        ASSERT_GE(pings.size(), 5u);
        EXPECT_LE(pings.size(), 10u);
        for (std::size_t i = 1; i < pings.size(); ++i) {
            EXPECT_LT(pings[i] - pings[i - 1], 380ms);
        }
    }
}

TEST(ServiceNotify, ReloadIsFramedByReloadingAndReadyAndStopSaysStopping) {
    TempDir dir;
    NotifyListener notify(dir);
    auto unit = steppedUnit();
    const std::string config = writeConfig(dir, "port=" + unit->url() + "\nmode=data\n");
    ServiceProcess service(dir, {{"--config", config}, {notify.env()}});
    ASSERT_TRUE(notify.waitFor("READY=1", 5s)) << service.err();
    // Records flow: the status line moves up to the stop.
    ASSERT_FALSE(riseAndTake(*unit).empty());

    service.signal(SIGHUP);
    const auto reloading = notify.waitFor("RELOADING=1", 3s);
    ASSERT_TRUE(reloading);
    // systemd's newer managers want the time of the reload with it.
    EXPECT_NE(reloading->find("MONOTONIC_USEC="), std::string::npos);
    EXPECT_TRUE(notify.waitFor("READY=1", 3s));

    service.signal(SIGTERM);
    EXPECT_TRUE(notify.waitFor("STOPPING=1", 3s));
    const auto end = service.waitEnd(3s);
    ASSERT_TRUE(end);
    EXPECT_TRUE(WIFEXITED(*end) && WEXITSTATUS(*end) == 0);
    // The port's closing is no news for a service that said it stops.
    const auto after = notify.next(0ms);
    EXPECT_FALSE(after) << *after;
}

}  // namespace
}  // namespace beamlink::testing
