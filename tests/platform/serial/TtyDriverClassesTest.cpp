// SPDX-License-Identifier: MIT
// The CTS watch on each kind of USB-serial driver, stood in for on a pseudo-terminal: waits and
// counters (ftdi_sio), waits without counters (pl2303, ch341), no waits (cp210x), no CTS at all
// (cdc_acm). Costs are counted as reads through the ioctl seam, never timed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/ioctl.h>

#include <QTest>

#include <algorithm>
#include <string>
#include <vector>

#include "ModemLinesFixture.h"
#include "TtyDriver.h"

namespace beamlink {
namespace {

using test::Chip;
using test::kWaitMs;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The re-reads after an entry are over once this many looks have followed it.
constexpr int kLooksAfterAnEntry = 6;
// A report given twice comes by the next look or the one after.
constexpr int kLooksForADouble = 2;

class DriverClass : public test::ModemLinesFixture, public ::testing::WithParamInterface<Chip> {
protected:
    DriverClass() : ModemLinesFixture(GetParam()) {}
};

std::string chipParamName(const ::testing::TestParamInfo<Chip>& info) {
    std::string name = test::chipName(info.param);
    name.erase(std::remove(name.begin(), name.end(), '_'), name.end());
    return name;
}

// Each edge waited for before the next: every rise and every fall is answered exactly once.
class EveryDriver : public DriverClass {};

TEST_P(EveryDriver, AnswersEachEdgeOnceWithTheLevelAfterIt) {
    port.Open();
    ASSERT_THAT(ctsReports, ElementsAre(false));
    constexpr std::size_t kEdges = 30;
    for (std::size_t edge = 1; edge <= kEdges; ++edge) {
        driver.toggleCts();
        ASSERT_TRUE(waitForReports(edge + 1)) << "edge " << edge << " was not answered";
        ASSERT_EQ(ctsReports.back(), edge % 2 == 1) << "edge " << edge;
    }
    ASSERT_TRUE(waitForLooks(kLooksAfterAnEntry));
    EXPECT_EQ(ctsReports.size(), kEdges + 1) << "an edge was answered twice";
    EXPECT_TRUE(errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Drivers, EveryDriver,
                         ::testing::Values(Chip::ftdiSio, Chip::pl2303, Chip::ch341, Chip::cp210x),
                         chipParamName);

// The drivers that can wait: edges that come in ways a single read of the level cannot see.
class WaitingDriver : public DriverClass {};

// A storm of edges each landing after the watch's read and before the wait's snapshot: the
// wait is not woken for it, so only the later reads can find it.
TEST_P(WaitingDriver, AnswersEdgesJustBeforeEachWaitOnceEach) {
    port.Open();
    constexpr int kRounds = 15;
    for (int round = 0; round < kRounds; ++round) {
        ASSERT_TRUE(waitForWaits(round + 1));
        driver.edgeAsNextWaitStarts();
        driver.toggleCts();  // ends this wait; the second edge comes as the next one starts
        ASSERT_TRUE(QTest::qWaitFor([&] { return driver.edgeAtNextWaitDone(); }, kWaitMs));
        const std::size_t expected = 1 + 2 * static_cast<std::size_t>(round + 1);
        ASSERT_TRUE(waitForReports(expected)) << "round " << round << ": an edge was missed";
        ASSERT_TRUE(waitForLooks(kLooksForADouble));
        ASSERT_EQ(ctsReports.size(), expected) << "round " << round << ": an edge came twice";
        ASSERT_EQ(ctsReports.back(), driver.cts()) << "round " << round;
    }
}

// The watch reads an edge before the wait it ends has returned: when the wake follows, it is
// the same edge, not a second one.
TEST_P(WaitingDriver, AnswersAnEdgeSeenBeforeItsWakeOnce) {
    port.Open();
    constexpr std::size_t kEdges = 12;
    for (std::size_t edge = 1; edge <= kEdges; ++edge) {
        ASSERT_TRUE(waitForWaits(static_cast<int>(edge)));
        driver.holdNextWakeUntilRead();
        driver.toggleCts();
        ASSERT_TRUE(waitForReports(1 + edge)) << "edge " << edge << " was not answered";
        ASSERT_TRUE(waitForWaits(static_cast<int>(edge) + 1));
        ASSERT_TRUE(waitForLooks(kLooksForADouble));
        ASSERT_EQ(ctsReports.size(), 1 + edge) << "edge " << edge << " was answered twice";
        ASSERT_EQ(ctsReports.back(), edge % 2 == 1) << "edge " << edge;
    }
}

// CTS went and came back between two looks: the level reads as before, and the change must
// still be answered, once.
TEST_P(WaitingDriver, AnswersAFallAndRiseBetweenTwoLooksOnce) {
    port.Open();
    ASSERT_TRUE(waitForWaits(1));
    driver.toggleCts();
    ASSERT_TRUE(waitForReports(2));
    constexpr std::size_t kPulses = 12;
    for (std::size_t pulse = 1; pulse <= kPulses; ++pulse) {
        ASSERT_TRUE(waitForWaits(static_cast<int>(pulse) + 1))
            << "pulse " << pulse << ", waits " << driver.calls(TIOCMIWAIT);
        driver.pulseCts();
        ASSERT_TRUE(waitForReports(2 + pulse)) << "pulse " << pulse << " was not answered";
        ASSERT_TRUE(waitForLooks(kLooksForADouble));
        ASSERT_EQ(ctsReports.size(), 2 + pulse) << "pulse " << pulse << " was answered twice";
        ASSERT_TRUE(ctsReports.back()) << "pulse " << pulse;
    }
}

INSTANTIATE_TEST_SUITE_P(Drivers, WaitingDriver,
                         ::testing::Values(Chip::ftdiSio, Chip::pl2303, Chip::ch341),
                         chipParamName);

// What an open port costs while the line is quiet, counted as reads of CTS or its counter.
struct IdleCase {
    Chip chip;
    int minLooksPerSecond;
    int maxLooksPerSecond;
};

void PrintTo(const IdleCase& c, std::ostream* os) {
    *os << test::chipName(c.chip);
}

class QuietPort : public test::ModemLinesFixture, public ::testing::WithParamInterface<IdleCase> {
protected:
    QuietPort() : ModemLinesFixture(GetParam().chip) {}
};

TEST_P(QuietPort, LooksOnlyAsOftenAsTheDriverNeeds) {
    constexpr int kSeconds = 2;
    port.Open();
    QTest::qWait(400);  // the opening's re-reads pass
    const int before = driver.looks();
    QTest::qWait(kSeconds * 1000);  // an observation period, not a wait for something to happen
    const int looks = driver.looks() - before;
    EXPECT_GE(looks, GetParam().minLooksPerSecond * kSeconds);
    EXPECT_LE(looks, GetParam().maxLooksPerSecond * kSeconds);
    EXPECT_TRUE(ctsReports.size() == 1 && errors.empty());
}

// Waiting drivers look once a second (at most 3 allowed); cp210x is read every 20 ms, and the
// lower bound only shows that it is read at all on a loaded machine.
INSTANTIATE_TEST_SUITE_P(Drivers, QuietPort,
                         ::testing::Values(IdleCase{Chip::ftdiSio, 0, 3},
                                           IdleCase{Chip::pl2303, 0, 3},
                                           IdleCase{Chip::ch341, 0, 3},
                                           IdleCase{Chip::cp210x, 10, 55},
                                           IdleCase{Chip::cdcAcm, 0, 0}),
                         [](const auto& testCase) {
                             return chipParamName({testCase.param.chip, testCase.index});
                         });

// The level a port reads at its opening: ch341 reads its status then; pl2303 knows nothing until
// the chip's first status packet, which the driver counts as a change when CTS is already high.
struct OpeningCase {
    Chip chip;
    std::vector<bool> afterOpening;
    std::vector<bool> afterFirstStatus;
};

void PrintTo(const OpeningCase& c, std::ostream* os) {
    *os << test::chipName(c.chip);
}

class OpeningWithCtsHigh : public test::ModemLinesFixture,
                           public ::testing::WithParamInterface<OpeningCase> {
protected:
    OpeningWithCtsHigh() : ModemLinesFixture(GetParam().chip, true) {}
};

TEST_P(OpeningWithCtsHigh, ReportsTheLevelTheDriverKnows) {
    port.Open();
    EXPECT_EQ(ctsReports, GetParam().afterOpening);
    ASSERT_TRUE(waitForLooks(kLooksForADouble));
    driver.firstStatus();
    waitForReports(GetParam().afterFirstStatus.size());
    ASSERT_TRUE(waitForLooks(kLooksForADouble));
    EXPECT_EQ(ctsReports, GetParam().afterFirstStatus);
}

INSTANTIATE_TEST_SUITE_P(Drivers, OpeningWithCtsHigh,
                         ::testing::Values(OpeningCase{Chip::ftdiSio, {true}, {true}},
                                           OpeningCase{Chip::ch341, {true}, {true}},
                                           OpeningCase{Chip::pl2303, {false}, {false, true}},
                                           OpeningCase{Chip::cp210x, {true}, {true}}),
                         [](const auto& testCase) {
                             return chipParamName({testCase.param.chip, testCase.index});
                         });

// cdc_acm accepts the wait and the counters but has no CTS: the operator hears so once, CTS
// reads off although the driver claims it on, and nothing is watched.
class PortWithoutCts : public test::ModemLinesFixture {
protected:
    PortWithoutCts() : ModemLinesFixture(Chip::cdcAcm) {}
};

TEST_F(PortWithoutCts, SaysSoAtTheOpeningReadsCtsOffAndWatchesNothing) {
    port.Open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !notices.empty(); }, kWaitMs));
    driver.toggleCts();
    driver.toggleCts();
    // Bytes still flow; by the time they have arrived, any CTS event would have too.
    ASSERT_TRUE(reportArrives());
    EXPECT_EQ(port.condition().cts, (CtsWatching{CtsWatch::NoCts, "cdc_acm"}));
    port.Close();
    EXPECT_EQ(port.condition().cts.how, CtsWatch::None);
    EXPECT_THAT(ctsReports, ElementsAre(false, false));
    ASSERT_THAT(notices, ElementsAre(HasSubstr(pty.slavePath())));
    EXPECT_THAT(notices[0], HasSubstr("cannot report CTS"));
    EXPECT_THAT(notices[0], HasSubstr("USB-RS232 adapter with a CTS line"));
    EXPECT_THAT(noticeKinds, ElementsAre(NoticeKind::NoCts));
    EXPECT_EQ(driver.looks(), 0);
    EXPECT_EQ(driver.calls(TIOCMIWAIT), 0);
}

}  // namespace
}  // namespace beamlink
