// SPDX-License-Identifier: MIT
// One rotator session, command by command: the answers rotctld gives (checked against Hamlib's
// rotctld with its dummy rotator), and which commands change the position sent.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "RotatorProtocol.h"

namespace beamlink {
namespace {

// The window's side, reduced to what the protocol touches.
struct Target : RotatorTarget {
    // Every position the session passed to setPosition, in order. Tests check that it stays empty
    // when a command must change nothing.
    std::vector<RotatorPosition> sets;
    // What antennaPosition reports. Left empty, there is no report, and get_pos answers RPRT -5
    // rather than a zero position.
    std::optional<RotatorPosition> antenna;
    // Returned by stop so a test can choose which answer code the session gives; stops counts the
    // calls.
    StopResult stopResult = StopResult::done;
    int stops = 0;
    void setPosition(RotatorPosition p) override { sets.push_back(p); }
    std::optional<RotatorPosition> antennaPosition() const override { return antenna; }
    StopResult stop() override {
        ++stops;
        return stopResult;
    }
};

// A raw request, including its line ends, and the exact bytes the session must answer with.
struct Exchange {
    const char* request;
    const char* answer;
};

// A fresh session for every call, so no partial line or quit carries over between requests. The
// string given here is what "_" and get_info report.
std::string ask(const std::string& request, Target& target) {
    RotatorSession session("beamlink 9.9");
    return session.receive(request, target);
}

// Plain mode gives bare values, or RPRT for commands that return none. A leading '+' names the
// command and labels each value. A leading ';' or '|' joins the fields with that character and
// ends with one newline. On this plain Target, park, move, reset, status and level answer RPRT
// -11. Leading blanks, tabs and a bare CR line end are accepted. Empty lines get no answer, and
// after q nothing further is answered.
TEST(RotatorProtocol, AnswersAsRotctldDoes) {
    const Exchange cases[] = {
        {"P 180.5 10.25\n", "RPRT 0\n"},
        {"\\set_pos 180.5 10.25\n", "RPRT 0\n"},
        {"+P 180.5 10.25\n", "set_pos: 180.5 10.25\nRPRT 0\n"},
        {";P 1 2\n", "set_pos: 1 2;RPRT 0\n"},
        {"p\n", "123.40\n-4.25\n"},
        {"\\get_pos\n", "123.40\n-4.25\n"},
        {"+p\n", "get_pos:\nAzimuth: 123.40\nElevation: -4.25\nRPRT 0\n"},
        {"|\\get_pos\n", "get_pos:|Azimuth: 123.40|Elevation: -4.25|RPRT 0\n"},
        {"S\n", "RPRT 0\n"},
        {"+\\stop\n", "stop:\nRPRT 0\n"},
        {"_\n", "beamlink 9.9\n"},
        {"+_\n", "get_info:\nInfo: beamlink 9.9\nRPRT 0\n"},
        {"\\dump_state\n",
         "1\n0\nmin_az=-180.000000\nmax_az=540.000000\nmin_el=-90.000000\nmax_el=90.000000\n"
         "south_zero=0\nrot_type=AzEl\ndone\n"},
        {"+\\dump_state\n",
         "dump_state:\nrotctld Protocol Ver: 1\nRotor Model: 0\nMinimum Azimuth: -180.000000\n"
         "Maximum Azimuth: 540.000000\nMinimum Elevation: -90.000000\nMaximum Elevation: "
         "90.000000\nSouth Zero: 0\nrot_type=AzEl\ndone\nRPRT 0\n"},
        {"K\n", "RPRT -11\n"},
        {"\\park\n", "RPRT -11\n"},
        {"+K\n", "park:\nRPRT -11\n"},
        {"M 2 5\n", "RPRT -11\n"},
        {"R 1\n", "RPRT -11\n"},
        {"+R 1\n", "reset: 1\nRPRT -11\n"},
        {"+s\n", "get_status:\nRPRT -11\n"},
        {";\\get_level SPEED\n", "get_level: SPEED;RPRT -11\n"},
        {"  p\n", "123.40\n-4.25\n"},
        {"P\t1\t2 \n", "RPRT 0\n"},
        {"P 1 2\rp\r", "RPRT 0\n123.40\n-4.25\n"},
        {"\n\n\r\n", ""},
        {"q\np\n", ""},
        {"\\quit\n", ""},
    };
    for (const Exchange& e : cases) {
        Target target;
        // A fresh target per case reporting 123.4 and -4.25. The answers show that positions are
        // printed with two decimals, for example "123.40".
        target.antenna = RotatorPosition{123.4L, -4.25L};
        EXPECT_EQ(ask(e.request, target), e.answer) << e.request;
    }
}

// The accepted range is azimuth -180..540 and elevation -90..90, as dump_state states. The azimuth
// is folded into 0..360, so -180 and 540 both become 180, 360 becomes 0, -0.5 becomes 359.5 and
// 400.25 becomes 40.25. The elevation is passed on unchanged. A decimal comma is read like a
// point.
TEST(RotatorProtocol, SetPositionFoldsTheAzimuthAndKeepsTheElevation) {
    struct Case {
        const char* request;
        long double az;
        long double el;
    };
    const Case cases[] = {
        {"P 180.5 10.25\n", 180.5L, 10.25L},
        {"P 180.00 45.00\n", 180, 45},
        {"P -180 -90\n", 180, -90},
        {"P 540 90\n", 180, 90},
        {"P 360 0\n", 0, 0},
        {"P -0.5 0\n", 359.5L, 0},
        {"P 359.99 0\n", 359.99L, 0},
        {"P 400.25 -1.5\n", 40.25L, -1.5L},
        {"P +12 +3\n", 12, 3},
        {"P 1e2 2.5e0\n", 100, 2.5L},
        {"P .5 -.5\n", 0.5L, -0.5L},
        // A decimal comma, as tracking programs send in a German or French locale.
        {"P 180,00 45,00\n", 180, 45},
        {"P 180,5 -10,25\n", 180.5L, -10.25L},
        {"P ,5 -,5\n", 0.5L, -0.5L},
        {"P 1,5 2.5\n", 1.5L, 2.5L},
        {"\\set_pos 400,25 1,5\n", 40.25L, 1.5L},
    };
    for (const Case& c : cases) {
        Target target;
        EXPECT_EQ(ask(c.request, target), "RPRT 0\n") << c.request;
        ASSERT_EQ(target.sets.size(), 1u) << c.request;
        // The comparison is exact on long double, so parsing and folding must not drift even in
        // the last digit.
        EXPECT_EQ(target.sets[0].azimuth, c.az) << c.request;
        EXPECT_EQ(target.sets[0].elevation, c.el) << c.request;
    }
}

// Each request must be refused without touching the target. The cases cover values just out of
// range, non-numbers, nan, inf, hex, overflow, wrong argument counts, numbers with two separators,
// unknown commands, and arguments given to p or S.
TEST(RotatorProtocol, BadInputIsAnsweredAndChangesNothing) {
    const char* cases[] = {
        "P 540.01 0\n", "P -180.01 0\n", "P 0 90.01\n", "P 0 -90.5\n", "P abc 10\n",  "P 12abc 3\n",
        "P 1,5,5 2\n",  "P nan 2\n",     "P inf 2\n",   "P 1 -inf\n",  "P 10\n",      "P\n",
        "P 1 2 3\n",    "P 0x10 2\n",    "P 1e999 2\n", "P - 2\n",     "P -- 2\n",    "P 1..2 3\n",
        "\\set_pos\n",  "+P abc 1\n",    "Z\n",         "\\foo\n",     "\\chk_vfo\n", "\\\n",
        "+\n",          "p 1\n",         "S now\n",     "P 1,,5 2\n",  "P 1.5,5 2\n", "P , 2\n",
    };
    for (const char* request : cases) {
        Target target;
        target.antenna = RotatorPosition{10, 20};
        const std::string answer = ask(request, target);
        // ends_with allows an extended-mode echo before the error.
        EXPECT_TRUE(answer.ends_with("RPRT -1\n")) << request << " -> " << answer;
        EXPECT_TRUE(target.sets.empty()) << request;
    }
    Target target;
    // In extended mode the arguments are echoed as received, "abc 1", before the error code.
    EXPECT_EQ(ask("+P abc 1\n", target), "set_pos: abc 1\nRPRT -1\n");
}

// Stopping keeps the position set; what the target could do decides the answer.
TEST(RotatorProtocol, StopAnswersWhatTheTargetCouldDo) {
    // stop is called exactly once per request, and its result picks the code: done gives 0,
    // unavailable gives -5 and failed gives -6. The empty sets show that stopping does not re-send
    // a position.
    struct Case {
        RotatorTarget::StopResult result;
        const char* request;
        const char* answer;
    };
    const Case cases[] = {
        {RotatorTarget::StopResult::done, "S\n", "RPRT 0\n"},
        {RotatorTarget::StopResult::done, "+\\stop\n", "stop:\nRPRT 0\n"},
        {RotatorTarget::StopResult::unavailable, "S\n", "RPRT -5\n"},
        {RotatorTarget::StopResult::unavailable, ";S\n", "stop:;RPRT -5\n"},
        {RotatorTarget::StopResult::failed, "S\n", "RPRT -6\n"},
        {RotatorTarget::StopResult::failed, "+S\n", "stop:\nRPRT -6\n"},
    };
    for (const Case& c : cases) {
        Target target;
        target.antenna = RotatorPosition{10, 20};
        target.stopResult = c.result;
        EXPECT_EQ(ask(c.request, target), c.answer) << c.request;
        EXPECT_EQ(target.stops, 1) << c.request;
        EXPECT_TRUE(target.sets.empty()) << c.request;
    }
}

// A target with a park position, a move and limits of its own, as the window's rotator port is.
struct Steerable : Target {
    // Records moves and parks. Its limits of 10..350 azimuth and 5..85.5 elevation replace the
    // defaults in dump_state and dump_caps.
    std::vector<std::pair<MoveDirection, int>> moves;
    int parks = 0;
    Result park() override {
        ++parks;
        return Result::done;
    }
    bool parkable() const override { return true; }
    Result move(MoveDirection direction, int speed) override {
        moves.emplace_back(direction, speed);
        return Result::done;
    }
    RotatorLimits limits() const override { return {10, 350, 5, 85.5L}; }
};

TEST(RotatorProtocol, ParkMoveAndCapsAnswerAsRotctldDoes) {
    // Directions 2, 4, 8 and 16 are accepted and 3 is refused. Speeds from 1 to 100 pass, while 0,
    // 101, a missing speed and a non-number give RPRT -1.
    const Exchange cases[] = {
        {"K\n", "RPRT 0\n"},
        {"+\\park\n", "park:\nRPRT 0\n"},
        {"M 2 50\n", "RPRT 0\n"},
        {"+M 8 100\n", "move: 8 100\nRPRT 0\n"},
        {"\\move 16 1\n", "RPRT 0\n"},
        {"M 3 50\n", "RPRT -1\n"},
        {"M 2 0\n", "RPRT -1\n"},
        {"M 2 101\n", "RPRT -1\n"},
        {"M 2\n", "RPRT -1\n"},
        {"+M 4 x\n", "move: 4 x\nRPRT -1\n"},
        {"\\dump_state\n",
         "1\n0\nmin_az=10.000000\nmax_az=350.000000\nmin_el=5.000000\nmax_el=85.500000\n"
         "south_zero=0\nrot_type=AzEl\ndone\n"},
    };
    for (const Exchange& e : cases) {
        Steerable target;
        EXPECT_EQ(ask(e.request, target), e.answer) << e.request;
    }
    Steerable target;
    // One session running several commands in order shows the mapping: 2 up, 4 down, 8 left, 16
    // right, with the speed passed through. The final K parks exactly once.
    ask("M 2 50\nM 4 25\n\\move 8 1\nM 16 100\nK\n", target);
    const std::vector<std::pair<MoveDirection, int>> moves = {{MoveDirection::up, 50},
                                                              {MoveDirection::down, 25},
                                                              {MoveDirection::left, 1},
                                                              {MoveDirection::right, 100}};
    EXPECT_EQ(target.moves, moves);
    EXPECT_EQ(target.parks, 1);
}

// HamClock reads the limits from these lines: rotctld's own spelling, the limits in force.
TEST(RotatorProtocol, DumpCapsStatesTheLimitsInRotctldsLines) {
    Steerable steerable;
    // Each expected line uses two tabs and two decimals. Can Park is Y because Steerable reports
    // parkable.
    const std::string caps = ask("\\dump_caps\n", steerable);
    for (const char* line :
         {"Min Azimuth:\t\t10.00\n", "Max Azimuth:\t\t350.00\n", "Min Elevation:\t\t5.00\n",
          "Max Elevation:\t\t85.50\n", "Model name:\t\tbeamlink\n", "Can Park:\t\tY\n"}) {
        EXPECT_NE(caps.find(line), std::string::npos) << line << caps;
    }
    EXPECT_TRUE(caps.starts_with("Caps dump for model:")) << caps;
    EXPECT_TRUE(caps.ends_with("\nRPRT 0\n")) << caps;

    Target plain;
    // A plain Target gives the default limits and Can Park N. The '+' prefix only adds
    // "dump_caps:" in front.
    const std::string extended = ask("+\\dump_caps\n", plain);
    EXPECT_TRUE(extended.starts_with("dump_caps:\nCaps dump for model:")) << extended;
    for (const char* line :
         {"Min Azimuth:\t\t-180.00\n", "Max Azimuth:\t\t540.00\n", "Min Elevation:\t\t-90.00\n",
          "Max Elevation:\t\t90.00\n", "Can Park:\t\tN\n"}) {
        EXPECT_NE(extended.find(line), std::string::npos) << line << extended;
    }
    EXPECT_TRUE(extended.ends_with("\nRPRT 0\n")) << extended;
}

// Without a report to trust, there is no antenna position to give.
TEST(RotatorProtocol, NoReportToTrustIsAnErrorNotAZeroPosition) {
    Target target;
    // A default Target has no antenna report, so get_pos fails with -5 instead of inventing 0, 0.
    EXPECT_EQ(ask("p\n", target), "RPRT -5\n");
    EXPECT_EQ(ask("+p\n", target), "get_pos:\nRPRT -5\n");
    EXPECT_TRUE(target.sets.empty());
}

TEST(RotatorProtocol, CommandsSplitAcrossReadsAreWholeOnceTheirLineEnds) {
    Target target;
    RotatorSession session("x");
    EXPECT_EQ(session.receive("P 18", target), "");
    EXPECT_EQ(session.receive("0.5 1", target), "");
    EXPECT_TRUE(target.sets.empty());
    EXPECT_EQ(session.receive("0.25\nP 1 ", target), "RPRT 0\n");
    ASSERT_EQ(target.sets.size(), 1u);
    EXPECT_EQ(target.sets[0].azimuth, 180.5L);
    EXPECT_EQ(target.sets[0].elevation, 10.25L);
    EXPECT_EQ(session.receive("2\n", target), "RPRT 0\n");
    EXPECT_EQ(target.sets.size(), 2u);
}

TEST(RotatorProtocol, AnOverLongLineClosesTheSessionWithoutObeyingIt) {
    Target target;
    RotatorSession session("x");
    // "P 1 2" plus kMaxCommandLine spaces is 5 characters over the bound. The line is refused and
    // the session closes, so the "P 3 4" in the same read never runs, and later receives return
    // nothing.
    const std::string longLine = "P 1 2" + std::string(kMaxCommandLine, ' ');
    EXPECT_EQ(session.receive(longLine + "\nP 3 4\n", target), "RPRT -1\n");
    EXPECT_TRUE(session.closed());
    EXPECT_TRUE(target.sets.empty());
    EXPECT_EQ(session.receive("P 3 4\n", target), "");
    EXPECT_TRUE(target.sets.empty());

    // Exactly at the bound is still a line.
    RotatorSession fits("x");
    // 5 + (kMaxCommandLine - 5) is exactly kMaxCommandLine characters before the line end, which
    // is still accepted.
    const std::string atBound = "P 1 2" + std::string(kMaxCommandLine - 5, ' ');
    EXPECT_EQ(fits.receive(atBound + "\n", target), "RPRT 0\n");
    EXPECT_FALSE(fits.closed());
}

TEST(RotatorProtocol, QuitClosesAndIgnoresTheRest) {
    Target target;
    RotatorSession session("x");
    // The first line is answered. q then closes the session, so "P 3 4" in the same chunk is never
    // obeyed.
    EXPECT_EQ(session.receive("P 1 2\nq\nP 3 4\n", target), "RPRT 0\n");
    EXPECT_TRUE(session.closed());
    EXPECT_EQ(target.sets.size(), 1u);
}

// The toolkit switches the process to the user's locale; a point and a comma are both read
// the same whatever it is, and answers keep the point.
TEST(RotatorProtocol, NumbersDoNotFollowTheProcessLocale) {
    // The name is copied into a std::string because the pointer setlocale returns may be
    // overwritten by later setlocale calls.
    const std::string previous = setlocale(LC_ALL, nullptr);
    bool comma = false;
    // Several names are tried because installed locales differ between systems; the first that
    // really uses a comma is kept.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8"}) {
        if (setlocale(LC_ALL, name) != nullptr && localeconv()->decimal_point[0] == ',') {
            comma = true;
            break;
        }
    }
    if (!comma) {
        setlocale(LC_ALL, previous.c_str());
        GTEST_SKIP() << "no locale with a decimal comma installed";
    }
    Target target;
    target.antenna = RotatorPosition{123.4L, -4.25L};
    const std::string set = ask("P 180.5 10.25\n", target);
    const std::string commaSet = ask("P 180,5 10,25\n", target);
    const std::string get = ask("p\n", target);
    // The locale is restored before the assertions, since ASSERT_EQ below may return early and
    // later tests must run in the original locale.
    setlocale(LC_ALL, previous.c_str());
    EXPECT_EQ(set, "RPRT 0\n");
    EXPECT_EQ(commaSet, "RPRT 0\n");
    EXPECT_EQ(get, "123.40\n-4.25\n");
    ASSERT_EQ(target.sets.size(), 2u);
    EXPECT_EQ(target.sets[0].azimuth, 180.5L);
    EXPECT_EQ(target.sets[1].azimuth, 180.5L);
    EXPECT_EQ(target.sets[1].elevation, 10.25L);
}

// Results lie in [0, 360). -0 comes out as +0, and -1e-30 must stay below 360 even though adding
// 360 to it rounds to exactly 360.
TEST(RotatorProtocol, FoldAzimuth) {
    EXPECT_EQ(foldAzimuth(-180), 180);
    EXPECT_EQ(foldAzimuth(-0.0L), 0);
    EXPECT_FALSE(std::signbit(foldAzimuth(-0.0L)));
    EXPECT_EQ(foldAzimuth(359.75L), 359.75L);
    EXPECT_EQ(foldAzimuth(360), 0);
    EXPECT_EQ(foldAzimuth(540), 180);
    EXPECT_EQ(foldAzimuth(-1e-30L) < 360, true);
}

}  // namespace
}  // namespace beamlink
