// SPDX-License-Identifier: MIT
// Every failing step says which it was, beside the component's fixed message, which stays as
// it is: the ioctl or line setting of a tty, the setting an RFC 2217 server refused or left
// unanswered and what it answered.
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <asm/termbits.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>

#include "EComPort.h"
#include "FakeModemDriver.h"
#include "PtyPair.h"
#include "Rfc2217Device.h"
#include "ScriptedServer.h"
#include "TtyDevice.h"

namespace beamlink {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedServer;
using testing::ServerScript;

// What an EComPort carried out of a failing call: its fixed message and the detail naming the
// step.
struct Thrown {
    std::string message;
    std::string detail;
};

// Runs the action and returns the message and Detail() of the EComPort it throws; an action that
// returns normally yields "no error" with an empty detail, so a missing throw shows up as a plain
// mismatch on the message. Exceptions of other types are not caught and leave the test.
Thrown thrownBy(const std::function<void()>& action) {
    try {
        action();
    } catch (const EComPort& e) {
        return {e.what(), e.Detail()};
    }
    return {"no error", ""};
}

// One tty step: the ioctl request the fake driver refuses during open, with the message and detail
// the thrown EComPort must carry.
struct TtyStep {
    const char* name;
    unsigned long request;
    const char* message;
    const char* detail;
};

// Found by gtest through argument lookup, so a failing case prints only its name instead of the
// struct's bytes.
void PrintTo(const TtyStep& c, std::ostream* os) {
    *os << c.name;
}

class TtyStepDetail : public ::testing::TestWithParam<TtyStep> {};

// Every step is refused with the same errno, so the cases differ only in which request fails; the
// request is refused at every call, since the driver keeps it in its map until replaced.
TEST_P(TtyStepDetail, NamesTheRefusedRequest) {
    test::PtyPair pty;
    test::FakeModemDriver driver;
    driver.refuse(GetParam().request, EIO);
    // Handing over the driver's ioctl routes every request through the fake, which forwards all
    // but the modem-line requests to the pty itself.
    TtyDevice device(pty.slavePath(), driver.ioctl());
    const Thrown thrown = thrownBy([&] { device.open(PortSettings{}); });
    EXPECT_EQ(thrown.message, GetParam().message);
    EXPECT_EQ(thrown.detail, GetParam().detail);
}

// The name lambda turns each case's name field into the test's suffix, such as
// Steps/TtyStepDetail.Exclusive/SettingTheLine.
INSTANTIATE_TEST_SUITE_P(
    Steps, TtyStepDetail,
    ::testing::Values(
        TtyStep{"Exclusive", TIOCEXCL, "Unable to open com port (win error code: 5)",
                "TIOCEXCL: exclusive use"},
        TtyStep{"ReadingTheLine", TCGETS2, "SetCommState function failed (win error code: 5)",
                "TCGETS2: reading the line settings"},
        TtyStep{"SettingTheLine", TCSETS2, "SetCommState function failed (win error code: 5)",
                "TCSETS2: setting rate 9600, character format and flow control"},
        TtyStep{"LoweringDtrAndRts", TIOCMBIC, "SetCommState function failed (win error code: 5)",
                "TIOCMBIC: lowering DTR and RTS"},
        TtyStep{"FlushingInput", TCFLSH, "SetCommState function failed (win error code: 5)",
                "TCFLSH: dropping stale input"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// Without an injected driver the open fails on the path itself, before any ioctl, and the detail
// names the open call and that path.
TEST(TtyStepDetail, NamesTheMissingDevice) {
    TtyDevice device("/nonexistent/beamlink-port");
    const Thrown thrown = thrownBy([&] { device.open(PortSettings{}); });
    EXPECT_EQ(thrown.message, "Unable to open com port (win error code: 2)");
    EXPECT_EQ(thrown.detail, "open /nonexistent/beamlink-port");
}

// A line that has just hung up reads CTS off, since the watcher reports the loss itself; any
// other refusal is the component's error, naming the request.
TEST(TtyStepDetail, ReadingCtsOfAVanishedDeviceReadsOffAnyOtherRefusalIsAnError) {
    // An ftdiSio driver with CTS high before opening, so the first read after open finds CTS on.
    test::PtyPair pty;
    test::FakeModemDriver driver(test::Chip::ftdiSio, true);
    TtyDevice device(pty.slavePath(), driver.ioctl());
    device.open(PortSettings{});
    EXPECT_TRUE(device.ctsLevel());
    // EIO reads as a line that hung up: CTS off, no throw. Refusing EPERM next replaces the EIO
    // entry for the same request, and that refusal must throw.
    driver.refuse(TIOCMGET, EIO);
    EXPECT_FALSE(device.ctsLevel());
    driver.refuse(TIOCMGET, EPERM);
    const Thrown thrown = thrownBy([&] { (void)device.ctsLevel(); });
    EXPECT_EQ(thrown.message, "GetCommModemStatus function failed (win error code: 1)");
    EXPECT_EQ(thrown.detail, "TIOCMGET: reading CTS");
    device.close();
}

// One server behaviour: change edits the script, and message and detail are what open must throw
// with.
struct ServerStep {
    const char* name;
    std::function<void(ServerScript&)> change;
    const char* message;
    const char* detail;
};

void PrintTo(const ServerStep& c, std::ostream* os) {
    *os << c.name;
}

class Rfc2217StepDetail : public ::testing::TestWithParam<ServerStep> {};

TEST_P(Rfc2217StepDetail, NamesTheSettingAndTheAnswer) {
    ServerScript script;
    // The script is changed before the server is built from it, so the server starts with the
    // altered behaviour.
    GetParam().change(script);
    ScriptedServer server(script);
    Rfc2217Device device(server.where(), Rfc2217Timeouts{2000ms, 1000ms, 1000ms});
    const Thrown thrown = thrownBy([&] { device.open(PortSettings{}); });
    EXPECT_EQ(thrown.message, GetParam().message);
    EXPECT_EQ(thrown.detail, GetParam().detail);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, Rfc2217StepDetail,
    ::testing::Values(
        ServerStep{"AnswersAnotherBaudRate", [](auto& s) { s.baudAnswer = 4800; },
                   "SetCommState function failed (win error code: 22)",
                   "the server answered SET-BAUDRATE with 4800, asked 9600"},
        ServerStep{"NeverAcknowledges", [](auto& s) { s.ackSettings = false; },
                   "SetCommState function failed (win error code: 110)",
                   "the server left SET-BAUDRATE unanswered"},
        ServerStep{"NotATelnetServer", [](auto& s) { s.answerOptions = false; },
                   "Unable to open com port (win error code: 110)",
                   "the server left COM-PORT-OPTION unanswered (no RFC 2217 server?)"},
        ServerStep{"RefusesComPortOption", [](auto& s) { s.agreeComPort = false; },
                   "Unable to open com port (win error code: 93)",
                   "the server refused COM-PORT-OPTION (RFC 2217 not enabled there?)"},
        ServerStep{"HangsUpAtOnce", [](auto& s) { s.hangUpAtAccept = true; },
                   "Unable to open com port (win error code: 104)",
                   "the server ended the connection during the telnet option agreement"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(Rfc2217StepDetail, NamesTheAddressNobodyServes) {
    int port = 0;
    {
        ScriptedServer server;  // a port that was free a moment ago
        port = server.where().port;
    }
    Rfc2217Device device(NetworkPort{"127.0.0.1", port});
    const Thrown thrown = thrownBy([&] { device.open(PortSettings{}); });
    EXPECT_EQ(thrown.message, "Unable to open com port (win error code: 111)");
    EXPECT_EQ(thrown.detail, "connecting to 127.0.0.1:" + std::to_string(port));
}

}  // namespace
}  // namespace beamlink
