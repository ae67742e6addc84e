// SPDX-License-Identifier: MIT
// TComPort on a tty whose driver has modem lines: a stand-in driver over a pseudo-terminal, so
// CTS edges, the kernel's counters and its modem-line waits can be driven from the test, for
// each kind of USB-serial driver.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

// TCSETS2 needs struct termios2; glibc's <termios.h> must stay out of this file.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <QCoreApplication>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "EComPort.h"
#include "ExclusiveMode.h"
#include "ModemLinesFixture.h"
#include "TtyDevice.h"

namespace beamlink {
namespace {

using test::kWaitMs;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class TtyModemLinesTest : public test::ModemLinesFixture {};

TEST_F(TtyModemLinesTest, EveryCtsEdgeIsReportedOnceWithTheLevelAfterIt) {
    port.Open();
    ASSERT_THAT(ctsReports, ElementsAre(false));

    constexpr std::size_t kEdges = 100;
    for (std::size_t edge = 1; edge <= kEdges; ++edge) {
        driver.toggleCts();
        ASSERT_TRUE(waitForReports(edge + 1)) << "edge " << edge << " was not reported";
        ASSERT_EQ(ctsReports.back(), edge % 2 == 1) << "edge " << edge;
    }
    // A report that came twice has arrived by the time bytes sent after the last edge have.
    ASSERT_TRUE(reportArrives());
    EXPECT_EQ(ctsReports.size(), kEdges + 1);
    EXPECT_TRUE(errors.empty());
}

// An edge that lands after the count was read and before TIOCMIWAIT takes its snapshot does
// not end that wait; it must be reported all the same.
struct WindowCase {
    const char* name;
    bool afterAnEdge;     // else the edge comes as the first wait of the opening starts
    std::size_t reports;  // the opening's own report included
};

void PrintTo(const WindowCase& c, std::ostream* os) {
    *os << c.name;
}

class TtyCtsWindowTest : public TtyModemLinesTest,
                         public ::testing::WithParamInterface<WindowCase> {};

TEST_P(TtyCtsWindowTest, EdgeJustBeforeTheWaitStartsIsReported) {
    const WindowCase& c = GetParam();
    if (c.afterAnEdge) {
        port.Open();
        ASSERT_TRUE(waitForWaits(1));
        driver.edgeAsNextWaitStarts();
        driver.toggleCts();  // ends the first wait; the window edge comes as the next starts
    } else {
        driver.edgeAsNextWaitStarts();
        port.Open();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return driver.edgeAtNextWaitDone(); }, kWaitMs));
    ASSERT_TRUE(waitForReports(c.reports)) << "the window edge was not reported";
    EXPECT_EQ(ctsReports.back(), driver.cts());
}

