// SPDX-License-Identifier: MIT
#include "BeamSim.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <thread>

#include "EComPort.h"
#include "Rfc2217Device.h"
#include "SocketIo.h"
#include "UniqueFd.h"
#include "WaitForEvents.h"

namespace beamlink::sim {
namespace {

using namespace std::chrono_literals;

// The later, shorter timeouts at 687 make the second client's open give up quickly instead of
// waiting on a simulator that will not answer it.
const Rfc2217Timeouts kTimeouts{2000ms, 1000ms, 1000ms};

NetworkPort whereOf(const BeamSim& sim) {
    return {"127.0.0.1", sim.port()};
}

// Fails nothing by itself: on timeout the set is empty and the device stays cancelled.
LineEvents waitEvents(SerialDevice& device, std::chrono::milliseconds timeout = 5s) {
    return testing::waitForEvents(device, timeout);
}

// The report rounds to one decimal and always uses a point. For example, -12.54 becomes -12.5 and
// 359.96 becomes 360.0; the last field is printed as given.
TEST(BeamSimReport, HasOneDecimalAndAPointWhateverTheLocale) {
    EXPECT_EQ(formatReport(43.1L, 1.0L, 0), "A 43.1 1.0 0\r");
    EXPECT_EQ(formatReport(-12.54L, 359.96L, 26), "A -12.5 360.0 26\r");
}

TEST(BeamSim, SendsAReportBeforeEachRise) {
    BeamSimOptions options;
    options.reportBeforeRise = true;
    BeamSim sim(options);
    Rfc2217Device device(whereOf(sim), kTimeouts);
    device.open(PortSettings{});
    ASSERT_TRUE(sim.waitForClient(5000));

    sim.setCts(true);
    std::string data;
    bool ctsSeen = false;
    // The report bytes and the CTS change may come in separate waits, so this keeps waiting until
    // CTS shows. Each wait must bring some event or the test stops.
    while (!ctsSeen) {
        LineEvents events = waitEvents(device);
        ASSERT_TRUE(events.any());
        if (events.rxChar) {
            data += device.readQueued();
        }
        ctsSeen = events.cts;
    }
    // The report came first in the stream, so it has been read by the time CTS is.
    EXPECT_EQ(data, "A 0.0 0.0 0\r");
    EXPECT_TRUE(device.ctsLevel());

    // A fall carries no report; only a rise is preceded by one.
    sim.setCts(false);
    LineEvents fall = waitEvents(device);
    EXPECT_TRUE(fall.cts);
    EXPECT_FALSE(fall.rxChar);
}

TEST(BeamSim, ParsesRecordsAndSteersTheAntenna) {
    BeamSimOptions options;
    // At 1000 degrees per second the 43.2-degree slew takes 43.2 ms, well inside the 100 ms sleep
    // at 635.
    options.slewDegPerSec = 1000;
    BeamSim sim(options);
    Rfc2217Device device(whereOf(sim), kTimeouts);
    device.open(PortSettings{});
    device.write("68 4320 101 68 \r");
    device.write("67 4320 101 12 \r");
    device.write("222 1288 3587 26 \r");
    // 50 bytes are the three records: 16 + 16 + 18.
    std::string all = sim.waitForReceived(50, 5000);
    EXPECT_EQ(all, "68 4320 101 68 \r67 4320 101 12 \r222 1288 3587 26 \r");
    EXPECT_EQ(sim.takeRecords(),
              (std::vector<ReceivedRecord>{
                  {68, 4320, 101, 68}, {67, 4320, 101, 12}, {222, 1288, 3587, 26}}));
    EXPECT_TRUE(sim.controlStarted());
    // 26 is the status field of the time record.
    EXPECT_EQ(sim.ack(), 26);
    std::this_thread::sleep_for(100ms);  // 43.2 degrees at 1000 degrees per second
    EXPECT_NEAR(static_cast<double>(sim.antennaAz()), 43.2, 1e-9);
    EXPECT_NEAR(static_cast<double>(sim.antennaEl()), 1.01, 1e-9);
    EXPECT_EQ(sim.rejectedCount(), 0u);
}

TEST(BeamSim, PulsesCtsOnItsOwnWithAPeriod) {
    BeamSimOptions options;
    options.ctsPeriodMs = 100;
    BeamSim sim(options);
    Rfc2217Device device(whereOf(sim), kTimeouts);
    device.open(PortSettings{});
    bool last = device.ctsLevel();
    int changes = 0;
    // Each of the four waits must report a CTS event; at least three of them must also show a
    // level different from the last one read.
    for (int i = 0; i < 4; ++i) {
        LineEvents events = waitEvents(device, 2000ms);
        ASSERT_TRUE(events.cts);
        if (device.ctsLevel() != last) {
            ++changes;
            last = !last;
        }
    }
    EXPECT_GE(changes, 3);
}

// A client that writes its last record and closes at once: the record is not lost with it.
TEST(BeamSim, KeepsWhatAClientSentJustBeforeItClosed) {
    BeamSim sim;
    // Each round uses a fresh connection and must leave exactly its one record behind.
    for (int round = 0; round < 20; ++round) {
        int fd = -1;
        ASSERT_EQ(net::connectTcp("127.0.0.1", sim.port(), 2000ms, fd, -1), 0);
        posix::UniqueFd socket(fd);
        // Polls for up to 500 × 10 ms, which is 5 s.
        for (int wait = 0; wait < 500 && !sim.clientConnected(); ++wait) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(sim.clientConnected());
        const std::string record = "67 4320 101 12 \r";
        ASSERT_EQ(::send(socket.get(), record.data(), record.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(record.size()));
        // Closes right after the send, without waiting for the simulator to read.
        socket.reset();
        ASSERT_TRUE(sim.waitForDisconnect(5000));
        // takeReceived also drains what was received, so the next round starts empty.
        EXPECT_EQ(sim.takeReceived(), record) << "round " << round;
    }
}

// One client at a time: a second one waits, unanswered, until the first has left.
TEST(BeamSim, QueuesASecondClientUntilTheFirstLeaves) {
    BeamSim sim;
    Rfc2217Device first(whereOf(sim), kTimeouts);
    first.open(PortSettings{});
    ASSERT_TRUE(sim.waitForClient(5000));

    Rfc2217Timeouts quick{2000ms, 300ms, 300ms};
    Rfc2217Device second(whereOf(sim), quick);
    // The open must fail while the first client is connected; the error text carries the code the
    // device reports.
    try {
        second.open(PortSettings{});
        ADD_FAILURE() << "second client served while the first is connected";
    } catch (const EComPort& e) {
        EXPECT_STREQ(e.what(), "Unable to open com port (win error code: 110)");
    }

    first.close();
    ASSERT_TRUE(sim.waitForDisconnect(5000));
    PortSettings s;
    // 19200 differs from the first client's default settings, so a leftover from the first client
    // would show at the check below.
    s.BaudRate = TBaudRate::br19200;
    second.open(s);
    ASSERT_TRUE(sim.waitForClient(5000));
    // Each client's settings stand alone.
    EXPECT_EQ(sim.lineSettings(), (LineSettings{19200, 8, 1, 1, {1, 9, 12}}));
}

}  // namespace
}  // namespace beamlink::sim
