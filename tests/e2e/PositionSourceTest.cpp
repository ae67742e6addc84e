// SPDX-License-Identifier: MIT
// The position sources against the running window and the simulated beam unit: the moon for a
// station under a fixed clock, and Hamlib's own rotctl client (and a raw client that sends what
// Gpredict sends) driving the rotator port.
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <memory>
#include <string>

#include "FloatText.h"
#include "MoonPosition.h"
#include "OutgoingRecord.h"
#include "PositionSources.h"
#include "WindowFixture.h"

namespace beamlink {
namespace {

class StationAgainstWindow : public WindowAgainstSimulator {
protected:
    double now = 1781000000;  // 2026-06-09 10:13:20 UTC
    StationSource source{form, Station{52.2, 5.1, 0}, [this] { return now; }};
};

// The words for each moment were computed once and agree with PyEphem (243.7315 / 21.1074,
// 256.3908 / 12.9118, 312.4369 / -24.0125) to within a record step.
TEST_F(StationAgainstWindow, EachCycleSendsTheMoonOfItsOwnMoment) {
    connectWith(kSendData);
    sim.setCts(true);
    EXPECT_EQ(receive(1), "67 24373 2110 12 \r");

    now += 3600;
    pulseCts();
    EXPECT_EQ(receive(1), "67 25639 1291 12 \r");

    // Below the horizon the elevation goes out with 36000 added, as any negative one.
    now = 1781020000;
    pulseCts();
    EXPECT_EQ(receive(1), "67 31243 38401 12 \r");
}

TEST_F(StationAgainstWindow, LabelsShowTheMoonWithTheUsualConversion) {
    const HorizonPosition moon = moonFromStation(Station{52.2, 5.1, 0}, now);
    EXPECT_TRUE(waitForLabel("Label4", QString::fromStdString(FloatToStr(moon.azimuth, '.'))));
    EXPECT_TRUE(waitForLabel("Label1", QString::fromStdString(FloatToStr(moon.elevation, '.'))));

    // The labels follow the clock once a second without any link.
    now += 3600;
    const HorizonPosition later = moonFromStation(Station{52.2, 5.1, 0}, now);
    EXPECT_TRUE(waitForLabel("Label4", QString::fromStdString(FloatToStr(later.azimuth, '.'))));
    EXPECT_TRUE(waitForLabel("Label1", QString::fromStdString(FloatToStr(later.elevation, '.'))));
}

class RotatorAgainstWindow : public WindowAgainstSimulator {
protected:
    void SetUp() override {
        rotctl = QStandardPaths::findExecutable(QStringLiteral("rotctl"));
        QString error;
        ASSERT_TRUE(source.listen(QHostAddress::LocalHost, 0, error)) << error.toStdString();
        WindowAgainstSimulator::SetUp();
    }

    struct Run {
        int exitCode = -1;
        std::string out;
    };

    // Hamlib's rotctl as a NET rotctl client (model 2). The server answers on this thread, so
    // the wait spins the event loop.
    Run runRotctl(const QStringList& command) {
        if (rotctl.isEmpty()) {
            ADD_FAILURE() << "rotctl (Debian libhamlib-utils) is not installed";
            return {};
        }
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(rotctl,
                      QStringList{QStringLiteral("-m"), QStringLiteral("2"), QStringLiteral("-r"),
                                  QStringLiteral("127.0.0.1:%1").arg(source.port())} +
                          command);
        const bool done =
            QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, kWaitMs);
        if (!done) {
            process.kill();
            process.waitForFinished(kWaitMs);
            ADD_FAILURE() << "rotctl did not finish";
        }
        return {process.exitCode(), process.readAll().toStdString()};
    }

    // A raw client: one request, then the answer's lines.
    std::string ask(QTcpSocket& socket, const char* request, int lines) {
        socket.write(request);
        std::string got;
        (void)QTest::qWaitFor(
            [&] {
                got += socket.readAll().toStdString();
                return std::count(got.begin(), got.end(), '\n') >= lines;
            },
            kWaitMs);
        return got;
    }

    std::unique_ptr<QTcpSocket> connectRaw() {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, source.port());
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return socket->state() == QAbstractSocket::ConnectedState; }, kWaitMs));
        return socket;
    }

    void report(const char* text, const char* az) {
        sim.sendText(text);
        ASSERT_TRUE(waitForLabel("Label6", QString::fromLatin1(az)));
    }

    QString rotctl;
    RotatorSource source{form};
};

TEST_F(RotatorAgainstWindow, SetPositionGoesOutAtTheNextCtsRise) {
    connectWith(kSendData);
    const Run set =
        runRotctl({QStringLiteral("P"), QStringLiteral("180.5"), QStringLiteral("10.25")});
    EXPECT_EQ(set.exitCode, 0) << set.out;
    EXPECT_EQ(label("Label4"), QStringLiteral("180.5"));
    EXPECT_EQ(label("Label1"), QStringLiteral("10.25"));

    sim.setCts(true);
    EXPECT_EQ(receive(1), "67 18050 1025 12 \r");
    pulseCts();
    EXPECT_EQ(receive(1), "67 18050 1025 12 \r");
}

TEST_F(RotatorAgainstWindow, GetPositionIsTheLastAcceptedReport) {
    connectWith(kSendData);
    report("A 123.4 45.6 0\r", "123.4");
    Run get = runRotctl({QStringLiteral("p")});
    EXPECT_EQ(get.exitCode, 0);
    EXPECT_EQ(get.out, "123.40\n45.60\n");

    // A report that fails part-way is not the antenna's position.
    sim.sendText("A 50.0 bad 3\r");
    QTest::qWait(200);
    get = runRotctl({QStringLiteral("p")});
    EXPECT_EQ(get.out, "123.40\n45.60\n");

    report("A 200.0 -3.5 0\r", "200.0");
    get = runRotctl({QStringLiteral("p")});
    EXPECT_EQ(get.out, "200.00\n-3.50\n");
}

