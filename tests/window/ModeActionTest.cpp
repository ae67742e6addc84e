// SPDX-License-Identifier: MIT
// The operating modes, driven by real clicks on the window, with a pseudo-terminal as the port.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <sstream>
#include <vector>

#include "ModalWatcher.h"
#include "PtyPair.h"
#include "StationEngine.h"
#include "TempDir.h"
#include "WindowFixture.h"

namespace beamlink {
namespace {

using namespace std::chrono_literals;
using testing::clickEntry;
using testing::labelText;
using testing::radioGroup;

// The values are the radio group's item indexes, from 0 to 4, used both for clicking an entry and
// for checking which entry is selected afterwards.
enum { kNone, kSend, kControl, kComInfo, kTime };

// Each test gets a fresh pseudo-terminal, engine and window, so no flag, selection or open port
// carries over from one test to the next.
class ModeActionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The port points at the pseudo-terminal before the window appears, so every opening
        // reaches it unless a test sets a missing path itself.
        engine.comPort().setPort(pty.slavePath());
        // An ASSERT in SetUp ends the test here when the window cannot be shown and activated,
        // because clicks would not reach it.
        ASSERT_TRUE(testing::showAndActivate(form));
    }
    LinkState& state() { return engine.state(); }
    // Runs the cycle as a CTS rise would, and returns what reached the line.
    std::string ctsRise(std::size_t records) {
        // Calling the handler directly plays the part of the line's CTS rising; the loop then
        // reads one record per expected record, each ended by '\r', waiting up to 2 s for each.
        engine.comPort().OnCTSChange(true);
        std::string sent;
        for (std::size_t i = 0; i < records; ++i) {
            sent += pty.readUntil('\r', 2s);
        }
        return sent;
    }
    // Records each CTS report the port makes (one at the end of an opening, one at a closing).
    void recordCtsReports() {
        // The wrapper logs each report and then hands it to the handler it replaced, so the port
        // behaves as before; reports made before this call are not counted.
        auto original = engine.comPort().OnCTSChange;
        engine.comPort().OnCTSChange = [this, original](bool on) {
            ctsReports.push_back(on);
            original(on);
        };
    }

    test::PtyPair pty;
    testing::ModalWatcher watcher;
    StationEngine engine;
    // Members are built in declaration order, so the engine exists before the window that is built
    // on it, and the window is destroyed first.
    TForm1 form{engine};
    std::vector<bool> ctsReports;
};

// The first three fields set up the start state; the rest are what the selection and the flags
// must be once all clicks are done.
struct ModeCase {
    const char* name;
    bool controlStarted;  // preset
    bool stopPending;     // preset
    std::vector<int> clicks;
    int selected;
    bool connected, linkActive, controlPending, stopPendingAfter, timePending;
};

