// SPDX-License-Identifier: MIT
// beamlink's signals in the real window against the simulated unit, raised for real: SIGHUP
// reopens the exchange log and ends nothing; SIGTERM and SIGINT end the event loop.
#include <QCoreApplication>
#include <QTimer>
#include <csignal>
#include <filesystem>
#include <string>

#include "SignalActions.h"
#include "StationControl.h"
#include "TempDir.h"
#include "WindowFixture.h"
#include "WindowSignals.h"

namespace beamlink {
namespace {

class WindowSignals : public WindowAgainstSimulator {
protected:
    testing::TempDir dir;
    std::unique_ptr<SignalActions> signalActions = installWindowSignals(form.station());
};

int sentLines(const std::string& path) {
    const std::string text = testing::readText(path);
    int count = 0;
    for (std::size_t at = text.find(",sent,"); at != std::string::npos;
         at = text.find(",sent,", at + 1)) {
        ++count;
    }
    return count;
}

// A log whose folder was missing is written at the first line after SIGHUP, not after the
// retry pause; the window and the exchange carry on.
TEST_F(WindowSignals, HangUpReopensTheLogAndEndsNothing) {
    const std::string log = dir.file("night/exchange.csv");
    CommandLineOptions settings;
    settings.log = log;
    ASSERT_EQ(form.station().apply(settings), "");
    // Said at start, before any record.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return statusLine().contains(QStringLiteral("exchange log")); }, kWaitMs))
        << statusLine().toStdString();

    connectWith(kSendData);
    sim.setCts(true);
    EXPECT_EQ(receive(1), kPosition);
    // The record is logged after it is written: let the log's thread fail on it first.
    QTest::qWait(1000);
    std::filesystem::create_directory(dir.file("night"));
    ::raise(SIGHUP);
    QTest::qWait(200);  // the notifier runs the action from the event loop
    pulseCts();
    EXPECT_EQ(receive(1), kPosition);
    // Without the reopen this last line would fall in the retry pause, and nothing after it
    // would write it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return sentLines(log) == 1; }, kWaitMs))
        << testing::readText(log);
    EXPECT_NE(testing::readText(log).find(",gap,"), std::string::npos);
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(engine.comPort().Connected());
}

TEST_F(WindowSignals, TerminateAndInterruptEndTheEventLoop) {
    for (const int number : {SIGTERM, SIGINT}) {
        QTimer::singleShot(0, [number] { ::raise(number); });
        // The program's own loop: it ends with status 0 instead of the process being killed.
        QTimer failsafe;
        failsafe.setSingleShot(true);
        QObject::connect(&failsafe, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        failsafe.start(kWaitMs);
        EXPECT_EQ(QCoreApplication::exec(), 0) << number;
    }
}

}  // namespace
}  // namespace beamlink
