// SPDX-License-Identifier: MIT
// One contract for every serial backend, so they cannot drift apart: the tty backend on a
// pseudo-terminal, the RFC 2217 backend against the simulator, and the test double. Each
// backend comes with a far end that sends, receives, loses the line and brings it back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "BeamSim.h"
#include "LoopbackDevice.h"
#include "PortName.h"
#include "PtyPair.h"
#include "Rfc2217Device.h"
#include "TtyDevice.h"

namespace beamlink {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// A pseudo-terminal behind a symlink: losing it hangs the master up and points the link
// nowhere; bringing it back puts a new one behind the same link.
class TtyFarEnd {
public:
    TtyFarEnd() {
        char pattern[] = "/tmp/beamlink-contract-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            throw std::runtime_error("mkdtemp");
        }
        dir_ = pattern;
        link_ = (dir_ / "port").string();
        bringBack();
    }
    ~TtyFarEnd() { fs::remove_all(dir_); }
    std::unique_ptr<SerialDevice> makeDevice() { return std::make_unique<TtyDevice>(link_); }
    void send(const std::string& bytes) { pty_->write(bytes); }
    std::string receive(std::size_t bytes) { return pty_->read(bytes, 5000ms); }
    void lose() {
        pty_->closeMaster();
        pointAt((dir_ / "absent").string());
    }
    void bringBack() {
        pty_ = std::make_unique<test::PtyPair>();
        pointAt(pty_->slavePath());
    }

private:
    void pointAt(const std::string& target) {
        const std::string fresh = link_ + ".new";
        fs::remove(fresh);
        fs::create_symlink(target, fresh);
        fs::rename(fresh, link_);
    }
    fs::path dir_;
    std::string link_;
    std::unique_ptr<test::PtyPair> pty_;
};

// The simulator on a fixed TCP port: losing it stops the server, bringing it back starts a
// new one on the same port.
class Rfc2217FarEnd {
public:
    Rfc2217FarEnd() : sim_(std::make_unique<sim::BeamSim>()), port_(sim_->port()) {}
    std::unique_ptr<SerialDevice> makeDevice() {
        return std::make_unique<Rfc2217Device>(NetworkPort{"127.0.0.1", port_});
    }
    void send(const std::string& bytes) {
        (void)sim_->waitForClient(5000);
        sim_->sendText(bytes);
    }
    std::string receive(std::size_t bytes) { return sim_->waitForReceived(bytes, 5000); }
    void lose() { sim_.reset(); }
    void bringBack() {
        sim::BeamSimOptions options;
        options.port = port_;
        sim_ = std::make_unique<sim::BeamSim>(options);
    }

private:
    std::unique_ptr<sim::BeamSim> sim_;
    int port_;
};

class DoubleFarEnd {
public:
    std::unique_ptr<SerialDevice> makeDevice() {
        return std::make_unique<test::LoopbackDevice>(line_);
    }
    void send(const std::string& bytes) { line_->send(bytes); }
    std::string receive(std::size_t) { return line_->take(); }
    void lose() { line_->lose(); }
    void bringBack() { line_->bringBack(); }

private:
    std::shared_ptr<test::LoopbackLine> line_ = std::make_shared<test::LoopbackLine>();
};

template <typename FarEnd>
class SerialDeviceContract : public ::testing::Test {
protected:
    void SetUp() override {
        device = far.makeDevice();
        device->open(PortSettings{});
    }
    void TearDown() override { device->close(); }

