// SPDX-License-Identifier: MIT
// The status line and the antenna labels' greying while the window talks to the simulated beam
// unit; the status clock is set by the test so ages read exactly.
#include <QComboBox>
#include <QPushButton>
#include <QTimer>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ComSetupFrm.h"
#include "OnModal.h"
#include "RepeatLimit.h"
#include "TempDir.h"
#include "TtyDriver.h"
#include "WindowFixture.h"

namespace beamlink {
namespace {

using namespace std::chrono_literals;

class StatusLine : public WindowAgainstSimulator {
protected:
    void SetUp() override {
        WindowAgainstSimulator::SetUp();
        // Shared, so the window's last refresh while it closes still reads a live clock.
        engine.setStatusClock([clock = now] { return *clock; });
    }

    std::string status() { return statusLine().toStdString(); }
    bool waitForStatus(const std::string& text) {
        const bool ok = QTest::qWaitFor([&] { return status() == text; }, kWaitMs);
        EXPECT_EQ(status(), text);
        return ok;
    }
    bool antennaLabelsEnabled() {
        return form.findChild<QLabel*>(QStringLiteral("Label6"))->isEnabled() &&
               form.findChild<QLabel*>(QStringLiteral("Label7"))->isEnabled();
    }
    QTimer* statusTimer() { return engine.findChild<QTimer*>(QStringLiteral("StatusTimer")); }

    std::string open(const char* rest) { return sim.url() + ": open \u00b7 " + rest; }

    std::shared_ptr<LinkStatus::Clock::time_point> now =
        std::make_shared<LinkStatus::Clock::time_point>(LinkStatus::Clock::time_point() + 1000h);
};

TEST_F(StatusLine, FollowsOpeningCtsRecordsReportsAndTimeUpdateThenAgesAndStops) {
    EXPECT_EQ(status(), sim.url() +
                            ": closed \u00b7 CTS off \u00b7 0 records sent \u00b7 no "
                            "antenna report");
    EXPECT_FALSE(antennaLabelsEnabled());

    connectWith(kSendDataAndControl);
    waitForStatus(open("CTS off \u00b7 0 records sent \u00b7 no antenna report"));

    sim.setCts(true);
    EXPECT_EQ(receive(2), std::string(kStart) + kPosition);
    waitForStatus(open("CTS on \u00b7 2 records sent \u00b7 no antenna report"));
    EXPECT_FALSE(antennaLabelsEnabled());

    sim.sendText("A 43.1 1.0 0\r");
    waitForStatus(open("CTS on \u00b7 2 records sent \u00b7 last report 0 s ago"));
    EXPECT_TRUE(antennaLabelsEnabled());

    click(kUpdateTime);
    waitForStatus(
        open("CTS on \u00b7 2 records sent \u00b7 last report 0 s ago \u00b7 time "
             "update pending"));
    pulseCts();
    // Control had started, so a stop-control record goes first; the unit echoes the time
    // record's last field, the year.
    const std::string records = receive(2);
    ASSERT_EQ(records.substr(0, std::string(kStop).size()), kStop);
    std::istringstream timeRecord(records.substr(std::string(kStop).size()));
    std::string year;
    for (int field = 0; field < 4; ++field) {
        timeRecord >> year;
    }
    sim.sendText("A 43.1 1.0 " + year + "\r");
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return engine.state().AckValue == std::stoi(year); }, kWaitMs));
    pulseCts();
    receive(1);
    waitForStatus(
        open("CTS on \u00b7 5 records sent \u00b7 last report 0 s ago \u00b7 time "
             "update acknowledged"));

    // Ten seconds without a report: the labels grey, their text stays; the timer ticks the age.
    const QString azimuth = label("Label6");
    *now += 11s;
    waitForStatus(
        open("CTS on \u00b7 5 records sent \u00b7 last report 11 s ago \u00b7 time "
             "update acknowledged"));
    EXPECT_FALSE(antennaLabelsEnabled());
    EXPECT_EQ(label("Label6"), azimuth);

    // Past a minute nothing changes with time any more, so the timer stops.
    *now += 60s;
    waitForStatus(
        open("CTS on \u00b7 5 records sent \u00b7 last report over a minute ago "
             "\u00b7 time update acknowledged"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !statusTimer()->isActive(); }, kWaitMs));

    click(kNoExternalUnit);
    waitForStatus(sim.url() +
                  ": closed \u00b7 CTS off \u00b7 5 records sent \u00b7 last report "
                  "over a minute ago \u00b7 time update acknowledged");
}

