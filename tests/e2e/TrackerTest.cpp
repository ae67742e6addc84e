// SPDX-License-Identifier: MIT
// Control that follows the tracking program, park and move, and the pointing corrections, in the
// real window against the simulated unit: records checked on the wire.
#include <QLabel>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "PointingCorrection.h"
#include "RotatorFixture.h"
#include "TempDir.h"

namespace beamlink {
namespace {

using namespace std::chrono_literals;

class Tracker : public RotatorAgainstWindow {
protected:
    Tracker() : RotatorAgainstWindow(RotatorMotion{AzEl{10, 20}, 4}) {}
    std::string status() { return statusLine().toStdString(); }
};

// Gpredict's disengage sends S, its engage P again: control comes back with the start record.
TEST_F(Tracker, AStopFromTheTrackerIsUndoneByItsNextPosition) {
    connectWith(kSendDataAndControl);
    sim.setCts(true);
    EXPECT_EQ(receive(2), std::string(kStart) + kPosition);
    auto client = connectRaw();
    auto other = connectRaw();

    EXPECT_EQ(ask(*client, "S\n", 1), "RPRT 0\n");
    EXPECT_EQ(selected(), kSendData);
    EXPECT_NE(status().find("stopped by the tracker"), std::string::npos) << status();
    // The clients and the age of the last command are on the source's line.
    EXPECT_NE(status().find(" \u00b7 2 clients, last command "), std::string::npos) << status();
    pulseCts();
    EXPECT_EQ(receive(2), std::string(kStop) + kPosition);

    // Any client's P takes control up again.
    EXPECT_EQ(ask(*other, "P 100 10\n", 1), "RPRT 0\n");
    EXPECT_EQ(selected(), kSendDataAndControl);
    EXPECT_EQ(status().find("stopped by the tracker"), std::string::npos) << status();
    pulseCts();
    EXPECT_EQ(receive(2), "68 10000 1000 68 \r67 10000 1000 12 \r");
    pulseCts();
    EXPECT_EQ(receive(1), "67 10000 1000 12 \r");
    EXPECT_TRUE(sim.controlStarted());
}

// The operator's own "Send data to beam unit" stands, whatever a tracker sends.
TEST_F(Tracker, TheOperatorsOwnSelectionIsNeverOverridden) {
    connectWith(kSendDataAndControl);
    auto client = connectRaw();
    EXPECT_EQ(ask(*client, "S\n", 1), "RPRT 0\n");
    click(kSendData);  // already selected: nothing changes, the tracker's stop still stands
    click(kNoExternalUnit);
    click(kSendData);  // now the operator's own
    EXPECT_EQ(ask(*client, "P 100 10\n", 1), "RPRT 0\n");
    EXPECT_EQ(selected(), kSendData);

    // Nor is a "Send data" selected before any tracker stop.
    click(kSendDataAndControl);
    click(kSendData);
    EXPECT_EQ(ask(*client, "P 101 10\n", 1), "RPRT 0\n");
    EXPECT_EQ(selected(), kSendData);
}

// Before the first P the antenna is held at its last report, as it came on the wire; with no
// report at all the fixed position stands.
TEST_F(Tracker, BeforeTheFirstPositionTheAntennaIsHeldWhereItIs) {
    PointingCorrection c;
    c.azimuthOffset = 2;  // never added to a held report
    engine.setPointing(c);
    connectWith(kSendDataAndControl);
    sim.setCts(true);
    EXPECT_EQ(receive(2), std::string(kStart) + kPosition);
    report("A 123.4 5.6 0\r", "123.4");
    pulseCts();
    EXPECT_EQ(receive(1), "67 12340 560 12 \r");

    auto client = connectRaw();
    EXPECT_EQ(ask(*client, "P 100 10\n", 1), "RPRT 0\n");
    pulseCts();
    EXPECT_EQ(receive(1), "67 10200 1000 12 \r");
}

TEST_F(Tracker, ParkSendsTheParkPosition) {
    connectWith(kSendData);
    auto client = connectRaw();
    EXPECT_EQ(ask(*client, "+K\n", 2), "park:\nRPRT 0\n");
    sim.setCts(true);
    EXPECT_EQ(receive(1), "67 1000 2000 12 \r");
}

// CQRLOG's turn buttons: M while held, S on release; the S ends the move, not control.
TEST_F(Tracker, AMoveTurnsFromTheReportUntilStopped) {
    connectWith(kSendDataAndControl);
    sim.setCts(true);
    EXPECT_EQ(receive(2), std::string(kStart) + kPosition);
    report("A 100.0 10.0 0\r", "100.0");
    auto client = connectRaw();

    EXPECT_EQ(ask(*client, "M 16 50\n", 1), "RPRT 0\n");  // right at 50 % of 4 degrees a second
    now += 2s;
    pulseCts();
    EXPECT_EQ(receive(1), "67 10400 1000 12 \r");
    EXPECT_EQ(ask(*client, "S\n", 1), "RPRT 0\n");
    EXPECT_EQ(selected(), kSendDataAndControl);
    now += 2s;
    pulseCts();
    EXPECT_EQ(receive(1), "67 10400 1000 12 \r");

    EXPECT_EQ(ask(*client, "\\move 4 100\n", 1), "RPRT 0\n");  // down, from the report
    now += 1500ms;
    pulseCts();
    EXPECT_EQ(receive(1), "67 10000 400 12 \r");
    // A P ends a move too.
    EXPECT_EQ(ask(*client, "P 50 5\n", 1), "RPRT 0\n");
    now += 2s;
    pulseCts();
    EXPECT_EQ(receive(1), "67 5000 500 12 \r");
    EXPECT_EQ(ask(*client, "M 3 50\n", 1), "RPRT -1\n");
}

// A miscalibrated antenna: the offsets go on the position sent and come off the reports that
// p answers; the window's rows keep what is on the wire.
TEST_F(Tracker, OffsetsAndLimitsInTheirOrder) {
    PointingCorrection c;
    c.azimuthOffset = 1.5L;
    c.elevationOffset = -0.5L;
    c.elevationLimits = AngleRange{0, 85};
    engine.setPointing(c);
    connectWith(kSendData);
    sim.setCts(true);
    receive(1);
    auto client = connectRaw();

    EXPECT_EQ(ask(*client, "P 359 10\n", 1), "RPRT 0\n");
    pulseCts();
    EXPECT_EQ(receive(1), "67 50 950 12 \r");  // 359 + 1.5 folds to 0.5
    EXPECT_EQ(label("Label4"), shown("0.5"));

    report("A 101.5 9.5 0\r", "101.5");
    EXPECT_EQ(ask(*client, "p\n", 2), "100.00\n10.00\n");

    // The moon below the horizon: held at the elevation limit, and said.
    EXPECT_EQ(ask(*client, "P 100 -5\n", 1), "RPRT 0\n");
    pulseCts();
    EXPECT_EQ(receive(1), "67 10150 0 12 \r");
    EXPECT_NE(status().find("held at the elevation limit"), std::string::npos) << status();
    EXPECT_EQ(ask(*client, "P 100 88\n", 1), "RPRT 0\n");
    pulseCts();
    EXPECT_EQ(receive(1), "67 10150 8500 12 \r");
    EXPECT_EQ(ask(*client, "P 100 45\n", 1), "RPRT 0\n");
    EXPECT_EQ(status().find("held at"), std::string::npos) << status();

    const std::string state = ask(*client, "\\dump_state\n", 9);
    EXPECT_NE(state.find("min_az=-180.000000\nmax_az=540.000000\nmin_el=0.000000\n"
                         "max_el=85.000000\n"),
              std::string::npos)
        << state;
}

// WSJT-X rewriting azel.dat every second, with a clock the test sets for the file's age.
class AzelAgainstWindow : public WindowAgainstSimulator {
protected:
    AzelAgainstWindow() {
        engine.setPositionSource(
            std::make_unique<AzelSource>(path, AzelLine::moon, [this] { return now; }));
    }
    static std::string fixture(const std::string& name) {
        std::ifstream in(std::string(AZEL_DATA) + "/" + name, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Written as WSJT-X does, and `now` is then the file's own time.
    void write(const std::string& fixtureName) {
        testing::writeText(path, fixture(fixtureName));
        now = std::chrono::duration<double>(
                  std::filesystem::last_write_time(path).time_since_epoch() -
                  std::filesystem::file_time_type::clock::now().time_since_epoch() +
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    }
    std::string status() { return statusLine().toStdString(); }

    testing::TempDir dir;
    std::string path = dir.file("azel.dat");
    double now = 0;
};

TEST_F(AzelAgainstWindow, FollowsTheFileAndHoldsTheLastGoodPosition) {
    write("wsjtx.dat");
    connectWith(kSendData);
    sim.setCts(true);
    EXPECT_EQ(receive(1), "67 12340 4560 12 \r");
    EXPECT_NE(status().find("Sending the moon line of " + path), std::string::npos) << status();

    write("half_moon.dat");
    pulseCts();
    EXPECT_EQ(receive(1), "67 12340 4560 12 \r");
    EXPECT_NE(status().find("half-written, holding the last good position"), std::string::npos)
        << status();

    write("edges.dat");
    pulseCts();
    EXPECT_EQ(receive(1), "67 35990 37230 12 \r");  // -12.3 goes out as any negative elevation
    EXPECT_EQ(status().find("holding"), std::string::npos) << status();

    now += 11;  // WSJT-X stopped writing
    pulseCts();
    EXPECT_EQ(receive(1), "67 35990 37230 12 \r");
    EXPECT_NE(status().find("older than 10 s"), std::string::npos) << status();

    std::filesystem::remove(path);
    pulseCts();
    EXPECT_EQ(receive(1), "67 35990 37230 12 \r");
    EXPECT_NE(status().find("file missing, holding"), std::string::npos) << status();
}

// Never written: the fixed position stands until the file is good.
TEST_F(AzelAgainstWindow, NoGoodFileYetKeepsTheFixedPosition) {
    connectWith(kSendData);
    sim.setCts(true);
    EXPECT_EQ(receive(1), kPosition);
    EXPECT_NE(status().find("file missing"), std::string::npos) << status();
    write("wsjtx.dat");
    pulseCts();
    EXPECT_EQ(receive(1), "67 12340 4560 12 \r");
}

}  // namespace
}  // namespace beamlink
