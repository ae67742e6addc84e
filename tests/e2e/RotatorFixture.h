// SPDX-License-Identifier: MIT
#pragma once
// The real window with a rotator port as its source, against the beam-unit simulator: Hamlib's
// rotctl (model 2, NET rotctl) and raw clients drive the port, under a clock the test sets.

#include <QLocale>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <algorithm>
#include <memory>
#include <string>

#include "PositionSources.h"
#include "WindowFixture.h"

namespace beamlink {

class RotatorAgainstWindow : public WindowAgainstSimulator {
protected:
    explicit RotatorAgainstWindow(RotatorMotion motion = {}) {
        auto owned = std::make_unique<RotatorSource>([this] { return now; }, motion);
        source = owned.get();
        engine.setPositionSource(std::move(owned));
    }

    void SetUp() override {
        rotctl = QStandardPaths::findExecutable(QStringLiteral("rotctl"));
        QString error;
        ASSERT_TRUE(source->listen(QHostAddress::LocalHost, 0, error)) << error.toStdString();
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
                                  QStringLiteral("127.0.0.1:%1").arg(source->port())} +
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
        socket->connectToHost(QHostAddress::LocalHost, source->port());
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return socket->state() == QAbstractSocket::ConnectedState; }, kWaitMs));
        return socket;
    }

    // The label in the user's locale: its decimal separator in place of the point.
    static QString shown(const char* text) {
        return QString::fromLatin1(text).replace(QLatin1Char('.'),
                                                 QLocale::system().decimalPoint());
    }

    void report(const char* text, const char* az) {
        sim.sendText(text);
        ASSERT_TRUE(waitForLabel("Label6", shown(az)));
    }

    int selected() const { return group->ItemIndex(); }

    QString rotctl;
    // The clock the source ages reports by.
    RotatorSource::Clock::time_point now = RotatorSource::Clock::now();
    RotatorSource* source = nullptr;
};

}  // namespace beamlink
