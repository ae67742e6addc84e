// SPDX-License-Identifier: MIT
// The programs themselves started with options: answers and exit statuses before any window,
// and a rotator port that the demo really opens.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <csignal>
#include <string>

#include "TempDir.h"

namespace beamlink {
namespace {

constexpr int kWaitMs = 10000;

// Every program started here reads its beamlink.conf from a folder of the test's own, so a
// developer's file never changes a result.
QProcessEnvironment ownConfig(QProcessEnvironment env, const std::filesystem::path& folder) {
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(folder.string()));
    return env;
}

const testing::TempDir& emptyConfigHome() {
    static const testing::TempDir dir;
    return dir;
}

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
    return ownConfig(env, emptyConfigHome().path());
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
        {{QStringLiteral("--parity"), QStringLiteral("e")},
         "--parity 'e': expected None, Odd, Even, Mark or Space"},
        // The service's own options.
        {{QStringLiteral("--mode"), QStringLiteral("data")}, "unknown option '--mode'"},
        {{QStringLiteral("--config=/etc/beamlink/beamlink.conf")}, "unknown option '--config="},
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
        for (const char* option : {"--port", "--station", "--locator", "--target", "--rotctld",
                                   "--log", "--help", "--version"}) {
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
    QProcessEnvironment env =
        ownConfig(QProcessEnvironment::systemEnvironment(), emptyConfigHome().path());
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
    QProcessEnvironment env =
        ownConfig(QProcessEnvironment::systemEnvironment(), emptyConfigHome().path());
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

quint16 freePort() {
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    return probe.serverPort();
}

// A program started on the offscreen platform with its own config folder, ended at the end.
class Started {
public:
    Started(const char* program, const std::filesystem::path& configHome, const QStringList& args) {
        QProcessEnvironment env = ownConfig(QProcessEnvironment::systemEnvironment(), configHome);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process_.setProcessEnvironment(env);
        process_.start(QString::fromLocal8Bit(program), args);
        EXPECT_TRUE(process_.waitForStarted(kWaitMs));
    }
    ~Started() {
        process_.kill();
        process_.waitForFinished(kWaitMs);
    }
    QProcess& process() { return process_; }
    std::string err() {
        err_ += process_.readAllStandardError().toStdString();
        return err_;
    }

private:
    QProcess process_;
    std::string err_;
};

// What the rotator port on `port` answers to "_" (its name), or empty when nobody listens.
std::string rotatorAnswer(quint16 port, int waitMs) {
    QTcpSocket client;
    const bool connected = QTest::qWaitFor(
        [&] {
            if (client.state() == QAbstractSocket::UnconnectedState) {
                client.connectToHost(QHostAddress::LocalHost, port);
            }
            return client.waitForConnected(100);
        },
        waitMs);
    if (!connected) {
        return {};
    }
    client.write("_\n");
    std::string got;
    (void)QTest::qWaitFor(
        [&] {
            client.waitForReadyRead(100);
            got += client.readAll().toStdString();
            return got.find('\n') != std::string::npos;
        },
        kWaitMs);
    return got;
}

TEST(ProgramConfigFile, TheFileChoosesTheRotatorPortAndTheCommandLineOverridesIt) {
    testing::TempDir home;
    std::filesystem::create_directories(home.path() / "beamlink");
    const quint16 fromFile = freePort();
    testing::writeText(home.file("beamlink/beamlink.conf"),
                       "# the tracking program's port\nrotctld=" + std::to_string(fromFile) + "\n");
    {
        Started beamlink(BEAMLINK_EXE, home.path(), {});
        EXPECT_EQ(rotatorAnswer(fromFile, kWaitMs), "beamlink " BEAMLINK_VERSION "\n");
        EXPECT_EQ(beamlink.err().find("beamlink.conf"), std::string::npos) << beamlink.err();
    }
    const quint16 fromLine = freePort();
    Started beamlink(BEAMLINK_EXE, home.path(),
                     {QStringLiteral("--rotctld"), QString::number(fromLine)});
    EXPECT_EQ(rotatorAnswer(fromLine, kWaitMs), "beamlink " BEAMLINK_VERSION "\n");
    EXPECT_EQ(rotatorAnswer(fromFile, 300), "");
    // A place on the command line drops the file's rotator port too.
    Started placed(BEAMLINK_EXE, home.path(),
                   {QStringLiteral("--locator"), QStringLiteral("JO22")});
    QTest::qWait(500);
    EXPECT_EQ(rotatorAnswer(fromFile, 300), "");
    EXPECT_EQ(placed.process().state(), QProcess::Running);
}

// Bad lines and a rotator port in use are warned about with the file and line; the program runs.
TEST(ProgramConfigFile, WhatCannotBeUsedIsWarnedAboutAndTheProgramStarts) {
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    testing::TempDir home;
    std::filesystem::create_directories(home.path() / "beamlink");
    const std::string conf = home.file("beamlink/beamlink.conf");
    testing::writeText(conf, "speed=9600\nlocator=ZZ99\nrotctld=" +
                                 std::to_string(taken.serverPort()) + "\nmode=data\nbaud=9601\n");
    for (const char* program : {BEAMLINK_EXE, BEAMLINK_DEMO_EXE}) {
        Started started(program, home.path(), {});
        const std::vector<std::string> expected =
            program == std::string(BEAMLINK_EXE)
                ? std::vector<std::string>{conf + ":1: unknown setting 'speed'; line ignored",
                                           conf + ":2: locator 'ZZ99': not a Maidenhead locator",
                                           conf + ":5: baud '9601': expected 110, 300, ",
                                           conf +
                                               ":3: cannot listen for rotator clients on "
                                               "127.0.0.1:" +
                                               std::to_string(taken.serverPort())}
                // The demo never takes the file's rotator port.
                : std::vector<std::string>{conf + ":1: unknown setting 'speed'"};
        (void)QTest::qWaitFor(
            [&] {
                started.process().waitForReadyRead(50);
                return started.err().find(expected.back()) != std::string::npos;
            },
            kWaitMs);
        for (const std::string& line : expected) {
            EXPECT_NE(started.err().find("beamlink: " + line), std::string::npos) << program << "\n"
                                                                                  << started.err();
        }
        QTest::qWait(300);
        EXPECT_EQ(started.process().state(), QProcess::Running) << program;
        // The service's mode= is skipped without a word: one file may serve both programs.
        EXPECT_EQ(started.err().find(conf + ":4:"), std::string::npos) << started.err();
        if (program == std::string(BEAMLINK_DEMO_EXE)) {
            EXPECT_EQ(started.err().find("rotator"), std::string::npos) << started.err();
        }
    }
    // The same port on the command line still stops the start.
    QProcessEnvironment env = ownConfig(QProcessEnvironment::systemEnvironment(), home.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const Outcome r =
        run(BEAMLINK_EXE, {QStringLiteral("--rotctld"), QString::number(taken.serverPort())}, env);
    EXPECT_EQ(r.exitCode, 1) << r.err;
}

// A rotator port on an address other than loopback is said at start: anyone on that network
// can steer the antenna. The address lives in a network namespace of the test's own, on its
// loopback device, so nothing outside the test can reach it; a loopback address says nothing.
TEST(ProgramRotatorPort, ANonLoopbackAddressIsSaidAtStart) {
    QProcess probe;
    probe.start(QStringLiteral("unshare"), {QStringLiteral("-n"), QStringLiteral("true")});
    if (!probe.waitForFinished(kWaitMs) || probe.exitCode() != 0) {
        GTEST_SKIP() << "no network namespace for this user (unshare -n)";
    }
    const QString inNamespace = QStringLiteral(
        "ip link set lo up && ip addr add 10.99.0.1/32 dev lo && exec \"$0\" --rotctld \"$1\"");
    const std::string warning =
        "the rotator port listens on 10.99.0.1: anyone on that network "
        "can steer the antenna";
    for (const char* address : {"10.99.0.1:4533", "127.0.0.1:4533"}) {
        SCOPED_TRACE(address);
        Started beamlink(
            "unshare", emptyConfigHome().path(),
            {QStringLiteral("-n"), QStringLiteral("sh"), QStringLiteral("-c"), inNamespace,
             QString::fromLocal8Bit(BEAMLINK_EXE), QString::fromLatin1(address)});
        const bool exposed = std::string(address).starts_with("10.");
        // Said once the port listens; a loopback port is given the same time to say nothing.
        const bool said = QTest::qWaitFor(
            [&] {
                beamlink.process().waitForReadyRead(50);
                return beamlink.err().find(warning) != std::string::npos;
            },
            exposed ? kWaitMs : 2000);
        EXPECT_EQ(said, exposed) << beamlink.err();
    }
}

// The status code the web port on `port` answers to GET /api/status, or 0 when nobody listens.
int webStatusCode(quint16 port, int waitMs) {
    QTcpSocket client;
    const bool connected = QTest::qWaitFor(
        [&] {
            if (client.state() == QAbstractSocket::UnconnectedState) {
                client.connectToHost(QHostAddress::LocalHost, port);
            }
            return client.waitForConnected(100);
        },
        waitMs);
    if (!connected) {
        return 0;
    }
    client.write(QStringLiteral("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:%1\r\n\r\n")
                     .arg(port)
                     .toLatin1());
    QByteArray got;
    (void)QTest::qWaitFor(
        [&] {
            client.waitForReadyRead(50);
            got += client.readAll();
            return got.contains("\r\n");
        },
        kWaitMs);
    return got.startsWith("HTTP/1.1 ") ? got.mid(9, 3).toInt() : -1;
}

// The window with a web port it cannot serve safely starts without it and says why (standard
// error and the status line); with a token file it serves, and asks for the token.
TEST(ProgramWebPort, WithoutAUsableTokenTheWindowStartsWithoutIt) {
    testing::TempDir home;
    const std::string token = home.file("web-token");
    testing::writeText(token, "window-web-token-0123456789\n");
    ::chmod(token.c_str(), 0644);
    const quint16 web = freePort();
    const quint16 rotator = freePort();
    {
        Started beamlink(BEAMLINK_EXE, home.path(),
                         {QStringLiteral("--web"), QStringLiteral("0.0.0.0:%1").arg(web),
                          QStringLiteral("--rotctld"), QString::number(rotator)});
        // Running: its rotator port answers.
        EXPECT_EQ(rotatorAnswer(rotator, kWaitMs), "beamlink " BEAMLINK_VERSION "\n");
        EXPECT_NE(beamlink.err().find("needs a token"), std::string::npos) << beamlink.err();
        EXPECT_NE(beamlink.err().find("started without the web port"), std::string::npos);
        EXPECT_EQ(webStatusCode(web, 300), 0);
    }
    {
        // A token file others can read is refused on loopback too.
        Started beamlink(
            BEAMLINK_EXE, home.path(),
            {QStringLiteral("--web"), QString::number(web), QStringLiteral("--web-token-file"),
             QString::fromStdString(token), QStringLiteral("--rotctld"), QString::number(rotator)});
        EXPECT_EQ(rotatorAnswer(rotator, kWaitMs), "beamlink " BEAMLINK_VERSION "\n");
        EXPECT_NE(beamlink.err().find("group or others"), std::string::npos) << beamlink.err();
        EXPECT_EQ(webStatusCode(web, 300), 0);
    }
    ::chmod(token.c_str(), 0600);
    {
        Started beamlink(BEAMLINK_EXE, home.path(),
                         {QStringLiteral("--web"), QString::number(web),
                          QStringLiteral("--web-token-file"), QString::fromStdString(token)});
        EXPECT_EQ(webStatusCode(web, kWaitMs), 401);
        EXPECT_EQ(beamlink.err().find("web port"), std::string::npos) << beamlink.err();
    }
    // The demo serves it too, on loopback without a token.
    Started demo(BEAMLINK_DEMO_EXE, home.path(), {QStringLiteral("--web"), QString::number(web)});
    EXPECT_EQ(webStatusCode(web, kWaitMs), 200);
}

// The program itself: a log that cannot be opened is said at start, before any record; SIGHUP
// (logrotate's postrotate) ends nothing; SIGTERM and SIGINT end it normally with status 0, as
// closing the window does, instead of the default death by signal.
TEST(ProgramSignals, HangUpEndsNothingAndTerminateOrInterruptEndCleanly) {
    testing::TempDir home;
    const std::string log = home.file("missing/exchange.csv");
    for (const int number : {SIGTERM, SIGINT}) {
        Started beamlink(BEAMLINK_EXE, home.path(),
                         {QStringLiteral("--log"), QString::fromStdString(log)});
        const std::string said = "beamlink: exchange log " + log + ": folder ";
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                beamlink.process().waitForReadyRead(50);
                return beamlink.err().find(said) != std::string::npos;
            },
            kWaitMs))
            << beamlink.err();
        const auto pid = static_cast<pid_t>(beamlink.process().processId());
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(::kill(pid, SIGHUP), 0);
            QTest::qWait(100);
        }
        QTest::qWait(300);
        ASSERT_EQ(beamlink.process().state(), QProcess::Running) << beamlink.err();
        ASSERT_EQ(::kill(pid, number), 0);
        ASSERT_TRUE(beamlink.process().waitForFinished(kWaitMs));
        EXPECT_EQ(beamlink.process().exitStatus(), QProcess::NormalExit) << number;
        EXPECT_EQ(beamlink.process().exitCode(), 0) << number << beamlink.err();
    }
}

}  // namespace
}  // namespace beamlink
