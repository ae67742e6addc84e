// SPDX-License-Identifier: MIT
// The station engine on its own, under a QCoreApplication (no widgets, no display), against the
// beam-unit simulator over RFC 2217 on loopback: the radio group's rules, the actions that move
// the selection themselves, an opening tried again by itself, and a reopening for new settings.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BeamSim.h"
#include "PtyPair.h"
#include "StationEngine.h"
#include "TempDir.h"

namespace beamlink {
namespace {

constexpr int kWaitMs = 5000;
constexpr const char* kStart = "68 4320 101 68 \r";
constexpr const char* kPosition = "67 4320 101 12 \r";

class StationEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine.comPort().setPort(sim->url());
        engine.FormActivate();
    }

    // The records the unit gets for one CTS rise.
    std::string rise(std::size_t records) {
        sim->setCts(false);
        sim->setCts(true);
        return received(records);
    }

    std::string received(std::size_t records) {
        std::string got;
        // A short count shows in the comparison of what came.
        (void)QTest::qWaitFor(
            [&] {
                got += sim->takeReceived();
                return static_cast<std::size_t>(std::count(got.begin(), got.end(), '\r')) >=
                       records;
            },
            kWaitMs);
        return got;
    }

    // Nothing more arrives for a while.
    std::string quiet() {
        QTest::qWait(300);
        return sim->takeReceived();
    }

    std::unique_ptr<sim::BeamSim> sim = std::make_unique<sim::BeamSim>();
    StationEngine engine;
};

TEST_F(StationEngineTest, ASelectionRunsItsActionOnceAndTheSelectedEntryDoesNothing) {
    EXPECT_EQ(engine.ItemIndex(), kNoExternalUnit);
    QSignalSpy moves(&engine, &StationEngine::selectionChanged);

    engine.RadioGroup1Click(kNoExternalUnit);
    EXPECT_EQ(moves.count(), 0);
    EXPECT_FALSE(engine.comPort().Connected());

    engine.RadioGroup1Click(kSendDataAndControl);
    ASSERT_TRUE(engine.comPort().Connected());
    ASSERT_TRUE(sim->waitForClient(kWaitMs));
    EXPECT_EQ(rise(2), std::string(kStart) + kPosition);
    // Selected again: no second start-control record.
    engine.RadioGroup1Click(kSendDataAndControl);
    EXPECT_EQ(rise(1), kPosition);
    EXPECT_EQ(quiet(), "");
    EXPECT_EQ(moves.count(), 1);
}

TEST_F(StationEngineTest, UpdateTimeEndsOnSendDataAndUpdateComInfoOnNoExternalUnit) {
    testing::TempDir dir;
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    QSignalSpy moves(&engine, &StationEngine::selectionChanged);

    engine.RadioGroup1Click(kUpdateTime);
    EXPECT_TRUE(engine.state().TimePending);
    EXPECT_TRUE(engine.state().LinkActive);
    EXPECT_EQ(engine.ItemIndex(), kSendData);

    // Without a window there is no dialog: the settings are stored as they are.
    engine.RadioGroup1Click(kUpdateComInfo);
    EXPECT_EQ(engine.ItemIndex(), kNoExternalUnit);
    EXPECT_FALSE(engine.comPort().Connected());
    EXPECT_TRUE(std::filesystem::exists(dir.file("SerialPort.ini")));
    std::filesystem::current_path(before);

    std::vector<int> order;
    for (const QList<QVariant>& move : moves) {
        order.push_back(move.at(0).toInt());
    }
    EXPECT_EQ(order, (std::vector<int>{kUpdateTime, kSendData, kUpdateComInfo, kNoExternalUnit}));
}

// The service's start before the unit's server is up: the opening fails, is tried again with
// the pauses of a lost line's return, and records flow once the server is there.
TEST_F(StationEngineTest, AFailedOpeningIsTriedAgainUntilThePortIsUp) {
    const int port = sim->port();
    sim.reset();
    engine.setRetryOpening(true);
    EXPECT_THROW(engine.RadioGroup1Click(kSendData), std::exception);
    EXPECT_FALSE(engine.comPort().Connected());
    EXPECT_EQ(engine.ItemIndex(), kSendData);
    EXPECT_NE(engine.statusText().find("Trying again by itself."), std::string::npos)
        << engine.statusText();

    sim::BeamSimOptions options;
    options.port = port;
    sim = std::make_unique<sim::BeamSim>(options);
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine.comPort().Connected(); }, 10000));
    ASSERT_TRUE(sim->waitForClient(kWaitMs));
    EXPECT_EQ(rise(1), kPosition);
}

// Without retries (the window) a failed opening stays failed until the operator acts.
TEST_F(StationEngineTest, WithoutRetriesAFailedOpeningIsLeftToTheOperator) {
    sim.reset();
    EXPECT_THROW(engine.RadioGroup1Click(kSendData), std::exception);
    QTest::qWait(1200);
    EXPECT_FALSE(engine.comPort().Connected());
}

// A reload with new port settings: the port opens again with CTS already high, which runs no
// cycle; the selected mode's action runs again, so control starts again at the next rise.
TEST_F(StationEngineTest, AReopeningRunsNoCycleInsideTheOpeningThenTheModeAgain) {
    engine.RadioGroup1Click(kSendDataAndControl);
    ASSERT_TRUE(sim->waitForClient(kWaitMs));
    EXPECT_EQ(rise(2), std::string(kStart) + kPosition);

    engine.reopenPort();
    ASSERT_TRUE(engine.comPort().Connected());
    ASSERT_TRUE(sim->waitForClient(kWaitMs));
    EXPECT_EQ(quiet(), "");
    EXPECT_EQ(engine.ItemIndex(), kSendDataAndControl);
    EXPECT_EQ(rise(2), std::string(kStart) + kPosition);
}

// A line reopened for new settings is watched as before: its loss is seen at once.
TEST(StationEngineLine, ALineReopenedForNewSettingsStillReportsItsLoss) {
    test::PtyPair pty;
    StationEngine engine;
    engine.comPort().setPort(pty.slavePath());
    engine.FormActivate();
    engine.RadioGroup1Click(kSendData);
    ASSERT_TRUE(engine.comPort().Connected());
    engine.reopenPort();
    ASSERT_TRUE(engine.comPort().Connected());
    pty.closeMaster();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return engine.comPort().condition().state == LineState::Lost; }, kWaitMs));
}

}  // namespace
}  // namespace beamlink
