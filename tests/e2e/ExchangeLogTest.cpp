// SPDX-License-Identifier: MIT
// The exchange log of the real window against the simulated beam unit: one line per record
// sent and per report received, in order, with the UTC time.
#include <QRegularExpression>
#include <QStringList>
#include <filesystem>
#include <string>

#include "StationControl.h"
#include "TempDir.h"
#include "WindowFixture.h"

namespace beamlink {
namespace {

class ExchangeLogging : public WindowAgainstSimulator {
protected:
    // Lines of the log once it holds `count` of them.
    QStringList logLines(int count) {
        QStringList lines;
        (void)QTest::qWaitFor(
            [&] {
                lines = QString::fromStdString(testing::readText(logPath))
                            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
                return lines.size() >= count;
            },
            kWaitMs);
        return lines;
    }

    testing::TempDir dir;
    std::string logPath = dir.file("exchange.csv");
};

TEST_F(ExchangeLogging, RecordsAndReportsInTheOrderTheyCrossedTheLine) {
    testing::writeText(logPath, "earlier night\n");
    StationControl& station = form.station();
    station.setConfigPath(dir.file("beamlink.conf"));
    CommandLineOptions settings;
    settings.log = logPath;
    ASSERT_EQ(station.apply(settings), "");

    connectWith(kSendDataAndControl);
    sim.setCts(true);
    EXPECT_EQ(receive(2), std::string(kStart) + kPosition);
    sim.sendText("A 43.1 1.0 0\r");
    ASSERT_TRUE(waitForLabel("Label6", QStringLiteral(" 43.1")));
    // A unit with a decimal comma: the field is quoted as CSV asks (and logged even though this
    // locale does not read it).
    sim.sendText("A 43,2 1,0 0\r");

    const QStringList lines = logLines(5);
    ASSERT_EQ(lines.size(), 5) << lines.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("earlier night"));  // appended, never replaced
    const QRegularExpression stamp(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z,"));
    const char* rest[] = {"sent,68 4320 101 68", "sent,67 4320 101 12", "report,43.1 1.0 0",
                          "report,\"43,2 1,0 0\""};
    for (int i = 1; i < 5; ++i) {
        EXPECT_TRUE(stamp.match(lines[i]).hasMatch()) << lines[i].toStdString();
        EXPECT_EQ(lines[i].mid(25).toStdString(), rest[i - 1]);
    }
    // In time order, and close to now.
    EXPECT_LE(lines[1].left(23), lines[4].left(23));
    const QString today = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).left(10);
    EXPECT_EQ(lines[4].left(10), today);
}

TEST_F(ExchangeLogging, AFileThatCannotBeWrittenIsSaidOnceAndTheExchangeGoesOn) {
    StationControl& station = form.station();
    station.setConfigPath(dir.file("beamlink.conf"));
    CommandLineOptions settings;
    settings.log = dir.path().string();  // a directory
    ASSERT_EQ(station.apply(settings), "");

    connectWith(kSendData);
    sim.setCts(true);
    EXPECT_EQ(receive(1), kPosition);
    pulseCts();
    EXPECT_EQ(receive(1), kPosition);
    const bool said = QTest::qWaitFor(
        [&] { return statusLine().contains(QStringLiteral("exchange log")); }, kWaitMs);
    EXPECT_TRUE(said) << statusLine().toStdString();
    EXPECT_TRUE(engine.comPort().Connected());
}

}  // namespace
}  // namespace beamlink