TEST_F(ModeActionTest, EachModeSetsTheFlagsAndThePort) {
    // The "update time" cases click entry 4, but they expect entry 1 to be selected afterwards,
    // with TimePending set.
    const ModeCase cases[] = {
        {"send data opens the port", false, false, {kSend}, kSend, true, true, false, false, false},
        {"send data arms a stop once control started",
         true,
         false,
         {kSend},
         kSend,
         true,
         true,
         false,
         true,
         false},
        {"control disarms an armed stop",
         false,
         true,
         {kControl},
         kControl,
         true,
         true,
         true,
         false,
         false},
        {"control after send data leaves only the start armed",
         true,
         false,
         {kSend, kControl},
         kControl,
         true,
         true,
         true,
         false,
         false},
        {"send data after control drops it, port stays",
         false,
         false,
         {kControl, kSend},
         kSend,
         true,
         true,
         false,
         false,
         false},
        {"no external unit closes the port",
         false,
         false,
         {kSend, kNone},
         kNone,
         false,
         false,
         false,
         false,
         false},
        {"no external unit leaves a stop armed",
         true,
         false,
         {kSend, kNone},
         kNone,
         false,
         false,
         false,
         true,
         false},
        {"update time opens and ends on send data",
         false,
         false,
         {kTime},
         kSend,
         true,
         true,
         false,
         false,
         true},
        {"update time once control started",
         true,
         false,
         {kTime},
         kSend,
         true,
         true,
         false,
         true,
         true},
        {"update time on an open port drops control",
         false,
         false,
         {kControl, kTime},
         kSend,
         true,
         true,
         false,
         false,
         true},
    };
    // Each case resets the selection, the whole LinkState and the framing strings, so its result
    // depends only on its own preset and clicks.
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // From the start state: entry 0, port closed, link idle.
        radioGroup(form)->setItemIndex(kNone);
        state() = LinkState{};
        state().ControlStarted = c.controlStarted;
        state().StopPending = c.stopPending;
        // Clearing both strings means the checks below prove that the clicks set them again; every
        // case contains at least one click that opens the port.
        engine.dataPacket().setStartString("");
        engine.dataPacket().setStopString("");

        for (int entry : c.clicks) {
            clickEntry(form, entry);
        }
        EXPECT_EQ(radioGroup(form)->ItemIndex(), c.selected);
        EXPECT_TRUE(radioGroup(form)->button(c.selected)->isChecked());
        EXPECT_EQ(engine.comPort().Connected(), c.connected);
        EXPECT_EQ(state().LinkActive, c.linkActive);
        EXPECT_EQ(state().ControlPending, c.controlPending);
        EXPECT_EQ(state().StopPending, c.stopPendingAfter);
        EXPECT_EQ(state().TimePending, c.timePending);
        // A mode click never changes ControlStarted: only a CTS cycle after a control click sets
        // it.
        EXPECT_EQ(state().ControlStarted, c.controlStarted);
        // Framing is prepared by every action that opens.
        EXPECT_EQ(engine.dataPacket().startString(), "A ");
        EXPECT_EQ(engine.dataPacket().stopString(), "\r");
        EXPECT_EQ(engine.dataPacket().size(), 24u);
    }
    // Every opening here goes to the pseudo-terminal and succeeds, so no case may raise a message
    // box.
    EXPECT_TRUE(watcher.messageBoxes().empty());
}

TEST_F(ModeActionTest, ControlStartsOnceAndSendDataStopsIt) {
    // The first control click arms a start, so the first cycle sends two records; every later
    // cycle sends only the last of the two.
    clickEntry(form, kControl);
    EXPECT_EQ(ctsRise(2), "68 4320 101 68 \r67 4320 101 12 \r");
    EXPECT_TRUE(state().ControlStarted);

    // Clicking the entry that is already selected arms nothing, so the next cycle sends only the
    // single record.
    clickEntry(form, kControl);  // already selected: arms no second start
    EXPECT_FALSE(state().ControlPending);
    EXPECT_TRUE(radioGroup(form)->button(kControl)->isChecked());
    EXPECT_EQ(ctsRise(1), "67 4320 101 12 \r");

    // Send data arms the stop, which is sent once as the first of two records; after that the
    // cycles go back to one record.
    clickEntry(form, kSend);
    EXPECT_EQ(ctsRise(2), "69 4320 101 69 \r67 4320 101 12 \r");
    EXPECT_EQ(ctsRise(1), "67 4320 101 12 \r");

    // A falling CTS sends nothing; reading a single byte for 200 ms checks that the line stays
    // quiet.
    engine.comPort().OnCTSChange(false);
    EXPECT_EQ(pty.read(1, 200ms), "");
}

TEST_F(ModeActionTest, NoExternalUnitTakesItsDetourOnceControlStarted) {
    // Entry 1 selected with the port closed: its opening failed.
    engine.comPort().setPort("/dev/beamlink-missing");
    clickEntry(form, kSend);
    ASSERT_FALSE(engine.comPort().Connected());
    engine.comPort().setPort(pty.slavePath());
    state().ControlStarted = true;
    state().LinkActive = true;
    recordCtsReports();

    clickEntry(form, kNone);
    // Opened (CTS reported at the end of the opening) and closed again (CTS off).
    EXPECT_EQ(ctsReports, (std::vector<bool>{false, false}));
    EXPECT_FALSE(engine.comPort().Connected());
    EXPECT_TRUE(state().StopPending);
    EXPECT_FALSE(state().LinkActive);
    EXPECT_FALSE(state().ControlPending);
    EXPECT_EQ(pty.read(1, 200ms), "");
}