INSTANTIATE_TEST_SUITE_P(Edges, TtyCtsWindowTest,
                         ::testing::Values(WindowCase{"AsTheFirstWaitStarts", false, 2},
                                           WindowCase{"AfterAnEdge", true, 3}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// A driver that reads its modem lines but refuses the waits, or both the waits and the counters.
struct RefusalCase {
    const char* name;
    std::vector<unsigned long> requests;
    int error;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class TtyWithoutWaitsTest : public TtyModemLinesTest,
                            public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(TtyWithoutWaitsTest, ReadsCtsEveryTwentyMillisecondsAndSaysSoOnce) {
    for (unsigned long request : GetParam().requests) {
        driver.refuse(request, GetParam().error);
    }
    port.Open();
    constexpr std::size_t kEdges = 20;
    bool reported = true;
    for (std::size_t edge = 1; reported && edge <= kEdges; ++edge) {
        driver.toggleCts();
        reported = waitForReports(edge + 1);
        EXPECT_TRUE(reported) << "edge " << edge << " was not reported";
    }
    EXPECT_EQ(port.condition().cts.how, CtsWatch::Polling);
    port.Close();
    ASSERT_EQ(ctsReports.size(), kEdges + 2);  // the opening's and the closing's reports too
    for (std::size_t edge = 1; edge <= kEdges; ++edge) {
        EXPECT_EQ(ctsReports[edge], edge % 2 == 1) << "edge " << edge;
    }
    ASSERT_THAT(notices, ElementsAre(HasSubstr(pty.slavePath())));
    EXPECT_THAT(notices[0], HasSubstr("every 20 ms"));
    EXPECT_THAT(noticeKinds, ElementsAre(NoticeKind::CtsWatch));
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, TtyWithoutWaitsTest,
    ::testing::Values(RefusalCase{"WaitsUnknown", {TIOCMIWAIT}, ENOTTY},
                      RefusalCase{"WaitsInvalid", {TIOCMIWAIT}, EINVAL},
                      RefusalCase{"WaitsAndCountersUnknown", {TIOCMIWAIT, TIOCGICOUNT}, ENOTTY}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// Counters that fail once edges have been counted: the reading that takes over starts from the
// level last reported, so it neither repeats that report nor misses the edge that ended the wait.
struct LaterFailureCase {
    const char* name;
    bool edgeEndsTheWait;  // else the quiet line's next look finds the failure
};

void PrintTo(const LaterFailureCase& c, std::ostream* os) {
    *os << c.name;
}

class TtyCountersFailLaterTest : public TtyModemLinesTest,
                                 public ::testing::WithParamInterface<LaterFailureCase> {};

TEST_P(TtyCountersFailLaterTest, ReadingTakesOverFromTheLevelLastReported) {
    port.Open();
    ASSERT_TRUE(waitForWaits(1));
    driver.toggleCts();
    ASSERT_TRUE(waitForReports(2));
    ASSERT_TRUE(waitForWaits(2));
    driver.refuse(TIOCGICOUNT, EINVAL);
    if (GetParam().edgeEndsTheWait) {
        driver.toggleCts();
        ASSERT_TRUE(waitForReports(3)) << "the edge that ended the wait was not reported";
    } else {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !notices.empty(); }, kWaitMs));
        ASSERT_TRUE(waitForLooks(3));
        driver.toggleCts();
        ASSERT_TRUE(waitForReports(3));
    }
    ASSERT_TRUE(waitForLooks(3));  // a doubled report has arrived by now
    driver.toggleCts();
    ASSERT_TRUE(waitForReports(4));
    ASSERT_TRUE(waitForLooks(3));
    EXPECT_THAT(ctsReports, ElementsAre(false, true, false, true));
    ASSERT_THAT(notices, ElementsAre(HasSubstr("every 20 ms")));
    EXPECT_THAT(noticeKinds, ElementsAre(NoticeKind::CtsWatch));
    EXPECT_EQ(port.condition().cts.how, CtsWatch::Polling);
}

INSTANTIATE_TEST_SUITE_P(Counters, TtyCountersFailLaterTest,
                         ::testing::Values(LaterFailureCase{"OnTheEdgeThatEndsTheWait", true},
                                           LaterFailureCase{"OnAQuietLine", false}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// The pseudo-terminal's own answers: no modem lines at all.
class TtyWithoutModemLinesTest : public test::ModemLinesFixture {
protected:
    TtyWithoutModemLinesTest() : ModemLinesFixture(test::Chip::pty) {}
};

TEST_F(TtyWithoutModemLinesTest, IsNeitherWatchedNorPolled) {
    port.Open();
    const int afterOpening = modemLineCalls();
    QTest::qWait(300);  // an observation period, not a wait for something to happen
    EXPECT_EQ(modemLineCalls(), afterOpening);
    EXPECT_EQ(driver.calls(TIOCMIWAIT), 0);
    EXPECT_EQ(port.condition().cts.how, CtsWatch::NoModemLines);
    port.Close();
    QTest::qWait(10);  // notices are posted to the main thread
    EXPECT_THAT(notices, ::testing::IsEmpty());
    EXPECT_THAT(ctsReports, ElementsAre(false, false));
}

// Each step of the opening after exclusive mode was set, failing.
struct SetupFailure {
    const char* name;
    unsigned long request;
    const char* message;
};

void PrintTo(const SetupFailure& c, std::ostream* os) {
    *os << c.name;
}

class TtyFailedOpeningTest : public TtyModemLinesTest,
                             public ::testing::WithParamInterface<SetupFailure> {};

TEST_P(TtyFailedOpeningTest, LeavesNeitherExclusiveModeNorTheDeviceOpen) {
    driver.refuse(GetParam().request, EIO);
    try {
        port.Open();
        FAIL() << "Open() did not throw";
    } catch (const EComPort& e) {
        EXPECT_EQ(std::string(e.what()), GetParam().message);
    }
    EXPECT_FALSE(port.Connected());
    EXPECT_FALSE(test::leftExclusive(pty.slavePath()));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, TtyFailedOpeningTest,
    ::testing::Values(
        SetupFailure{"ReadingTheLine", TCGETS2, "SetCommState function failed (win error code: 5)"},
        SetupFailure{"SettingTheLine", TCSETS2, "SetCommState function failed (win error code: 5)"},
        SetupFailure{"LoweringDtrAndRts", TIOCMBIC,
                     "SetCommState function failed (win error code: 5)"},
        SetupFailure{"FlushingInput", TCFLSH, "SetCommState function failed (win error code: 5)"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace beamlink
