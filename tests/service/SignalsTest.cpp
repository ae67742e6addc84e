// SPDX-License-Identifier: MIT
// beamlinkd's signals: SIGHUP reloads and never kills, a reload that moved the port reopens it
// as a lost line's return does (mode kept, no cycle inside the opening, no SerialPort.ini), a
// file that cannot be used keeps the settings in force; SIGTERM and SIGINT stop with exit 0, the
// port closed with DTR and RTS off and the exchange log written out.
#include <gtest/gtest.h>

#include <filesystem>

#include "ServiceProcess.h"

namespace beamlink::testing {
namespace {

using namespace std::chrono_literals;
using sim::RecordKind;

// RFC 2217 SET-CONTROL values.
constexpr int kDtrOn = 8;
constexpr int kRtsOn = 11;
constexpr int kDtrOff = 9;
constexpr int kRtsOff = 12;

bool hasControl(const sim::LineSettings& settings, int value) {
    return std::find(settings.controls.begin(), settings.controls.end(), value) !=
           settings.controls.end();
}

bool exitedWith0(const std::optional<int>& status) {
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

TEST(ServiceSignals, SighupNeverKillsAlsoWhileThePortIsWaitedFor) {
    struct Case {
        const char* name;
        bool unitUp;
    };
    for (const Case c : {Case{"port open", true}, Case{"port waited for", false}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        NotifyListener notify(dir);
        const int port = freeLoopbackPort();
        std::unique_ptr<sim::BeamSim> unit = c.unitUp ? steppedUnit(port) : nullptr;
        const std::string config = writeConfig(dir, "port=" + urlOf(port) + "\nmode=data\n");
        ServiceProcess service(dir, {{"--config", config}, {notify.env()}});
        ASSERT_TRUE(notify.waitFor("READY=1", 5s)) << service.err();
        // Several in a row, some landing while the last is still handled.
        for (int i = 0; i < 5; ++i) {
            service.signal(SIGHUP);
            std::this_thread::sleep_for(i % 2 == 0 ? 0ms : 100ms);
        }
        std::this_thread::sleep_for(500ms);
        ASSERT_TRUE(service.running()) << service.err();
        if (!unit) {
            unit = steppedUnit(port);
        }
        // Still the station: it opens (once the unit is there) and sends.
        ASSERT_TRUE(unit->waitForClient(10000)) << service.err();
        const auto records = riseAndTake(*unit);
        ASSERT_FALSE(records.empty()) << service.err();
        EXPECT_EQ(records.front().kind(), RecordKind::Position);
    }
}

TEST(ServiceSignals, ReloadThatChangedThePortReopensItKeepingTheModeWithoutACycleInTheOpening) {
    struct Case {
        const char* name;
        bool anotherPort;
        const char* lineSetting;
    };
    const Case cases[] = {
        {"another port", true, ""},
        {"another rate on the same port", false, "baud=19200\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto first = steppedUnit();
        auto second = steppedUnit();
        sim::BeamSim& next = c.anotherPort ? *second : *first;
        const std::string config = writeConfig(dir, "port=" + first->url() + "\nmode=control\n");
        ServiceProcess service(dir, std::vector<std::string>{"--config", config});
        ASSERT_TRUE(first->waitForClient(5000)) << service.err();
        auto records = riseAndTake(*first);
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records.front().kind(), RecordKind::StartControl);

        // The line's own level at the reopening is on: an opening that ran a cycle would send.
        next.setCts(true);
        // The file now names another mode: a reload keeps the one that runs.
        writeConfig(dir, "port=" + next.url() + "\nmode=data\n" + c.lineSetting);
        service.signal(SIGHUP);
        ASSERT_TRUE(service.saidOnErr("reloaded", 3s)) << service.err();
        ASSERT_TRUE(eventually(
            [&] {
                return next.clientConnected() &&
                       next.lineSettings().baud == (c.anotherPort ? 9600u : 19200u);
            },
            5s))
            << service.err();
        if (c.anotherPort) {
            EXPECT_TRUE(first->waitForDisconnect(5000));
        }
        std::this_thread::sleep_for(500ms);
        EXPECT_TRUE(next.takeRecords().empty()) << "a record went out inside the opening";
        // Control starts again on the reopened line, at its first rise.
        records = riseAndTake(next);
        ASSERT_FALSE(records.empty()) << service.err();
        EXPECT_EQ(records.front().kind(), RecordKind::StartControl);
        // Settings come from the file: nothing is stored, wherever it might go.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
            EXPECT_NE(entry.path().filename(), "SerialPort.ini") << entry.path();
        }
    }
}

// Counts the position records (fixed position) the log holds.
int loggedPositions(const std::string& path) {
    const std::string written = readText(path);
    int logged = 0;
    for (std::size_t at = 0; (at = written.find("67 4320 101 12", at)) != std::string::npos; ++at) {
        ++logged;
    }
    return logged;
}

TEST(ServiceSignals, ReloadReopensTheExchangeLogAfterARotation) {
    for (const bool usable : {true, false}) {
        SCOPED_TRACE(usable ? "file usable" : "file no longer usable");
        TempDir dir;
        auto unit = steppedUnit();
        const std::string log = dir.file("exchange.csv");
        const std::string config =
            writeConfig(dir, "port=" + unit->url() + "\nmode=data\nlog=" + log + "\n");
        ServiceProcess service(dir, std::vector<std::string>{"--config", config});
        ASSERT_TRUE(unit->waitForClient(5000)) << service.err();
        ASSERT_EQ(riseAndTake(*unit).size(), 1u);
        ASSERT_TRUE(eventually([&] { return loggedPositions(log) == 1; }, 2s));

        // As logrotate does: the file moves away, then the service is told.
        std::filesystem::rename(log, log + ".1");
        if (!usable) {
            writeConfig(dir, "port=" + unit->url() + "\nbogus=1\n");
        }
        service.signal(SIGHUP);
        ASSERT_TRUE(service.saidOnErr(usable ? "reloaded" : "settings in force stay", 3s))
            << service.err();
        ASSERT_EQ(riseAndTake(*unit).size(), 1u);
        EXPECT_TRUE(eventually([&] { return loggedPositions(log) == 1; }, 2s)) << service.err();
        EXPECT_EQ(loggedPositions(log + ".1"), 1);
    }
}

TEST(ServiceSignals, ReloadWithAFileThatCannotBeUsedKeepsTheSettingsInForceAndSaysSo) {
    TempDir dir;
    auto unit = steppedUnit();
    const std::string config = writeConfig(dir, "port=" + unit->url() + "\nmode=data\n");
    ServiceProcess service(dir, std::vector<std::string>{"--config", config});
    ASSERT_TRUE(unit->waitForClient(5000)) << service.err();

    auto other = steppedUnit();
    writeConfig(dir, "port=" + other->url() + "\nmode=data\nbogus=1\n");
    service.signal(SIGHUP);
    EXPECT_TRUE(service.saidOnErr("the settings in force stay", 3s)) << service.err();
    // The line at fault is named.
    EXPECT_NE(service.err().find(config + ":3"), std::string::npos) << service.err();
    ASSERT_TRUE(service.running());
    EXPECT_FALSE(other->clientConnected());
    const auto records = riseAndTake(*unit);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.front().kind(), RecordKind::Position);
}

TEST(ServiceSignals, TermAndIntStopWithExit0ThePortClosedWithDtrAndRtsOffTheLogWritten) {
    for (const int number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(number == SIGTERM ? "SIGTERM" : "SIGINT");
        TempDir dir;
        auto unit = steppedUnit();
        const std::string log = dir.file("exchange.csv");
        const std::string config =
            writeConfig(dir, "port=" + unit->url() + "\nmode=data\nlog=" + log + "\n");
        ServiceProcess service(dir, std::vector<std::string>{"--config", config});
        ASSERT_TRUE(unit->waitForClient(5000)) << service.err();
        int sent = 0;
        for (int i = 0; i < 3; ++i) {
            sent += static_cast<int>(riseAndTake(*unit).size());
        }
        ASSERT_EQ(sent, 3);

        // Right after the last record: the log may still hold it in memory.
        const auto asked = Clock::now();
        service.signal(number);
        const auto end = service.waitEnd(3s);
        EXPECT_LT(Clock::now() - asked, 2s);
        EXPECT_TRUE(exitedWith0(end)) << service.err();
        EXPECT_TRUE(unit->waitForDisconnect(1000));
        // DTR and RTS were put off at the opening and never on: the line ends with both off.
        const sim::LineSettings line = unit->lineSettings();
        EXPECT_TRUE(hasControl(line, kDtrOff));
        EXPECT_TRUE(hasControl(line, kRtsOff));
        EXPECT_FALSE(hasControl(line, kDtrOn));
        EXPECT_FALSE(hasControl(line, kRtsOn));
        EXPECT_EQ(loggedPositions(log), sent) << readText(log);
    }
}

}  // namespace
}  // namespace beamlink::testing