    // Runs the watcher's side until a batch has what `want` asks for; false when the time ran
    // out (the wait is cancelled then).
    bool watchUntil(const std::function<bool(const LineEvents&)>& want,
                    std::chrono::milliseconds timeout = 10s) {
        std::atomic<bool> finished{false};
        bool got = false;
        std::thread watcher([&] {
            for (;;) {
                LineEvents events = device->waitForEvents();
                if (!events.any() || want(events)) {
                    got = events.any();
                    break;
                }
            }
            finished = true;
        });
        const auto deadline = Clock::now() + timeout;
        while (!finished && Clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        if (!finished) {
            device->cancelWait();
        }
        watcher.join();
        return got;
    }
    // Bytes from the far end, read as the main thread reads them after a batch.
    std::string receiveFromFar(std::size_t bytes) {
        std::string got;
        const auto deadline = Clock::now() + 10s;
        while (got.size() < bytes && Clock::now() < deadline &&
               watchUntil([](const LineEvents& e) { return e.rxChar; })) {
            got += device->readQueued();
        }
        return got;
    }
    // What a port does after a loss: the dead line dropped, then waits and tries until the
    // line is open again.
    bool reopenAfterLoss() {
        device->dropLine();
        const auto deadline = Clock::now() + 15s;
        while (Clock::now() < deadline && device->awaitReturn()) {
            try {
                device->reopen(PortSettings{});
                return true;
            } catch (const EComPort&) {
            }
        }
        return false;
    }

    FarEnd far;
    std::unique_ptr<SerialDevice> device;
};

using Backends = ::testing::Types<TtyFarEnd, Rfc2217FarEnd, DoubleFarEnd>;

class BackendNames {
public:
    template <typename T>
    static std::string GetName(int) {
        if (std::is_same_v<T, TtyFarEnd>) {
            return "Tty";
        }
        return std::is_same_v<T, Rfc2217FarEnd> ? "Rfc2217" : "Double";
    }
};

TYPED_TEST_SUITE(SerialDeviceContract, Backends, BackendNames);

TYPED_TEST(SerialDeviceContract, BytesFlowBothWaysAcrossCloseAndOpenAgain) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        this->far.send("A 1 2 3\r");
        EXPECT_EQ(this->receiveFromFar(8), "A 1 2 3\r");
        this->device->write("67 4320 101 12 \r");
        EXPECT_EQ(this->far.receive(16), "67 4320 101 12 \r");
        this->device->close();
        EXPECT_THROW(this->device->write("x"), EComPort);
        this->device->open(PortSettings{});
    }
}

TYPED_TEST(SerialDeviceContract, ALostLineIsReportedAndOpensAgainWhenItReturns) {
    this->far.lose();
    EXPECT_TRUE(this->watchUntil([](const LineEvents& e) { return e.gone; }));
    this->far.bringBack();
    ASSERT_TRUE(this->reopenAfterLoss());
    this->far.send("A 4 5 6\r");
    EXPECT_EQ(this->receiveFromFar(8), "A 4 5 6\r");
    this->device->write("R\r");
    EXPECT_EQ(this->far.receive(2), "R\r");
}

TYPED_TEST(SerialDeviceContract, APurgeKeepsWhatACompletedWriteSent) {
    const std::string records(200, 'x');
    this->device->write(records + "\r");
    this->device->purge();
    EXPECT_EQ(this->far.receive(records.size() + 1), records + "\r");
}

TYPED_TEST(SerialDeviceContract, CancelEndsAWaitForEventsAndAWaitForTheReturn) {
    std::thread canceller([&] {
        std::this_thread::sleep_for(100ms);
        this->device->cancelWait();
    });
    const auto start = Clock::now();
    EXPECT_FALSE(this->device->waitForEvents().any());
    canceller.join();
    EXPECT_LT(Clock::now() - start, 2s);

    // Open again (a cancel lasts for the opening), then lose the line and cancel the waiting.
    this->device->close();
    this->device->open(PortSettings{});
    this->far.lose();
    ASSERT_TRUE(this->watchUntil([](const LineEvents& e) { return e.gone; }));
    this->device->dropLine();
    std::thread again([&] {
        std::this_thread::sleep_for(100ms);
        this->device->cancelWait();
    });
    const auto waiting = Clock::now();
    bool returned = true;
    while (returned && Clock::now() - waiting < 5s) {
        returned = this->device->awaitReturn();
    }
    again.join();
    EXPECT_FALSE(returned);
    EXPECT_LT(Clock::now() - waiting, 2s);
}

}  // namespace
}  // namespace beamlink