TEST_F(RotatorAgainstWindow, BadInputIsAnsweredAndChangesNothing) {
    connectWith(kSendData);
    ASSERT_EQ(
        runRotctl({QStringLiteral("P"), QStringLiteral("180.5"), QStringLiteral("10.25")}).exitCode,
        0);

    const Run outside =
        runRotctl({QStringLiteral("P"), QStringLiteral("600"), QStringLiteral("10")});
    EXPECT_NE(outside.out.find("Invalid parameter"), std::string::npos) << outside.out;

    auto raw = connectRaw();
    EXPECT_EQ(ask(*raw, "P abc 10\n", 1), "RPRT -1\n");
    EXPECT_EQ(ask(*raw, "P 10 95\n", 1), "RPRT -1\n");
    EXPECT_EQ(ask(*raw, "P 10\n", 1), "RPRT -1\n");
    EXPECT_EQ(ask(*raw, "Z\n", 1), "RPRT -1\n");
    EXPECT_EQ(ask(*raw, "K\n", 1), "RPRT -11\n");

    EXPECT_EQ(label("Label4"), QStringLiteral("180.5"));
    EXPECT_EQ(label("Label1"), QStringLiteral("10.25"));
    sim.setCts(true);
    EXPECT_EQ(receive(1), "67 18050 1025 12 \r");
}

TEST_F(RotatorAgainstWindow, InfoAndDumpStateThroughRotctl) {
    const Run info = runRotctl({QStringLiteral("_")});
    EXPECT_EQ(info.exitCode, 0);
    EXPECT_TRUE(info.out.starts_with("beamlink ")) << info.out;

    // rotctl shows the limits it read from our dump_state when it connected.
    const Run state = runRotctl({QStringLiteral("dump_state")});
    EXPECT_EQ(state.exitCode, 0);
    EXPECT_NE(state.out.find("min_az=-180.000000\nmax_az=540.000000\nmin_el=-90.000000\n"
                             "max_el=90.000000\n"),
              std::string::npos)
        << state.out;
}

TEST_F(RotatorAgainstWindow, StopSendsWhereTheAntennaLastReported) {
    connectWith(kSendData);
    ASSERT_EQ(
        runRotctl({QStringLiteral("P"), QStringLiteral("300"), QStringLiteral("60")}).exitCode, 0);
    report("A 123.4 45.6 0\r", "123.4");
    EXPECT_EQ(runRotctl({QStringLiteral("S")}).exitCode, 0);
    EXPECT_EQ(label("Label4"), QStringLiteral("123.4"));
    EXPECT_EQ(label("Label1"), QStringLiteral("45.6"));
    sim.setCts(true);
    EXPECT_EQ(receive(1), formatRecord(kPositionCode, azimuthWord(form.linkState().AntennaAz),
                                       elevationWord(form.linkState().AntennaEl), 12));
}

// Exactly what Gpredict's rotator controller sends, one line at a time on one connection.
TEST_F(RotatorAgainstWindow, GpredictsRequests) {
    connectWith(kSendData);
    report("A 179.0 44.5 0\r", "179.0");
    auto gpredict = connectRaw();
    EXPECT_EQ(ask(*gpredict, "P 180.00 45.00\n", 1), "RPRT 0\n");
    EXPECT_EQ(ask(*gpredict, "p\n", 2), "179.00\n44.50\n");
    sim.setCts(true);
    EXPECT_EQ(receive(1), "67 18000 4500 12 \r");
}

TEST_F(RotatorAgainstWindow, AzimuthFoldedAndNegativeElevationAsAnyOther) {
    connectWith(kSendData);
    auto client = connectRaw();
    struct Case {
        const char* request;
        const char* record;
    };
    const Case cases[] = {
        {"P -90 -5.5\n", "67 27000 36550 12 \r"},
        {"P 450 90\n", "67 9000 9000 12 \r"},
        {"P 540 -90\n", "67 18000 45000 12 \r"},
        {"P 0 0\n", "67 0 0 12 \r"},
    };
    sim.setCts(true);
    (void)receive(1);
    for (const Case& c : cases) {
        EXPECT_EQ(ask(*client, c.request, 1), "RPRT 0\n") << c.request;
        pulseCts();
        EXPECT_EQ(receive(1), c.record) << c.request;
    }
}

// As in the demo: with control started the simulated antenna turns to where the client says.
TEST_F(RotatorAgainstWindow, TheControlledAntennaTurnsToTheClientsPosition) {
    connectWith(kSendDataAndControl);
    auto client = connectRaw();
    EXPECT_EQ(ask(*client, "P 362.5 -1.5\n", 1), "RPRT 0\n");
    sim.setCts(true);
    EXPECT_EQ(receive(2), "68 250 36150 68 \r67 250 36150 12 \r");
    EXPECT_TRUE(QTest::qWaitFor([&] { return sim.antennaAz() == 2.5L && sim.antennaEl() == -1.5L; },
                                kWaitMs))
        << static_cast<double>(sim.antennaAz()) << ' ' << static_cast<double>(sim.antennaEl());
}

// A position set before the window activates survives activation's fixed one.
TEST(RotatorBeforeActivation, TheClientsPositionStands) {
    TForm1 form;
    RotatorSource source(form);
    QString error;
    ASSERT_TRUE(source.listen(QHostAddress::LocalHost, 0, error));
    source.setPosition({12.5L, 3.25L});
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    EXPECT_EQ(form.linkState().MoonAz, 12.5L);
    EXPECT_EQ(form.linkState().MoonEl, 3.25L);
}

}  // namespace
}  // namespace beamlink
