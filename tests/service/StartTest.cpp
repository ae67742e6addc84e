// SPDX-License-Identifier: MIT
// beamlinkd's start: the mode selected as the click would, a port that is not there yet waited
// for, a file or command line it cannot use refused with exit 2 and the reason, and its lines
// in the journal's form when standard error is the journal.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "PtyPair.h"
#include "ServiceProcess.h"

namespace beamlink::testing {
namespace {

using namespace std::chrono_literals;
using sim::RecordKind;

TEST(ServiceStart, EachModeSelectsAsTheClickWould) {
    struct Case {
        const char* mode;
        RecordKind first;  // at the first rise
    };
    const Case cases[] = {
        {"data", RecordKind::Position},
        {"control", RecordKind::StartControl},
        {"time", RecordKind::Time},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        TempDir dir;
        // From the file, and from the command line over another mode in the file.
        for (const bool commandLine : {false, true}) {
            SCOPED_TRACE(commandLine ? "--mode" : "mode=");
            // A fresh unit: one that acknowledged a time record goes on saying so.
            auto unit = steppedUnit();
            const std::string config = writeConfig(
                dir, "port=" + unit->url() + "\nmode=" + (commandLine ? "none" : c.mode) + "\n");
            std::vector<std::string> args = {"--config", config};
            if (commandLine) {
                args.insert(args.end(), {"--mode", c.mode});
            }
            ServiceProcess service(dir, args);
            ASSERT_TRUE(unit->waitForClient(5000)) << service.err();
            const auto records = riseAndTake(*unit);
            ASSERT_FALSE(records.empty()) << service.err();
            EXPECT_EQ(records.front().kind(), c.first);
            EXPECT_EQ(service.err().find("No external unit"), std::string::npos) << service.err();
            if (std::string_view(c.mode) == "time") {
                // Time records until the unit's report acknowledges one, then positions only.
                std::vector<RecordKind> kinds;
                for (int i = 0; i < 4; ++i) {
                    for (const auto& r : riseAndTake(*unit)) {
                        kinds.push_back(r.kind());
                    }
                }
                ASSERT_FALSE(kinds.empty());
                EXPECT_EQ(kinds.back(), RecordKind::Position);
                EXPECT_LE(std::count(kinds.begin(), kinds.end(), RecordKind::Time), 1);
            }
        }
    }
}

TEST(ServiceStart, NoneOpensNothingAndSaysSoOnStandardError) {
    TempDir dir;
    auto unit = steppedUnit();
    for (const bool explicitNone : {false, true}) {
        SCOPED_TRACE(explicitNone ? "--mode none" : "no mode given");
        const std::string config = writeConfig(dir, "port=" + unit->url() + "\n");
        std::vector<std::string> args = {"--config", config};
        if (explicitNone) {
            args.insert(args.end(), {"--mode", "none"});
        }
        ServiceProcess service(dir, args);
        EXPECT_TRUE(service.saidOnErr("\"No external unit\"", 5s)) << service.err();
        std::this_thread::sleep_for(300ms);
        EXPECT_FALSE(unit->clientConnected());
        EXPECT_TRUE(service.running());
    }
}

TEST(ServiceStart, APortNotThereYetIsWaitedForAndOpenedWithoutARestart) {
    TempDir dir;
    NotifyListener notify(dir);
    const int port = freeLoopbackPort();
    const std::string config = writeConfig(dir, "port=" + urlOf(port) + "\nmode=control\n");
    ServiceProcess service(dir, {{"--config", config}, {notify.env()}});
    // Ready all the same: the opening was tried.
    ASSERT_TRUE(notify.waitFor("READY=1", 5s)) << service.err();
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(service.running()) << service.err();

    auto unit = steppedUnit(port);
    // Within the longest pause between tries and an opening.
    ASSERT_TRUE(unit->waitForClient(10000)) << service.err();
    const auto records = riseAndTake(*unit);
    ASSERT_FALSE(records.empty()) << service.err();
    EXPECT_EQ(records.front().kind(), RecordKind::StartControl);
    EXPECT_TRUE(service.saidOnErr(urlOf(port) + ": open", 2s)) << service.err();
}

TEST(ServiceStart, AFileOrCommandLineItCannotUseExits2WithTheReason) {
    TempDir dir;
    const std::string bad = writeConfig(dir, "port=ttyUSB0\nbogus=1\n", "bad.conf");
    const std::string badMode = writeConfig(dir, "mode=fast\n", "mode.conf");
    const std::string missing = dir.file("missing.conf");
    struct Case {
        std::vector<std::string> args;
        std::string reason;
    };
    const Case cases[] = {
        {{"--config", bad}, bad + ":2"},
        {{"--config", badMode}, badMode + ":1"},
        {{"--config", missing}, missing + ": no such file"},
        {{"--config"}, "--config"},
        {{"--mode", "fast"}, "--mode 'fast'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        ServiceProcess service(dir, c.args);
        const auto end = service.waitEnd(5s);
        ASSERT_TRUE(end);
        EXPECT_TRUE(WIFEXITED(*end) && WEXITSTATUS(*end) == 2) << *end;
        EXPECT_NE(service.err().find(c.reason), std::string::npos) << service.err();
    }
}

TEST(ServiceStart, VersionNamesBeamlinkd) {
    TempDir dir;
    ServiceProcess service(dir, std::vector<std::string>{"--version"});
    const auto end = service.waitEnd(5s);
    ASSERT_TRUE(end);
    EXPECT_TRUE(WIFEXITED(*end) && WEXITSTATUS(*end) == 0);
    EXPECT_NE(service.out().find("beamlinkd"), std::string::npos) << service.out();
}

// Each line of the text, without its line break.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST(ServiceStart, InTheJournalLinesCarryTheirPriorityAndNoTimeAndTheLossAndReturnAreThere) {
    TempDir dir;
    const int port = freeLoopbackPort();
    auto unit = steppedUnit(port);
    const std::string config = writeConfig(dir, "port=" + urlOf(port) + "\n");
    ServiceProcess service(dir, {.args = {"--config", config, "--mode", "data"},
                                 .env = {},
                                 .program = {BEAMLINKD_EXE},
                                 .journalStream = true});
    ASSERT_TRUE(unit->waitForClient(5000)) << service.err();
    ASSERT_FALSE(riseAndTake(*unit).empty());

    unit.reset();  // the server goes: the line is lost
    ASSERT_TRUE(service.saidOnErr("lost", 5s)) << service.err();
    unit = steppedUnit(port);
    ASSERT_TRUE(unit->waitForClient(10000)) << service.err();
    ASSERT_TRUE(service.saidOnErr("open again", 5s)) << service.err();
    service.signal(SIGTERM);
    ASSERT_TRUE(service.waitEnd(3s));

    const std::regex form("<[346]>[^<].*");
    const std::regex time("[0-9]{1,2}:[0-9]{2}:[0-9]{2}|[0-9]{4}-[0-9]{2}-[0-9]{2}");
    bool loss = false;
    bool back = false;
    const auto lines = linesOf(service.err());
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) {
        EXPECT_TRUE(std::regex_match(line, form)) << line;
        EXPECT_FALSE(std::regex_search(line, time)) << line;
        if (line.find("lost") != std::string::npos) {
            // A loss is what the operator must see: a warning at least.
            loss = true;
            EXPECT_TRUE(line.starts_with("<4>") || line.starts_with("<3>")) << line;
        }
        if (line.find("open again") != std::string::npos) {
            back = true;
            EXPECT_TRUE(line.starts_with("<6>")) << line;
        }
    }
    EXPECT_TRUE(loss);
    EXPECT_TRUE(back);
}

// A pseudo-terminal's name passes to the next terminal anyone opens: its loss is not waited
// for, and the journal says so at a priority that needs the operator.
TEST(ServiceStart, OnAPseudoTerminalReportsAreReadAndItsLossIsSaidAsFinal) {
    TempDir dir;
    NotifyListener notify(dir);
    test::PtyPair pty;
    const std::string config = writeConfig(dir, "port=" + pty.slavePath() + "\nmode=data\n");
    ServiceProcess service(dir, {.args = {"--config", config},
                                 .env = {notify.env()},
                                 .program = {BEAMLINKD_EXE},
                                 .journalStream = true});
    ASSERT_TRUE(notify.waitFor("READY=1", 5s)) << service.err();
    pty.write("A 12.5 34.5 0\r");
    const auto status = notify.waitFor("STATUS=", 3s);
    ASSERT_TRUE(status) << service.err();
    EXPECT_NE(status->find("report"), std::string::npos) << *status;

    pty.closeMaster();
    ASSERT_TRUE(service.saidOnErr("lost", 5s)) << service.err();
    for (const std::string& line : linesOf(service.err())) {
        if (line.find("lost") != std::string::npos) {
            EXPECT_TRUE(line.starts_with("<3>") || line.starts_with("<4>")) << line;
        }
    }
    // Still the service: a reload and a stop as ever.
    service.signal(SIGHUP);
    ASSERT_TRUE(service.saidOnErr("reloaded", 3s)) << service.err();
    service.signal(SIGTERM);
    const auto end = service.waitEnd(3s);
    ASSERT_TRUE(end);
    EXPECT_TRUE(WIFEXITED(*end) && WEXITSTATUS(*end) == 0) << service.err();
}

}  // namespace
}  // namespace beamlink::testing
