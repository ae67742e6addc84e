// SPDX-License-Identifier: MIT
// The position sources against the running window and the simulated beam unit: the moon for a
// station under a fixed clock, and Hamlib's own rotctl client (and a raw client that sends what
// Gpredict sends) driving the rotator port.
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>

#include "BodyPosition.h"
#include "ColourNear.h"
#include "CommandLine.h"
#include "FloatText.h"
#include "MoonPosition.h"
#include "OutgoingRecord.h"
#include "PointingCorrection.h"
#include "PositionSources.h"
#include "RotatorFixture.h"
#include "SkyView.h"
#include "StationEngine.h"
#include "WindowFixture.h"

namespace beamlink {
namespace {

class StationAgainstWindow : public WindowAgainstSimulator {
protected:
    StationAgainstWindow() {
        engine.setPositionSource(std::make_unique<StationSource>(Station{52.2, 5.1, 0}, Body::moon,
                                                                 [this] { return now; }));
    }

    double now = 1781000000;  // 2026-06-09 10:13:20 UTC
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

// The hundredths a record carries, as the Moon row shows them.
QString hundredths(double degrees) {
    return QString::fromStdString(FloatToStr(std::trunc(degrees * 100.0L) / 100.0L + 0.0L, '.'));
}

TEST_F(StationAgainstWindow, LabelsShowTheHundredthsSent) {
    const HorizonPosition moon = moonFromStation(Station{52.2, 5.1, 0}, now);
    EXPECT_TRUE(waitForLabel("Label4", hundredths(moon.azimuth)));
    EXPECT_TRUE(waitForLabel("Label1", hundredths(moon.elevation)));

    // The labels follow the clock once a second without any link.
    now += 3600;
    const HorizonPosition later = moonFromStation(Station{52.2, 5.1, 0}, now);
    EXPECT_TRUE(waitForLabel("Label4", hundredths(later.azimuth)));
    EXPECT_TRUE(waitForLabel("Label1", hundredths(later.elevation)));
}

// The Station dialog's swap: each source counts from the moment it is taken, none sends the
// fixed position again, and the status line says what is sent.
TEST_F(StationAgainstWindow, ASourceSwappedAtRunTimeCountsAtOnce) {
    auto status = [&] { return statusLine().toStdString(); };
    EXPECT_NE(status().find("\nSending the moon for 52.2000 N 5.1000 E"), std::string::npos)
        << status();
    connectWith(kSendData);
    sim.setCts(true);
    EXPECT_EQ(receive(1), "67 24373 2110 12 \r");

    // A rotator port without a client's position yet sends the fixed one.
    auto owned = std::make_unique<RotatorSource>();
    RotatorSource& rotator = *owned;
    QString error;
    ASSERT_TRUE(rotator.listen(QHostAddress::LocalHost, 0, error));
    engine.setPositionSource(std::move(owned));
    EXPECT_EQ(label("Label4"), QStringLiteral("43.2"));
    EXPECT_EQ(label("Label1"), QStringLiteral("1.01"));
    EXPECT_NE(status().find("\nSending what tracking programs set on rotator port 127.0.0.1:" +
                            std::to_string(rotator.port())),
              std::string::npos)
        << status();
    pulseCts();
    EXPECT_EQ(receive(1), kPosition);
    // Taken while the port is up, it passes on the next report.
    sim.sendText("A 100.0 2.0 0\r");
    ASSERT_TRUE(waitForLabel("Label6", QStringLiteral("100.0")));
    RotatorSession session("x");
    EXPECT_EQ(session.receive("p\n", rotator), "100.00\n2.00\n");
    rotator.setPosition({100, 10});
    EXPECT_EQ(label("Label4"), QStringLiteral("100"));
    pulseCts();
    EXPECT_EQ(receive(1), "67 10000 1000 12 \r");

    engine.setPositionSource(nullptr);
    EXPECT_EQ(label("Label4"), QStringLiteral("43.2"));
    EXPECT_EQ(status().find("Sending"), std::string::npos) << status();
    pulseCts();
    EXPECT_EQ(receive(1), kPosition);

    now += 3600;
    engine.setPositionSource(
        std::make_unique<StationSource>(Station{52.2, 5.1, 0}, Body::moon, [this] { return now; }));
    pulseCts();
    EXPECT_EQ(receive(1), "67 25639 1291 12 \r");
    EXPECT_TRUE(engine.findChild<QTimer*>(QStringLiteral("PositionTimer"))->isActive());
}

// The sun and a radio source for a station, at a moment of PyEphem's table (no refraction):
// each record carries the body's words, the Moon row and the sky view show it, the status line
// names it.
TEST_F(WindowAgainstSimulator, EachBodyIsSentShownAndNamed) {
    struct Case {
        Body body;
        const char* record;
        const char* named;
        const char* azimuthShown;
        const char* elevationShown;
    };
    // 2074-04-10 13:51:58 UTC at 52.2 N 5.1 E: the sun at 121.6234 / 31.2461, Cyg A at
    // 253.6825 / 66.4126.
    const double moment = 3290488318;
    const Case cases[] = {
        {Body::sun, "67 12162 3124 12 \r", "\nSending the sun for 52.2000 N 5.1000 E", "121.62",
         "31.24"},
        {Body::cygA, "67 25368 6641 12 \r", "\nSending Cyg A for 52.2000 N 5.1000 E", "253.68",
         "66.41"},
    };
    auto* sky = form.findChild<SkyView*>(QStringLiteral("SkyView"));
    ASSERT_NE(sky, nullptr);
    connectWith(kSendData);
    for (const Case& c : cases) {
        SCOPED_TRACE(bodyName(c.body));
        engine.setPositionSource(
            std::make_unique<StationSource>(Station{52.2, 5.1, 0}, c.body, [&] { return moment; }));
        pulseCts();
        EXPECT_EQ(receive(1), c.record);

        const HorizonPosition shown = bodyFromStation(c.body, Station{52.2, 5.1, 0}, moment);
        EXPECT_EQ(label("Label4"), QString::fromLatin1(c.azimuthShown));
        EXPECT_EQ(label("Label1"), QString::fromLatin1(c.elevationShown));
        const QImage image = sky->grab().toImage();
        const QPoint at = sky->pointFor(shown.azimuth, shown.elevation).toPoint();
        EXPECT_TRUE(testing::colourNear(image.pixel(at), SkyView::moonColor()))
            << std::hex << image.pixel(at);
        EXPECT_NE(statusLine().toStdString().find(c.named), std::string::npos)
            << statusLine().toStdString();
    }
}

// The options choose the source; the body defaults to the moon.
TEST(PositionSourceOptions, ThePlaceAndTheBodyChooseTheSource) {
    CommandLineOptions options;
    std::string error = "stale";
    EXPECT_EQ(makePositionSource(options, error), nullptr);
    EXPECT_EQ(error, "");

    options.station = Station{52.2, 5.1, 10};
    auto source = makePositionSource(options, error);
    auto* station = dynamic_cast<StationSource*>(source.get());
    ASSERT_NE(station, nullptr);
    EXPECT_EQ(station->body(), Body::moon);
    EXPECT_EQ(station->station().height, 10);

    options.target = Body::tauA;
    source = makePositionSource(options, error);
    station = dynamic_cast<StationSource*>(source.get());
    ASSERT_NE(station, nullptr);
    EXPECT_EQ(station->body(), Body::tauA);
    EXPECT_EQ(source->description(), "Sending Tau A for 52.2000 N 5.1000 E");
}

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

// Gpredict's disengage: the beam stops where it is, the target stays for the next engage.
TEST_F(RotatorAgainstWindow, StopWithControlSelectsSendDataAndTheNextCycleSendsTheStopRecord) {
    connectWith(kSendDataAndControl);
    ASSERT_EQ(
        runRotctl({QStringLiteral("P"), QStringLiteral("300"), QStringLiteral("60")}).exitCode, 0);
    sim.setCts(true);
    EXPECT_EQ(receive(2), "68 30000 6000 68 \r67 30000 6000 12 \r");
    report("A 123.4 45.6 0\r", "123.4");

    const Run stop = runRotctl({QStringLiteral("S")});
    EXPECT_EQ(stop.exitCode, 0) << stop.out;
    EXPECT_EQ(selected(), kSendData);
    EXPECT_TRUE(engine.state().StopPending);
    EXPECT_EQ(label("Label4"), QStringLiteral("300"));
    EXPECT_EQ(label("Label1"), QStringLiteral("60"));

    pulseCts();
    EXPECT_EQ(receive(2), "69 30000 6000 69 \r67 30000 6000 12 \r");
    pulseCts();
    EXPECT_EQ(receive(1), "67 30000 6000 12 \r");

    // Stopped already: a second stop changes nothing.
    auto client = connectRaw();
    EXPECT_EQ(ask(*client, "S\n", 1), "RPRT 0\n");
    EXPECT_EQ(selected(), kSendData);
    pulseCts();
    EXPECT_EQ(receive(1), "67 30000 6000 12 \r");
}

TEST_F(RotatorAgainstWindow, StopWithoutControlChangesNothing) {
    auto client = connectRaw();
    connectWith(kSendData);
    EXPECT_EQ(ask(*client, "P 10 20\n", 1), "RPRT 0\n");
    EXPECT_EQ(ask(*client, "S\n", 1), "RPRT 0\n");
    EXPECT_EQ(selected(), kSendData);
    EXPECT_FALSE(engine.state().StopPending);
    sim.setCts(true);
    EXPECT_EQ(receive(1), "67 1000 2000 12 \r");

    // Update time passes through "Send data to beam unit" and stays there.
    click(kUpdateTime);
    EXPECT_EQ(ask(*client, "S\n", 1), "RPRT 0\n");
    EXPECT_EQ(selected(), kSendData);
    EXPECT_TRUE(engine.state().TimePending);
}

// A closed port: a tracking program that gives up meanwhile must not leave the beam
// uncontrolled once the port is back.
TEST_F(RotatorAgainstWindow, WithThePortClosedStopAndGetPositionFail) {
    auto client = connectRaw();
    EXPECT_EQ(ask(*client, "S\n", 1), "RPRT -5\n");
    EXPECT_EQ(ask(*client, "p\n", 1), "RPRT -5\n");
    EXPECT_EQ(selected(), kNoExternalUnit);

    connectWith(kSendDataAndControl);
    report("A 100.0 2.0 0\r", "100.0");
    EXPECT_EQ(ask(*client, "p\n", 2), "100.00\n2.00\n");
    click(kNoExternalUnit);
    ASSERT_FALSE(engine.comPort().Connected());
    EXPECT_EQ(ask(*client, "p\n", 1), "RPRT -5\n");
    EXPECT_EQ(ask(*client, "S\n", 1), "RPRT -5\n");
    EXPECT_EQ(selected(), kNoExternalUnit);
}

TEST_F(RotatorAgainstWindow, GetPositionFailsOnceTheLastReportIsOverTenSecondsOld) {
    connectWith(kSendData);
    report("A 123.4 45.6 0\r", "123.4");
    auto client = connectRaw();
    now += std::chrono::seconds(10);
    EXPECT_EQ(ask(*client, "p\n", 2), "123.40\n45.60\n");
    now += std::chrono::milliseconds(1);
    EXPECT_EQ(ask(*client, "p\n", 1), "RPRT -5\n");
    EXPECT_EQ(ask(*client, "+p\n", 2), "get_pos:\nRPRT -5\n");

    report("A 200.0 -3.5 0\r", "200.0");
    EXPECT_EQ(ask(*client, "p\n", 2), "200.00\n-3.50\n");
}

// Gpredict in a German locale formats with a comma; Hamlib's rotctld takes it, and so do we.
TEST_F(RotatorAgainstWindow, ADecimalCommaClientIsTaken) {
    connectWith(kSendData);
    report("A 179.0 44.5 0\r", "179.0");
    auto gpredict = connectRaw();
    EXPECT_EQ(ask(*gpredict, "P 180,00 45,00\n", 1), "RPRT 0\n");
    EXPECT_EQ(ask(*gpredict, "p\n", 2), "179.00\n44.50\n");
    EXPECT_EQ(label("Label4"), QStringLiteral("180"));
    EXPECT_EQ(label("Label1"), QStringLiteral("45"));
    sim.setCts(true);
    EXPECT_EQ(receive(1), "67 18000 4500 12 \r");

    EXPECT_EQ(ask(*gpredict, "+P 212,75 -1,5\n", 2), "set_pos: 212,75 -1,5\nRPRT 0\n");
    pulseCts();
    EXPECT_EQ(receive(1), "67 21275 36150 12 \r");
}

// The line to the unit lost (the simulator gone): the window says "lost", and the rotator port
// no longer passes on the last report nor takes a stop.
TEST(RotatorAgainstALostLink, GetPositionAndStopFailOnceTheLinkIsLost) {
    auto sim = std::make_unique<sim::BeamSim>();
    StationEngine engine;
    TForm1 form{engine};
    auto owned = std::make_unique<RotatorSource>();
    RotatorSource& source = *owned;
    engine.setPositionSource(std::move(owned));
    QString error;
    ASSERT_TRUE(source.listen(QHostAddress::LocalHost, 0, error));
    engine.comPort().setPort(sim->url());
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    auto* group = form.findChild<TRadioGroup*>(QStringLiteral("RadioGroup1"));
    ASSERT_NE(group, nullptr);
    group->setItemIndex(2);
    ASSERT_TRUE(sim->waitForClient(10000));

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, source.port());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return client.state() == QAbstractSocket::ConnectedState; }, 10000));
    auto ask = [&](const char* request, int lines) {
        client.write(request);
        std::string got;
        (void)QTest::qWaitFor(
            [&] {
                got += client.readAll().toStdString();
                return std::count(got.begin(), got.end(), '\n') >= lines;
            },
            10000);
        return got;
    };
    sim->sendText("A 12.5 30.0 0\r");
    ASSERT_TRUE(QTest::qWaitFor([&] { return ask("p\n", 2) == "12.50\n30.00\n"; }, 10000));

    sim.reset();
    auto* line = form.findChild<QLabel*>(QStringLiteral("StatusLine"));
    // The whole text: the tooltip holds it when the window had to break or cut a line.
    auto status = [&] { return line->toolTip().isEmpty() ? line->text() : line->toolTip(); };
    ASSERT_TRUE(QTest::qWaitFor([&] { return status().contains(QStringLiteral(": lost")); }, 10000))
        << status().toStdString();
    EXPECT_EQ(ask("p\n", 1), "RPRT -5\n");
    EXPECT_EQ(ask("S\n", 1), "RPRT -5\n");
    EXPECT_EQ(group->ItemIndex(), 2);
    EXPECT_FALSE(engine.state().StopPending);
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
    StationEngine engine;
    TForm1 form{engine};
    auto owned = std::make_unique<RotatorSource>();
    RotatorSource& source = *owned;
    engine.setPositionSource(std::move(owned));
    QString error;
    ASSERT_TRUE(source.listen(QHostAddress::LocalHost, 0, error));
    source.setPosition({12.5L, 3.25L});
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    EXPECT_EQ(engine.state().MoonAz, 12.5L);
    EXPECT_EQ(engine.state().MoonEl, 3.25L);
}

// A stop whose mode action fails is answered as an I/O error; nothing escapes to the server.
TEST(RotatorStop, AFailedStopIsAnsweredAsAnInputOutputError) {
    struct Host : PositionHost {
        bool result = false;
        int stops = 0;
        void positionChanged() override {}
        bool stopControl() override {
            ++stops;
            return result;
        }
        void resumeControl() override {}
        const PointingCorrection& correction() const override { return none; }
        PointingCorrection none;
    } host;
    RotatorSource source;
    source.setHost(&host);
    RotatorSession session("x");
    EXPECT_EQ(session.receive("S\n", source), "RPRT -5\n");
    EXPECT_EQ(host.stops, 0);
    source.linkChanged(true);
    EXPECT_EQ(session.receive("S\n", source), "RPRT -6\n");
    host.result = true;
    EXPECT_EQ(session.receive("S\n", source), "RPRT 0\n");
    EXPECT_EQ(host.stops, 2);
    source.setHost(nullptr);
    EXPECT_EQ(session.receive("S\n", source), "RPRT -5\n");
}

}  // namespace
}  // namespace beamlink
