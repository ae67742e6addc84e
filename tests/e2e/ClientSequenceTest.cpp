// SPDX-License-Identifier: MIT
// Real rotator clients through the real window, each as its own scenario, with the records
// checked at the simulated unit: Hamlib's rotctl (model 2) and Python bindings, and the command
// sequences of Gpredict, SatDump, HamClock and CQRLOG sent line by line on one connection. Run
// in the C locale and again under LC_ALL=de_DE.UTF-8 (see tests/CMakeLists.txt).
#include <QLabel>
#include <QProcess>
#include <QStandardPaths>
#include <vector>

#include "RotatorFixture.h"

namespace beamlink {
namespace {

using namespace std::chrono_literals;

class ClientSequence : public RotatorAgainstWindow {
protected:
    ClientSequence() : RotatorAgainstWindow(RotatorMotion{AzEl{180, 90}, 2}) {}

    struct Step {
        const char* request;
        const char* answer;  // whole answer, or its start when it ends with "..."
    };
    // One client's lines in order on one connection, each answered before the next is sent.
    void play(QTcpSocket& client, const std::vector<Step>& steps) {
        for (const Step& step : steps) {
            const std::string expected = step.answer;
            const bool prefix = expected.ends_with("...");
            std::string got;
            client.write(step.request);
            (void)QTest::qWaitFor(
                [&] {
                    got += client.readAll().toStdString();
                    return prefix ? got.ends_with("RPRT 0\n") : got.size() >= expected.size();
                },
                kWaitMs);
            if (prefix) {
                EXPECT_TRUE(got.starts_with(expected.substr(0, expected.size() - 3)))
                    << step.request << " -> " << got;
            } else {
                EXPECT_EQ(got, expected) << step.request;
            }
        }
    }
    void startControl() {
        connectWith(kSendDataAndControl);
        sim.setCts(true);
        ASSERT_EQ(receive(2), std::string(kStart) + kPosition);
    }
};

// Gpredict 2.3 in a German locale: numbers with a comma; S on disengage, P again on engage.
TEST_F(ClientSequence, Gpredict) {
    startControl();
    report("A 212.0 10.0 0\r", "212.0");
    auto gpredict = connectRaw();
    play(*gpredict, {{"p\n", "212.00\n10.00\n"}, {"P 212,75 10,50\n", "RPRT 0\n"}});
    pulseCts();
    EXPECT_EQ(receive(1), "67 21275 1050 12 \r");
    play(*gpredict, {{"S\n", "RPRT 0\n"}});
    pulseCts();
    EXPECT_EQ(receive(2), "69 21275 1050 69 \r67 21275 1050 12 \r");
    play(*gpredict, {{"p\n", "212.00\n10.00\n"}, {"P 213,00 10,75\n", "RPRT 0\n"}});
    pulseCts();
    EXPECT_EQ(receive(2), "68 21300 1075 68 \r67 21300 1075 12 \r");
    EXPECT_TRUE(sim.controlStarted());
}

// SatDump's rotator client: set and get with a point, every update.
TEST_F(ClientSequence, SatDump) {
    startControl();
    report("A 100.0 20.0 0\r", "100.0");
    auto satdump = connectRaw();
    play(*satdump, {{"P 123.45 12.34\n", "RPRT 0\n"},
                    {"p\n", "100.00\n20.00\n"},
                    {"P 123.50 12.40\n", "RPRT 0\n"}});
    pulseCts();
    EXPECT_EQ(receive(1), "67 12350 1240 12 \r");
}

// HamClock reads the limits from \dump_caps first and keeps its targets within them: 120 stays
// 120 instead of being folded to -240.
TEST_F(ClientSequence, HamClock) {
    startControl();
    report("A 90.0 5.0 0\r", " 90.0");
    auto hamclock = connectRaw();
    play(*hamclock, {{"\\dump_caps\n", "Caps dump for model:\t0\nModel name:\t\tbeamlink\n..."},
                     {"+\\dump_caps\n", "dump_caps:\nCaps dump for model:\t0\n..."},
                     {"+\\get_pos\n", "get_pos:\nAzimuth: 90.00\nElevation: 5.00\nRPRT 0\n"},
                     {"+\\set_pos 120.00 30.00\n", "set_pos: 120.00 30.00\nRPRT 0\n"},
                     {"+\\stop\n", "stop:\nRPRT 0\n"}});
    EXPECT_EQ(selected(), kSendData);
    pulseCts();
    EXPECT_EQ(receive(2), "69 12000 3000 69 \r67 12000 3000 12 \r");
}

// CQRLOG's turn buttons: M while pressed, S on release; the antenna stays under control.
TEST_F(ClientSequence, Cqrlog) {
    startControl();
    report("A 40.0 0.0 0\r", " 40.0");
    auto cqrlog = connectRaw();
    play(*cqrlog, {{"M 16 100\n", "RPRT 0\n"}});
    now += 3s;
    play(*cqrlog, {{"S\n", "RPRT 0\n"}, {"p\n", "40.00\n0.00\n"}});
    EXPECT_EQ(selected(), kSendDataAndControl);
    pulseCts();
    EXPECT_EQ(receive(1), "67 4600 0 12 \r");
    play(*cqrlog, {{"M 8 50\n", "RPRT 0\n"}});
    now += 2s;
    play(*cqrlog, {{"S\n", "RPRT 0\n"}});
    pulseCts();
    EXPECT_EQ(receive(1), "67 3800 0 12 \r");  // from the report at 40, left 1 degree a second
}

// Hamlib's own command-line client, one process per command as station scripts run it.
TEST_F(ClientSequence, RotctlSetGetStopParkMove) {
    startControl();
    report("A 10.0 5.0 0\r", " 10.0");
    Run run = runRotctl({QStringLiteral("P"), QStringLiteral("100"), QStringLiteral("10")});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    pulseCts();
    EXPECT_EQ(receive(1), "67 10000 1000 12 \r");
    run = runRotctl({QStringLiteral("p")});
    EXPECT_EQ(run.out, "10.00\n5.00\n");
    run = runRotctl({QStringLiteral("K")});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    pulseCts();
    EXPECT_EQ(receive(1), "67 18000 9000 12 \r");
    run = runRotctl({QStringLiteral("M"), QStringLiteral("2"), QStringLiteral("50")});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    now += 2s;
    pulseCts();
    EXPECT_EQ(receive(1), "67 1000 700 12 \r");  // up from the report, 1 degree a second
    run = runRotctl({QStringLiteral("S")});      // ends the move
    EXPECT_EQ(selected(), kSendDataAndControl);
    run = runRotctl({QStringLiteral("S")});  // stops control
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(selected(), kSendData);
    pulseCts();
    EXPECT_EQ(receive(2), "69 1000 700 69 \r67 1000 700 12 \r");
}

// Hamlib's Python bindings (satnogs-client and QLog use them): one connection kept open.
TEST_F(ClientSequence, PythonHamlib) {
    const QString python = QStringLiteral("/usr/bin/python3");
    QProcess probe;
    probe.start(python, {QStringLiteral("-c"), QStringLiteral("import Hamlib")});
    probe.waitForFinished(kWaitMs);
    if (probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0) {
        GTEST_FAIL() << "python3-hamlib (Debian) is not installed";
    }
    startControl();
    report("A 10.0 5.0 0\r", " 10.0");
    const QString script = QStringLiteral(
        "import sys, Hamlib\n"
        "Hamlib.rig_set_debug(Hamlib.RIG_DEBUG_NONE)\n"
        "r = Hamlib.Rot(Hamlib.ROT_MODEL_NETROTCTL)\n"
        "r.set_conf('rot_pathname', sys.argv[1])\n"
        "r.open()\n"
        "r.set_position(100.5, 10.25)\n"
        "print('set', r.error_status)\n"
        "az, el = r.get_position()\n"
        "print('get %.2f %.2f' % (az, el), r.error_status)\n"
        "r.park()\n"
        "print('park', r.error_status)\n"
        "r.move(16, 100)\n"
        "print('move', r.error_status)\n"
        "r.stop()\n"
        "print('stop', r.error_status)\n"
        "r.close()\n");
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(
        python, {QStringLiteral("-c"), script, QStringLiteral("127.0.0.1:%1").arg(source->port())});
    ASSERT_TRUE(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, kWaitMs));
    const std::string out = process.readAll().toStdString();
    EXPECT_EQ(process.exitCode(), 0) << out;
    EXPECT_NE(out.find("set 0\nget 10.00 5.00 0\npark 0\nmove 0\nstop 0\n"), std::string::npos)
        << out;
    // The stop ended the move where it had got to under the test's clock: at the report.
    EXPECT_EQ(selected(), kSendDataAndControl);
    pulseCts();
    EXPECT_EQ(receive(1), "67 1000 500 12 \r");
}

}  // namespace
}  // namespace beamlink