// A report that does not convert is not shown in a box: one line on standard error, and the
// status line for ten seconds.
TEST_F(StatusLine, ShowsAnErrorRaisedWhileLineEventsAreHandledForTenSeconds) {
    connectWith(kSendData);
    ::testing::internal::CaptureStderr();
    sim.sendText("A 4x.1 1.0 0\r");
    const bool shown =
        QTest::qWaitFor([&] { return status().find("\nError: ") != std::string::npos; }, kWaitMs);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(shown) << status();
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    const std::string message = errors.substr(std::string("beamlink: ").size(),
                                              errors.size() - 1 - std::string("beamlink: ").size());
    EXPECT_NE(status().find("\nError: " + message), std::string::npos) << status();

    *now += 10s;
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return status().find("Error") == std::string::npos; }, kWaitMs))
        << status();
    // CTS has not moved since sending began: the timer runs on until that hint is shown.
    EXPECT_TRUE(statusTimer()->isActive());
    *now += 20s;
    EXPECT_TRUE(QTest::qWaitFor([&] { return !statusTimer()->isActive(); }, kWaitMs));
}

// A unit sending noise at every cycle: standard error gets at most a line a second, each
// counting those not said, with the unit's control bytes escaped, never written raw.
TEST_F(StatusLine, UnreadableReportsAreSaidAtMostOnceASecondWithTheirBytesEscaped) {
    connectWith(kSendData);
    ::testing::internal::CaptureStderr();
    constexpr int kBurst = 20;
    // One a cycle at a 50 ms period (a batch stops at its first error, so not all at once).
    for (int i = 0; i < kBurst; ++i) {
        sim.sendText("A 4\x01\x1b[2J 1.0 0\r");
        QTest::qWait(50);
    }
    // The line after the pause counts what the burst left unsaid.
    QTest::qWait(static_cast<int>(std::chrono::milliseconds(RepeatLimit::kEvery).count()) + 200);
    sim.sendText("A 4\x01 1.0 0\r");
    const bool counted =
        QTest::qWaitFor([&] { return status().find("\nError: ") != std::string::npos; }, kWaitMs);
    QTest::qWait(500);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(counted);
    std::size_t lines = 0;
    std::size_t unsaid = 0;
    std::istringstream in(errors);
    for (std::string line; std::getline(in, line);) {
        ++lines;
        EXPECT_NE(line.find("\\x01"), std::string::npos) << line;
        for (const char c : line) {
            EXPECT_TRUE(c >= 0x20 && c < 0x7f) << "raw byte in: " << line;
        }
        if (const auto at = line.find(" (and "); at != std::string::npos) {
            unsaid += std::stoul(line.substr(at + 6));
        }
    }
    EXPECT_LE(lines, 5u) << errors;  // a second or so of noise, then one after the pause
    // Each report said or counted; only the last can be unsaid still, on a machine so loaded
    // that the burst took longer than the pause.
    EXPECT_GE(lines + unsaid, static_cast<std::size_t>(kBurst)) << errors;
    EXPECT_LE(lines + unsaid, static_cast<std::size_t>(kBurst + 1)) << errors;
    EXPECT_EQ(status().find('\x01'), std::string::npos) << status();
}

const std::string kQuietHint =
    "\nNo CTS change in 30 s: is the beam unit powered, and its CTS wired to the PC's CTS pin?";

