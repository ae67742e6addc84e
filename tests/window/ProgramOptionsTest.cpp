// SPDX-License-Identifier: MIT
// The programs themselves started with options: answers and exit statuses before any window,
// and a rotator port that the demo really opens.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <string>

namespace beamlink {
namespace {

constexpr int kWaitMs = 10000;

struct Outcome {
    int exitCode = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
    std::string out;
    std::string err;
};

// No display at all: a program that went as far as making its application would fail
// differently from the exit status 2 of a bad option.
QProcessEnvironment withoutDisplay() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return env;
}

Outcome run(const char* program, const QStringList& args,
            const QProcessEnvironment& env = withoutDisplay()) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QString::fromLocal8Bit(program), args);
    Outcome r;
    if (!p.waitForFinished(kWaitMs)) {
        p.kill();
        p.waitForFinished(kWaitMs);
        ADD_FAILURE() << program << " did not finish";
    }
    r.exitCode = p.exitCode();
    r.status = p.exitStatus();
    r.out = p.readAllStandardOutput().toStdString();
    r.err = p.readAllStandardError().toStdString();
    return r;
}

TEST(ProgramOptions, BadOptionsExitWithStatus2AndTheUsageBeforeAnyWindow) {
    struct Case {
        QStringList args;
        const char* message;
    };
    const Case cases[] = {
        {{QStringLiteral("--bogus")}, "unknown option '--bogus'"},
        {{QStringLiteral("--station"), QStringLiteral("52,5"), QStringLiteral("--rotctld"),
          QStringLiteral("4533")},
         "--station and --rotctld both choose the position sent: give one of them"},
        {{QStringLiteral("--locator"), QStringLiteral("ZZ00")}, "--locator 'ZZ00'"},
        {{QStringLiteral("--rotctld"), QStringLiteral("70000")}, "--rotctld '70000'"},
        {{QStringLiteral("--target"), QStringLiteral("sun")},
         "--target needs the place it is seen from: give --station or --locator"},
        {{QStringLiteral("--locator"), QStringLiteral("JO22"), QStringLiteral("--target"),
          QStringLiteral("mars")},
         "--target 'mars': expected moon, sun, cas-a, cyg-a, tau-a or vir-a"},
    };
    for (const char* program : {BEAMLINK_EXE, BEAMLINK_DEMO_EXE}) {
        for (const Case& c : cases) {
            const Outcome r = run(program, c.args);
            EXPECT_EQ(r.status, QProcess::NormalExit) << program;
            EXPECT_EQ(r.exitCode, 2) << program << ' ' << r.err;
            EXPECT_EQ(r.out, "") << program;
            EXPECT_NE(r.err.find(c.message), std::string::npos) << program << ' ' << r.err;
            EXPECT_NE(r.err.find("Usage: "), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("--rotctld [ADDRESS:]PORT"), std::string::npos) << r.err;
        }
    }
}

TEST(ProgramOptions, HelpAndVersionNeedNoDisplay) {
    for (const char* program : {BEAMLINK_EXE, BEAMLINK_DEMO_EXE}) {
        const Outcome help = run(program, {QStringLiteral("--help")});
        EXPECT_EQ(help.exitCode, 0);
        EXPECT_EQ(help.err, "");
        for (const char* option :
             {"--port", "--station", "--locator", "--rotctld", "--target", "--help", "--version"}) {
            EXPECT_NE(help.out.find(std::string("\n  ") + option + " "), std::string::npos)
                << option;
        }
        const Outcome version = run(program, {QStringLiteral("--version")});
        EXPECT_EQ(version.exitCode, 0);
        EXPECT_EQ(version.out, "beamlink " BEAMLINK_VERSION "\n");
    }
}

TEST(ProgramOptions, ARotatorPortInUseIsReportedAtStart) {
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const Outcome r =
        run(BEAMLINK_EXE, {QStringLiteral("--rotctld"), QString::number(taken.serverPort())}, env);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("cannot listen for rotator clients on 127.0.0.1:"), std::string::npos)
        << r.err;
}

// The demo takes the same options: a client's position is accepted on the port it was given.
TEST(ProgramOptions, TheDemoServesTheRotatorPort) {
    quint16 port = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    QProcess demo;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    demo.setProcessEnvironment(env);
    demo.start(QString::fromLocal8Bit(BEAMLINK_DEMO_EXE),
               {QStringLiteral("--rotctld"), QStringLiteral("127.0.0.1:%1").arg(port)});
    ASSERT_TRUE(demo.waitForStarted(kWaitMs));

    QTcpSocket client;
    const bool connected = QTest::qWaitFor(
        [&] {
            if (client.state() == QAbstractSocket::UnconnectedState) {
                client.connectToHost(QHostAddress::LocalHost, port);
            }
            return client.waitForConnected(200);
        },
        kWaitMs);
    ASSERT_TRUE(connected);
    client.write("P 10 5\n_\n");
    std::string got;
    (void)QTest::qWaitFor(
        [&] {
            client.waitForReadyRead(100);
            got += client.readAll().toStdString();
            return got.size() >= std::string("RPRT 0\nbeamlink " BEAMLINK_VERSION "\n").size();
        },
        kWaitMs);
    EXPECT_EQ(got, "RPRT 0\nbeamlink " BEAMLINK_VERSION "\n");
    demo.kill();
    demo.waitForFinished(kWaitMs);
}

}  // namespace
}  // namespace beamlink
