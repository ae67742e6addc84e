// SPDX-License-Identifier: MIT
// The window after its network serial server went away and came back on the same port: the
// status line says the link is lost and will be reopened, the process sleeps meanwhile, and
// records flow again without a click, the selected mode's action having run again.
#include <QLabel>

#include <chrono>
#include <ctime>
#include <iostream>
#include <memory>
#include <string>

#include "CpuUse.h"
#include "WindowFixture.h"

namespace beamlink {
namespace {

using Clock = std::chrono::steady_clock;

struct ReturnCase {
    const char* name;
    // "Send data to beam unit" selected after control started: the first cycle after the
    // return stops control again; else it starts control again.
    bool stopAfterControl;
};

void PrintTo(const ReturnCase& c, std::ostream* os) {
    *os << c.name;
}

class Return : public WindowAgainstSimulator, public ::testing::WithParamInterface<ReturnCase> {
protected:
    std::string statusLine() { return WindowAgainstSimulator::statusLine().toStdString(); }
    bool statusSays(const std::string& part) {
        return QTest::qWaitFor([&] { return statusLine().find(part) != std::string::npos; },
                               kWaitMs);
    }
    std::string receiveFrom(sim::BeamSim& unit, std::size_t records) {
        std::string got;
        (void)QTest::qWaitFor(
            [&] {
                got += unit.takeReceived();
                return static_cast<std::size_t>(std::count(got.begin(), got.end(), '\r')) >=
                       records;
            },
            kWaitMs);
        return got;
    }
    void pulse(sim::BeamSim& unit) {
        unit.setCts(false);
        unit.setCts(true);
    }
};

TEST_P(Return, RecordsFlowAgainAfterAServerRestartWithoutAClick) {
    auto unit = std::make_unique<sim::BeamSim>();
    const int tcpPort = unit->port();
    engine.comPort().setPort(unit->url());
    click(kSendDataAndControl);
    ASSERT_TRUE(unit->waitForClient(kWaitMs));
    pulse(*unit);
    ASSERT_EQ(receiveFrom(*unit, 2), std::string(kStart) + kPosition);
    if (GetParam().stopAfterControl) {
        click(kSendData);
        pulse(*unit);
        ASSERT_EQ(receiveFrom(*unit, 2), std::string(kStop) + kPosition);
    }

    unit.reset();
    ASSERT_TRUE(statusSays(": lost")) << statusLine();
    EXPECT_TRUE(statusSays("the port is opened again when it returns")) << statusLine();
    EXPECT_TRUE(engine.comPort().Connected());
    const double cpuBefore = testing::processCpuSeconds();
    QTest::qWait(2000);
    const double cpuWhileAway = testing::processCpuSeconds() - cpuBefore;
    EXPECT_LT(cpuWhileAway, testing::kSleepingCoreShare * 2.0);
    EXPECT_TRUE(statusSays("Not yet: Unable to open com port")) << statusLine();

    sim::BeamSimOptions options;
    options.port = tcpPort;
    unit = std::make_unique<sim::BeamSim>(options);
    const auto back = Clock::now();
    ASSERT_TRUE(statusSays(": open again")) << statusLine();
    const auto openAgain = Clock::now();
    EXPECT_EQ(statusLine().find("Link lost"), std::string::npos) << statusLine();
    pulse(*unit);
    EXPECT_EQ(receiveFrom(*unit, 2),
              std::string(GetParam().stopAfterControl ? kStop : kStart) + kPosition);
    const auto firstRecords = Clock::now();
    pulse(*unit);
    EXPECT_EQ(receiveFrom(*unit, 1), kPosition);
    std::cout << "[ figure   ] window over rfc2217: server back to open again "
              << std::chrono::duration_cast<std::chrono::milliseconds>(openAgain - back).count()
              << " ms, to the first records at the next rise "
              << std::chrono::duration_cast<std::chrono::milliseconds>(firstRecords - back).count()
              << " ms; CPU while away " << cpuWhileAway * 1000 << " ms in 2 s\n";

    click(kNoExternalUnit);
    EXPECT_TRUE(unit->waitForDisconnect(kWaitMs));
}

INSTANTIATE_TEST_SUITE_P(Modes, Return,
                         ::testing::Values(ReturnCase{"ControlBeamStartsControlAgain", false},
                                           ReturnCase{"SendDataStopsControlAgain", true}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// Selecting "No external unit" while the port is waited for ends the waiting at once.
TEST_F(WindowAgainstSimulator, NoExternalUnitEndsTheWaitingForALostPort) {
    auto unit = std::make_unique<sim::BeamSim>();
    engine.comPort().setPort(unit->url());
    click(kSendData);
    ASSERT_TRUE(unit->waitForClient(kWaitMs));
    unit.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine.comPort().Lost(); }, kWaitMs));
    const auto start = Clock::now();
    click(kNoExternalUnit);
    // Closing's own bound; the waiting itself ends at once.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2000));
    EXPECT_FALSE(engine.comPort().Connected());
}

}  // namespace
}  // namespace beamlink