// Here the port is already open and control never started, so selecting no external unit only
// closes the port: one report, and no stop armed.
TEST_F(ModeActionTest, NoExternalUnitBeforeControlOnlyClosesThePort) {
    clickEntry(form, kSend);
    recordCtsReports();
    clickEntry(form, kNone);
    EXPECT_EQ(ctsReports, std::vector<bool>{false});
    EXPECT_FALSE(engine.comPort().Connected());
    EXPECT_FALSE(state().StopPending);
}

TEST_F(ModeActionTest, FailedOpeningIsShownAndKeepsTheSelection) {
    engine.comPort().setPort("/dev/beamlink-missing");
    state().ControlStarted = true;

    clickEntry(form, kSend);
    ASSERT_EQ(watcher.messageBoxes().size(), 1u);
    const testing::SeenMessageBox& box = watcher.messageBoxes()[0];
    EXPECT_EQ(box.text, QStringLiteral("Unable to open com port (win error code: 2)"));
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_EQ(box.title, QStringLiteral("window_tests"));
    EXPECT_EQ(radioGroup(form)->ItemIndex(), kSend);
    EXPECT_TRUE(radioGroup(form)->button(kSend)->isChecked());
    EXPECT_FALSE(engine.comPort().Connected());
    EXPECT_FALSE(state().LinkActive || state().StopPending || state().ControlPending);

    // Clicking the selected entry again makes no second attempt, so only one box is seen.
    clickEntry(form, kSend);  // the same entry again does nothing
    EXPECT_EQ(watcher.messageBoxes().size(), 1u);

    // Another entry tries to open again and keeps its selection even though this opening fails
    // too.
    clickEntry(form, kControl);  // another entry tries again
    EXPECT_EQ(watcher.messageBoxes().size(), 2u);
    EXPECT_EQ(radioGroup(form)->ItemIndex(), kControl);
}

TEST_F(ModeActionTest, TimeRecordsUntilTheUnitEchoesTheYear) {
    clickEntry(form, kTime);
    // The time record depends on the clock, so only the range of each field is checked, and for
    // packed fields only their low byte.
    std::istringstream fields(ctsRise(1));
    unsigned code = 0, minuteHour = 0, dayMonth = 0, year = 0;
    fields >> code >> minuteHour >> dayMonth >> year;
    EXPECT_GE(code, 192u);
    EXPECT_LE(code, 251u);
    EXPECT_LE(minuteHour & 0xFF, 23u);
    EXPECT_GE(dayMonth & 0xFF, 1u);
    EXPECT_LE(dayMonth & 0xFF, 12u);
    EXPECT_GE(year, 24u);
    EXPECT_TRUE(state().TimePending);

    // The unit's echo is an antenna report with the year as its third number; the test waits until
    // the engine stores it as AckValue.
    pty.write("A 43.1 1.0 " + std::to_string(year) + "\r");
    ASSERT_TRUE(QTest::qWaitFor([&] { return state().AckValue == static_cast<int>(year); }, 5000));
    // After the echo, the next cycle sends a record with code 67 and a fourth field of 0, clears
    // TimePending, and later cycles send the plain record.
    std::istringstream acked(ctsRise(1));
    acked >> code >> minuteHour >> dayMonth >> year;
    EXPECT_EQ(code, 67u);
    EXPECT_EQ(year, 0u);
    EXPECT_FALSE(state().TimePending);
    EXPECT_EQ(ctsRise(1), "67 4320 101 12 \r");
}

TEST_F(ModeActionTest, AntennaReportsReachTheLabels) {
    clickEntry(form, kSend);
    pty.write("A 123.4 45.6 9\r");
    ASSERT_TRUE(QTest::qWaitFor([&] { return labelText(form, "Label6") == "123.4"; }, 5000));
    // The values are padded to five characters with one decimal: 45.6 becomes " 45.6" and 5
    // becomes "  5.0".
    EXPECT_EQ(labelText(form, "Label7"), " 45.6");
    EXPECT_EQ(state().AckValue, 9);

    // A report that does not convert shows no message and leaves the labels; later ones arrive.
    pty.write("A x 1 2\r");
    pty.write("A 5 6 1\r");
    ASSERT_TRUE(QTest::qWaitFor([&] { return labelText(form, "Label6") == "  5.0"; }, 5000));
    EXPECT_EQ(labelText(form, "Label7"), "  6.0");
    // After the new text the label is resized to its size hint.
    EXPECT_EQ(testing::label(form, "Label6")->size(), testing::label(form, "Label6")->sizeHint());
    EXPECT_TRUE(watcher.messageBoxes().empty());
}