// The commonest fault at a new station is a cable: after thirty seconds of sending without a
// single CTS change the status line says what to check, and the first change takes it away.
TEST_F(StatusLine, SaysWhatToCheckWhenCtsHasNotMovedInThirtySecondsOfSending) {
    connectWith(kSendData);
    waitForStatus(open("CTS off \u00b7 0 records sent \u00b7 no antenna report"));
    *now += 29s;
    QTest::qWait(1500);  // a tick of the status timer, which must not show the hint yet
    EXPECT_EQ(status(), open("CTS off \u00b7 0 records sent \u00b7 no antenna report"));
    *now += 1s;
    waitForStatus(open("CTS off \u00b7 0 records sent \u00b7 no antenna report") + kQuietHint);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !statusTimer()->isActive(); }, kWaitMs));

    sim.setCts(true);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return status().rfind(open("CTS on \u00b7 "), 0) == 0; }, kWaitMs))
        << status();
    EXPECT_EQ(status().find("No CTS change"), std::string::npos) << status();
}

// The port's notices reach standard error as they are worded. A notice is words only: the
// status line reads the port's condition, so a port without CTS is shown from there (the status
// model's tests, and the hardware tests on a real cdc_acm port).
TEST_F(StatusLine, APortsNoticeReachesStandardErrorAndLeavesTheStatusLineToTheCondition) {
    connectWith(kSendData);
    const std::string notice = noCtsNotice("/dev/ttyACM0", "cdc_acm");
    ::testing::internal::CaptureStderr();
    engine.comPort().OnNotice(LineNotice{NoticeKind::NoCts, notice});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "beamlink: " + notice + "\n");
    QTest::qWait(100);
    EXPECT_EQ(status(), open("CTS off \u00b7 0 records sent \u00b7 no antenna report"));
    click(kNoExternalUnit);
    waitForStatus(sim.url() +
                  ": closed \u00b7 CTS off \u00b7 0 records sent \u00b7 no antenna report");
}

// Each kind of notice is said with its weight: what needs the operator as a warning, news as
// information. (A failed try to open a lost line again is no notice: the status line has it.)
TEST_F(StatusLine, EachNoticeIsSaidWithTheSeverityOfItsKind) {
    struct Said {
        Severity severity;
        std::string text;
    };
    std::vector<Said> said;
    engine.setSay([&](Severity severity, const std::string& text) {
        said.push_back({severity, text});
    });
    const struct {
        NoticeKind kind;
        Severity severity;
    } table[] = {
        {NoticeKind::Lost, Severity::Warning},
        {NoticeKind::Returned, Severity::Info},
        {NoticeKind::NoCts, Severity::Warning},
        {NoticeKind::CtsWatch, Severity::Info},
        {NoticeKind::ModemLinesUnreadable, Severity::Warning},
    };
    for (const auto& row : table) {
        said.clear();
        const std::string text = "notice " + std::to_string(static_cast<int>(row.kind));
        engine.comPort().OnNotice(LineNotice{row.kind, text});
        ASSERT_EQ(said.size(), 1u) << text;
        EXPECT_EQ(said[0].severity, row.severity) << text;
        EXPECT_EQ(said[0].text, text);
    }
}

// The demo's way: the simulator's port, set and registered at start, is the one selected.
TEST_F(StatusLine, ARegisteredStartPortOpensTheDialogWithItSelected) {
    engine.registerPort(sim.url());
    std::string selected;
    testing::OnModal<TComSetupFrm> dialog([&](TComSetupFrm* d) {
        selected = d->findChild<QComboBox*>(QStringLiteral("Combo1"))->currentText().toStdString();
        QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("Button1")), Qt::LeftButton);
    });
    testing::TempDir dir;
    testing::ScopedChdir cwd(dir.path());
    click(kUpdateComInfo);
    ASSERT_TRUE(dialog.ran());
    EXPECT_EQ(selected, sim.url());
    connectWith(kSendData);
    waitForStatus(open("CTS off \u00b7 0 records sent \u00b7 no antenna report"));
}

}  // namespace
}  // namespace beamlink
