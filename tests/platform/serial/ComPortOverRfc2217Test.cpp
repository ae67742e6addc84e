// SPDX-License-Identifier: MIT
// TComPort on an rfc2217:// port against scripted servers: closing against servers that do not
// play along, and closing with a batch already handed over.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTest>

#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "ComDataPacket.h"
#include "ComPort.h"
#include "EComPort.h"
#include "HoldPostedBatches.h"
#include "ScriptedServer.h"

namespace beamlink {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedServer;
using testing::ServerScript;

constexpr int kWaitMs = 10000;

std::string portName(const ScriptedServer& server) {
    return "rfc2217://127.0.0.1:" + std::to_string(server.where().port);
}

class ComPortOverRfc2217 : public ::testing::Test {
protected:
    void SetUp() override {
        framing.setStartString("A ");
        framing.setStopString("\r");
        framing.setSize(24);
        framing.OnPacket = [this](const std::string& s) { packets.push_back(s); };
        port.attachPacket(&framing);
    }

    // Closes, returning the error it threw (if any) and how long it took.
    std::optional<std::string> timedClose(std::chrono::steady_clock::duration& took) {
        auto start = std::chrono::steady_clock::now();
        std::optional<std::string> error;
        try {
            port.Close();
        } catch (const EComPort& e) {
            error = e.what();
        }
        took = std::chrono::steady_clock::now() - start;
        return error;
    }

    // Declared before the servers of the tests, so a server goes first and its reset frees a
    // device that a failing test left stuck.
    TComPort port;
    TComDataPacket framing;
    std::vector<std::string> packets;
};

// A server that answers the opening, then floods option changes and reads nothing more: each
// change is owed an answer, and the answers fill the server's receive buffer and our send buffer.
// Closing neither waits on the watcher nor for room for the purge request beyond its bound: it
// ends the connection in order if the request got in, drops it if not, and the port is closed.
TEST_F(ComPortOverRfc2217, CloseCompletesAgainstAServerThatFloodsAndStopsReading) {
    ServerScript script;
    script.readData = false;
    script.receiveBuffer = 4096;
    script.floodPattern = telnet::negotiation(telnet::kDont, telnet::kOptBinary) +
                          telnet::negotiation(telnet::kDo, telnet::kOptBinary);
    // Still flooding while the port closes; it ends with the connection.
    script.floodBytes = std::size_t{256} << 20;
    ScriptedServer server(script);
    port.setPort(portName(server));
    port.Open();
    // One answer byte is owed per byte of the flood. A watcher stuck in sending stops the flood
    // where its buffers are full (about 7 MiB in); closing must work either way.
    constexpr std::size_t kEnough = std::size_t{8} << 20;
    std::size_t sent = 0;
    auto lastProgress = std::chrono::steady_clock::now();
    (void)QTest::qWaitFor(
        [&] {
            auto now = std::chrono::steady_clock::now();
            if (std::size_t n = server.floodBytesSent(); n != sent) {
                sent = n;
                lastProgress = now;
            }
            return sent >= kEnough || now - lastProgress > 5s;
        },
        60000);
    EXPECT_GE(sent, kEnough) << "the watcher stopped reading";

    std::chrono::steady_clock::duration took{};
    EXPECT_EQ(timedClose(took), std::nullopt);
    EXPECT_FALSE(port.Connected());
    // The bound is 2 s; the rest is room for a loaded machine.
    EXPECT_LT(took, 3s);
    std::cout << "[ figure   ] close against the flooding server took "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
}

// A report that arrived just before closing and was handed over is delivered by Close(), with
// the port still open; what came after it is abandoned.
TEST_F(ComPortOverRfc2217, CloseDeliversAReportHandedOverJustBefore) {
    ScriptedServer server;
    port.setPort(portName(server));
    port.Open();
    std::vector<bool> openDuringHandler;
    framing.OnPacket = [&](const std::string& s) {
        openDuringHandler.push_back(port.Connected());
        packets.push_back(s);
    };
    {
        test::HoldPostedBatches hold;
        server.sendRaw("A 43.1 1.0 0\r");
        ASSERT_TRUE(QTest::qWaitFor([&] { return hold.held == 1; }, kWaitMs));
        server.sendRaw("A 99.9 9.9 9\r");
    }
    port.Close();
    // The handed-over batch reads every byte queued when it runs, so on a loaded machine the
    // second report may already be among them; the first is never lost, and every packet is
    // delivered with the port still open.
    ASSERT_GE(packets.size(), 1u);
    ASSERT_LE(packets.size(), 2u);
    EXPECT_EQ(packets[0], "43.1 1.0 0");
    if (packets.size() == 2) {
        EXPECT_EQ(packets[1], "99.9 9.9 9");
    }
    EXPECT_EQ(openDuringHandler, std::vector<bool>(packets.size(), true));
    EXPECT_FALSE(port.Connected());
}

}  // namespace
}  // namespace beamlink