TEST_F(ModeActionTest, ClosingTheWindowClosesThePort) {
    clickEntry(form, kControl);
    ASSERT_TRUE(engine.comPort().Connected());
    // Closing has to be accepted and has to close the open port as well.
    EXPECT_TRUE(form.close());
    EXPECT_FALSE(engine.comPort().Connected());
    EXPECT_FALSE(form.isVisible());
}

// The stop is disarmed after the opening, as the action sets its other flags: an opening that
// fails leaves it armed for the next link.
TEST_F(ModeActionTest, ControlWhoseOpeningFailsKeepsTheStopArmed) {
    state().ControlStarted = true;
    state().StopPending = true;
    engine.comPort().setPort("/dev/beamlink-missing");
    clickEntry(form, kControl);
    ASSERT_EQ(watcher.messageBoxes().size(), 1u);
    EXPECT_FALSE(engine.comPort().Connected());
    EXPECT_TRUE(state().StopPending);
    EXPECT_FALSE(state().ControlPending);

    engine.comPort().setPort(pty.slavePath());
    clickEntry(form, kSend);
    // The two records on the first cycle show that the stop left armed by the failed opening is
    // still sent.
    EXPECT_EQ(ctsRise(2), "69 4320 101 69 \r67 4320 101 12 \r");
}

TEST_F(ModeActionTest, UpdateComInfoStoresTheSettingsAndEndsOnNoExternalUnit) {
    testing::TempDir dir;
    // Moving into the temporary folder makes SerialPort.ini land there and not in the real working
    // directory.
    testing::ScopedChdir cwd(dir.path());
    clickEntry(form, kSend);
    state().ControlStarted = true;

    // The watcher rejects the dialog; the settings are still written, and the selection still ends
    // on no external unit.
    clickEntry(form, kComInfo);  // the dialog is cancelled
    EXPECT_EQ(watcher.rejectedDialogs().size(), 1);
    EXPECT_TRUE(watcher.messageBoxes().empty());
    EXPECT_EQ(radioGroup(form)->ItemIndex(), kNone);
    EXPECT_TRUE(radioGroup(form)->button(kNone)->isChecked());
    EXPECT_FALSE(engine.comPort().Connected());
    EXPECT_FALSE(state().LinkActive);
    EXPECT_TRUE(state().StopPending);  // the detour through "send data" ran
    const std::string ini = testing::readText(dir.file("SerialPort.ini"));
    EXPECT_NE(ini.find("[ComPort1]"), std::string::npos) << ini;
    EXPECT_NE(ini.find("Port=" + pty.slavePath()), std::string::npos) << ini;
}

TEST_F(ModeActionTest, UpdateComInfoStopsWhereStoringFails) {
    testing::TempDir dir;
    testing::ScopedChdir cwd(dir.path());
    // A directory in the file's place cannot be replaced, even by root.
    std::filesystem::create_directories(dir.path() / "SerialPort.ini" / "inside");
    clickEntry(form, kControl);

    clickEntry(form, kComInfo);
    ASSERT_EQ(watcher.messageBoxes().size(), 1u);
    EXPECT_EQ(watcher.messageBoxes()[0].text, QStringLiteral("Failed to store settings."));
    // When storing fails, the selection stays on entry 3 and the port is closed, while LinkActive
    // and ControlPending keep the values set by the control click.
    EXPECT_EQ(radioGroup(form)->ItemIndex(), kComInfo);
    EXPECT_FALSE(engine.comPort().Connected());
    EXPECT_TRUE(state().LinkActive);
    EXPECT_TRUE(state().ControlPending);
}

}  // namespace
}  // namespace beamlink
