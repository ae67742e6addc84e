// SPDX-License-Identifier: MIT
// The status line's wording and timing, with a clock the test sets.
#include "LinkStatus.h"

#include <gtest/gtest.h>

namespace beamlink {
namespace {

using namespace std::chrono_literals;
using Clock = LinkStatus::Clock;

const Clock::time_point t0 = Clock::time_point() + 1000h;

// The port's condition as it would publish it.
LineCondition lineIn(LineState state, CtsWatching cts = {CtsWatch::Waits, "ftdi_sio"}) {
    LineCondition line;
    line.state = state;
    if (state != LineState::Closed) {
        line.cts = std::move(cts);
    }
    return line;
}
const LineCondition kClosed = lineIn(LineState::Closed);
const LineCondition kOpen = lineIn(LineState::Open);
const LineCondition kLost = lineIn(LineState::Lost);

LineCondition back(const std::string& otherDevice = {}) {
    LineCondition line = lineIn(LineState::Back);
    line.otherDevice = otherDevice;
    return line;
}
LineCondition lostAndNotYet(const std::string& reopenError) {
    LineCondition line = kLost;
    line.reopenError = reopenError;
    return line;
}

TEST(LinkStatus, SummarisesPortCtsRecordsReportAndTimeUpdate) {
    LinkStatus s;
    EXPECT_EQ(s.text("COM1", t0),
              "COM1: closed \u00b7 CTS off \u00b7 0 records sent \u00b7 "
              "no antenna report");
    s.line(kOpen, t0);
    s.ctsReported(true);
    s.recordSent();
    EXPECT_EQ(s.text("ttyUSB0", t0),
              "ttyUSB0: open \u00b7 CTS on \u00b7 1 record sent \u00b7 no antenna report");
    s.recordSent();
    s.reportAccepted(t0);
    s.timePending(true);
    EXPECT_EQ(s.text("ttyUSB0", t0 + 2500ms),
              "ttyUSB0: open \u00b7 CTS on \u00b7 2 records sent \u00b7 last report 2 s ago "
              "\u00b7 time update pending");
    s.timePending(false);
    EXPECT_EQ(s.text("ttyUSB0", t0 + 61s),
              "ttyUSB0: open \u00b7 CTS on \u00b7 2 records sent \u00b7 last report over a "
              "minute ago \u00b7 time update acknowledged");
    s.line(kLost, t0);
    s.line(kLost, t0);  // told again, still lost
    EXPECT_EQ(s.text("", t0).rfind("(no port): lost \u00b7 CTS off \u00b7", 0), 0u);
    s.line(kClosed, t0);
    EXPECT_EQ(s.text("x", t0).rfind("x: closed \u00b7 CTS off \u00b7", 0), 0u);
}

// Antenna values are live only while the port is open and the last report is under 10 s old.
TEST(LinkStatus, AntennaIsLiveForTenSecondsAfterAReportWhileOpen) {
    LinkStatus s;
    s.line(kOpen, t0);
    EXPECT_FALSE(s.antennaLive(t0));
    s.reportAccepted(t0);
    EXPECT_TRUE(s.antennaLive(t0 + 9999ms));
    EXPECT_FALSE(s.antennaLive(t0 + 10s));
    EXPECT_TRUE(s.antennaLive(t0 + 1s));
    s.line(kLost, t0);
    EXPECT_FALSE(s.antennaLive(t0 + 1s));
    s.line(back(), t0);
    EXPECT_TRUE(s.antennaLive(t0 + 1s)) << "back is up";
    s.line(kClosed, t0);
    s.line(kOpen, t0);
    EXPECT_TRUE(s.antennaLive(t0 + 1s));
    s.line(kClosed, t0);
    EXPECT_FALSE(s.antennaLive(t0 + 1s));
}

// The line ages only while its text would change: the timer behind it must be able to stop.
TEST(LinkStatus, AgesOnlyWhileAReportAgeIsCountedOrAnErrorIsShown) {
    LinkStatus s;
    EXPECT_FALSE(s.ageing(t0));
    s.reportAccepted(t0);
    EXPECT_TRUE(s.ageing(t0 + 59s));
    EXPECT_FALSE(s.ageing(t0 + 60s));
    s.eventError("Invalid floating point value", t0 + 60s);
    EXPECT_TRUE(s.ageing(t0 + 69s));
    EXPECT_NE(s.text("p", t0 + 69s).find("\nError: Invalid floating point value"),
              std::string::npos);
    EXPECT_FALSE(s.ageing(t0 + 70s));
    EXPECT_EQ(s.text("p", t0 + 70s).find("Error"), std::string::npos);
}

// The service tries a failed opening again by itself: no advice to click what it has no window for.
TEST(LinkStatus, AFailedOpeningTriedAgainSaysSoInsteadOfAdvice) {
    LinkStatus s;
    s.openFailed("Unable to open com port (win error code: 111)", true);
    const std::string text = s.text("rfc2217://127.0.0.1:4000", t0);
    EXPECT_NE(text.find("\nLink down: Unable to open com port (win error code: 111). Trying again "
                        "by itself."),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("Update COM info"), std::string::npos);
}

TEST(LinkStatus, AdviceAfterAFailureStaysUntilTheOperatorActs) {
    LinkStatus s;
    s.openFailed("Unable to open com port (win error code: 2)");
    const std::string text = s.text("COM7", t0);
    EXPECT_NE(text.find("COM7: closed"), std::string::npos);
    EXPECT_NE(text.find("\nLink down: Unable to open com port (win error code: 2). Choose the "
                        "port in \"Update COM info\", or select another mode and then this one "
                        "again."),
              std::string::npos)
        << text;
    s.line(kClosed, t0);
    EXPECT_NE(s.text("COM7", t0).find("Link down"), std::string::npos);
    s.clearAdvice();
    EXPECT_EQ(s.text("COM7", t0).find('\n'), std::string::npos);
    s.storeFailed();
    EXPECT_NE(s.text("COM7", t0)
                  .find("\nSettings not stored: select another mode, then "
                        "\"Update COM info\" again."),
              std::string::npos);
}

// Three lines at most: the port, the source, then the advice or, for its ten seconds, an error.
TEST(LinkStatus, TheSourceHasALineOfItsOwnAndAFreshErrorTakesTheAdvicesLine) {
    LinkStatus s;
    s.setSource("Sending the sun for 52.2000 N 5.1000 E");
    s.line(kOpen, t0);
    s.line(kLost, t0);
    const std::string port =
        "p: lost \u00b7 CTS off \u00b7 0 records sent \u00b7 no antenna report";
    const std::string lost =
        "\nLink lost: check the cable or the server; the port is opened again when it "
        "returns.";
    EXPECT_EQ(s.text("p", t0), port + "\nSending the sun for 52.2000 N 5.1000 E" + lost);
    s.eventError("Invalid floating point value", t0);
    EXPECT_EQ(s.text("p", t0 + 9s), port +
                                        "\nSending the sun for 52.2000 N 5.1000 E\nError: "
                                        "Invalid floating point value");
    EXPECT_EQ(s.text("p", t0 + 10s), port + "\nSending the sun for 52.2000 N 5.1000 E" + lost);
    s.setSource("");
    s.line(kClosed, t0);
    EXPECT_EQ(s.text("p", t0 + 10s).find('\n'), std::string::npos);
}

// A lost line is waited for: it says so, then why a try failed, then that it is open again,
// and which other device answers now when one does; a closing clears all of it.
TEST(LinkStatus, LostThenWaitedForThenOpenAgain) {
    LinkStatus s;
    s.line(kOpen, t0);
    s.ctsReported(true);
    s.line(kLost, t0);
    s.line(lostAndNotYet("Unable to open com port (win error code: 13)"), t0);
    std::string text = s.text("ttyUSB0", t0);
    EXPECT_EQ(text.rfind("ttyUSB0: lost \u00b7 CTS off \u00b7", 0), 0u) << text;
    EXPECT_NE(text.find("\nLink lost: check the cable or the server; the port is opened again "
                        "when it returns. Not yet: Unable to open com port (win error code: 13)"),
              std::string::npos)
        << text;

    s.line(back(), t0);
    text = s.text("ttyUSB0", t0);
    EXPECT_EQ(text.rfind("ttyUSB0: open again \u00b7", 0), 0u) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;

    s.line(kLost, t0);
    EXPECT_EQ(s.text("ttyUSB0", t0).find("Not yet"), std::string::npos) << "a new loss";
    s.line(back("/dev/serial/by-id/usb-FTDI_B-if00-port0"), t0);
    EXPECT_NE(s.text("ttyUSB0", t0)
                  .find("\nAnother device answers on this port now: "
                        "/dev/serial/by-id/usb-FTDI_B-if00-port0"),
              std::string::npos);
    s.line(kClosed, t0);
    text = s.text("ttyUSB0", t0);
    EXPECT_EQ(text.rfind("ttyUSB0: closed", 0), 0u);
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
}

// "open again" is news, as a fresh error is: it gives way to "open" after kErrorShown, and
// the line stops ageing then, so the status timer can stop. Another device on the port is a
// lasting fact and stays.
TEST(LinkStatus, OpenAgainGivesWayAfterTenSeconds) {
    LinkStatus s;
    s.line(kOpen, t0);
    s.line(kLost, t0);
    s.line(back(), t0);
    s.line(back(), t0 + 5s);  // told again: the same return, its while unchanged
    EXPECT_TRUE(s.ageing(t0 + 9s));
    EXPECT_EQ(s.text("ttyUSB0", t0 + 9s).rfind("ttyUSB0: open again \u00b7", 0), 0u);
    EXPECT_FALSE(s.ageing(t0 + 10s));
    EXPECT_EQ(s.text("ttyUSB0", t0 + 10s).rfind("ttyUSB0: open \u00b7", 0), 0u);
    EXPECT_EQ(s.text("ttyUSB0", t0 + 600s).rfind("ttyUSB0: open \u00b7", 0), 0u);

    // A second return starts its own while; a loss meanwhile is no return to age for.
    s.line(kLost, t0 + 20s);
    EXPECT_FALSE(s.ageing(t0 + 20s));
    s.line(back("/dev/serial/by-id/usb-FTDI_B-if00-port0"), t0 + 20s);
    EXPECT_TRUE(s.ageing(t0 + 29s));
    EXPECT_FALSE(s.ageing(t0 + 30s));
    const std::string text = s.text("ttyUSB0", t0 + 30s);
    EXPECT_EQ(text.rfind("ttyUSB0: open \u00b7", 0), 0u) << text;
    EXPECT_NE(text.find("\nAnother device answers on this port now: "), std::string::npos);

    // Closed and opened again: plainly open, nothing ageing.
    s.line(kLost, t0 + 39s);
    s.line(back(), t0 + 40s);
    s.line(kClosed, t0 + 40s);
    s.line(kOpen, t0 + 40s);
    EXPECT_EQ(s.text("ttyUSB0", t0 + 41s).rfind("ttyUSB0: open \u00b7", 0), 0u);
    EXPECT_FALSE(s.ageing(t0 + 41s));
}

// A lost line that is not waited for says what brings it back instead.
TEST(LinkStatus, LostWithoutWaitingSaysHowToOpenItAgain) {
    LinkStatus s;
    s.line(lineIn(LineState::Open, {CtsWatch::NoModemLines, ""}), t0);
    LineCondition lost = lineIn(LineState::Lost, {CtsWatch::NoModemLines, ""});
    lost.mayReturn = false;
    lost.whyNoReturn = "a pseudo-terminal's name passes to the next terminal opened";
    s.line(lost, t0);
    const std::string text = s.text("/dev/pts/3", t0);
    EXPECT_EQ(text.rfind("/dev/pts/3: lost \u00b7", 0), 0u) << text;
    EXPECT_NE(text.find("\nLink lost: this pseudo-terminal is not opened again by itself. Once "
                        "its other end is back, select \"No external unit\", then the mode "
                        "again."),
              std::string::npos)
        << text;
    s.line(kClosed, t0);
    s.line(kOpen, t0);
    s.line(kLost, t0);
    EXPECT_NE(s.text("ttyUSB0", t0).find("the port is opened again when it returns"),
              std::string::npos);
}

const std::string kQuietHint =
    "\nNo CTS change in 30 s: is the beam unit powered, and its CTS wired to the PC's CTS pin?";
const std::string kWithoutCts =
    "\nPort without CTS: the beam unit cannot pace the exchange. Use a USB-RS232 adapter with a "
    "CTS line.";

bool says(const LinkStatus& s, const std::string& words, Clock::time_point now) {
    return s.text("ttyUSB0", now).find(words) != std::string::npos;
}

// On a ch341 port the hint also names the adapter fault that looks the same, and the way out;
// the closing forgets it.
TEST(LinkStatus, TheQuietCtsHintNamesTheSilentCh340OnACh341Port) {
    const std::string ch340 =
        " Some CH340 adapters never report CTS under Linux's ch341 driver: try another adapter "
        "(FTDI, PL2303 or CP2102).";
    LinkStatus s;
    s.line(lineIn(LineState::Open, {CtsWatch::Waits, "ch341-uart"}), t0);
    s.sendingSelected(true, t0);
    EXPECT_FALSE(says(s, "CH340", t0 + 29s));
    EXPECT_TRUE(says(s, kQuietHint + ch340, t0 + 30s)) << s.text("ttyUSB0", t0 + 30s);
    s.line(kClosed, t0 + 40s);
    s.line(kOpen, t0 + 40s);
    s.sendingSelected(true, t0 + 40s);
    EXPECT_TRUE(says(s, kQuietHint, t0 + 70s));
    EXPECT_FALSE(says(s, "CH340", t0 + 70s));
    for (const char* driver : {"ftdi_sio", "pl2303", "cp210x", ""}) {
        EXPECT_EQ(quietCtsSuspect(driver), QuietCtsSuspect::UnitOrCable) << driver;
    }
}

// Thirty seconds of sending without a single CTS change: the status line says what to check,
// and the line keeps ageing until then so the hint appears without anything else happening.
TEST(LinkStatus, SaysWhatToCheckAfterThirtySecondsOfSendingWithoutACtsChange) {
    LinkStatus s;
    s.line(kOpen, t0);
    s.ctsReported(true);  // the opening's own report, before the mode counts as selected
    s.sendingSelected(true, t0);
    EXPECT_TRUE(s.ageing(t0 + 29s));
    EXPECT_FALSE(says(s, "No CTS change", t0 + 29999ms));
    EXPECT_TRUE(says(s, kQuietHint, t0 + 30s)) << s.text("ttyUSB0", t0 + 30s);
    EXPECT_FALSE(s.ageing(t0 + 30s));
    // Switching to the other sending mode keeps the clock.
    s.sendingSelected(true, t0 + 20s);
    EXPECT_TRUE(says(s, kQuietHint, t0 + 31s));

    // One change proves the line: no hint for the rest of this selection.
    s.ctsReported(false);
    EXPECT_FALSE(says(s, "No CTS change", t0 + 31s));
    EXPECT_FALSE(says(s, "No CTS change", t0 + 10min));
    EXPECT_FALSE(s.ageing(t0 + 31s));

    // A new selection after "No external unit" starts a new clock.
    s.sendingSelected(false, t0 + 40s);
    s.sendingSelected(true, t0 + 50s);
    EXPECT_TRUE(s.ageing(t0 + 79s));
    EXPECT_FALSE(says(s, "No CTS change", t0 + 79s));
    EXPECT_TRUE(says(s, kQuietHint, t0 + 80s));
}

TEST(LinkStatus, GivesNoQuietCtsHintWhileNotSendingOrNotOpen) {
    LinkStatus closed;
    closed.sendingSelected(true, t0);
    EXPECT_FALSE(says(closed, "No CTS change", t0 + 1h));
    EXPECT_FALSE(closed.ageing(t0));

    LinkStatus notSending;
    notSending.line(kOpen, t0);
    notSending.sendingSelected(false, t0);
    EXPECT_FALSE(says(notSending, "No CTS change", t0 + 1h));

    LinkStatus lost;
    lost.line(kOpen, t0);
    lost.sendingSelected(true, t0);
    lost.line(kLost, t0);
    EXPECT_FALSE(says(lost, "No CTS change", t0 + 1h));
    EXPECT_FALSE(lost.ageing(t0));

    LinkStatus reopened;
    reopened.line(kOpen, t0);
    reopened.sendingSelected(true, t0);
    reopened.line(kClosed, t0);
    reopened.line(kOpen, t0);
    EXPECT_FALSE(says(reopened, "No CTS change", t0 + 1h)) << "the clock outlived the closing";
}

// A port whose driver cannot report CTS says so, instead of the hint, until the port closes.
TEST(LinkStatus, SaysAPortWithoutCtsInsteadOfTheHintUntilClosed) {
    const CtsWatching noCts{CtsWatch::NoCts, "cdc_acm"};
    LinkStatus s;
    s.line(lineIn(LineState::Open, noCts), t0);
    s.sendingSelected(true, t0);
    EXPECT_EQ(s.text("ttyACM0", t0),
              "ttyACM0: open \u00b7 CTS off \u00b7 0 records sent \u00b7 no antenna report" +
                  kWithoutCts);
    EXPECT_FALSE(says(s, "No CTS change", t0 + 1h));
    EXPECT_FALSE(s.ageing(t0));
    // Lost, it says the loss; back, the port still has no CTS.
    s.line(lineIn(LineState::Lost, noCts), t0);
    EXPECT_FALSE(says(s, "without CTS", t0));
    s.line(lineIn(LineState::Back, noCts), t0);
    EXPECT_TRUE(says(s, kWithoutCts, t0));
    s.line(kClosed, t0);
    EXPECT_FALSE(says(s, "without CTS", t0));
    s.line(kOpen, t0);
    EXPECT_FALSE(says(s, "without CTS", t0));
}

}  // namespace
}  // namespace beamlink
