// SPDX-License-Identifier: MIT
// TComPort against a scripted device: the hand-over of line-event batches to the main thread,
// the CTS reports of opening and closing, and how errors are dealt with.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTest>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ComDataPacket.h"
#include "ComPort.h"
#include "EComPort.h"
#include "HoldPostedBatches.h"

namespace beamlink {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The longest any qWaitFor below waits. qWaitFor processes events while it polls, and that is how
// posted batches run on the main thread.
constexpr int kWaitMs = 10000;

// What the scripted device does and what was done to it; shared with the test body.
struct FakeLine {
    // Guards batches, cancelled and log. The watcher thread and the test body both use them.
    std::mutex mutex;
    std::condition_variable changed;
    // Batches the device will report, handed out oldest first by waitForEvents.
    std::deque<LineEvents> batches;
    // Set by cancelWait and cleared by open, so a port opened again waits for batches once more.
    bool cancelled = false;

    std::string queued;  // returned (and emptied) by the next readQueued()
    // The level ctsLevel reports. Tests set it directly, and it is read when a batch is handled.
    bool cts = false;
    // While set, the matching device call throws a copy on every call, until the test resets it.
    std::optional<EComPort> openError, purgeError, readError, writeError;
    std::vector<std::string> log;  // device calls, and the handlers' calls in between
    // Counts only opens that worked, because it is raised after the error check.
    int opens = 0;

    // Notifies while holding the lock, so a waitForEvents that is waiting cannot miss the batch.
    void push(LineEvents batch) {
        std::lock_guard lock(mutex);
        batches.push_back(batch);
        changed.notify_all();
    }
    void note(std::string what) {
        std::lock_guard lock(mutex);
        log.push_back(std::move(what));
    }
    // Returns a copy taken under the lock, so the test can look at it while the watcher may still
    // be logging.
    std::vector<std::string> logged() {
        std::lock_guard lock(mutex);
        return log;
    }
};

class FakeDevice : public SerialDevice {
public:
    explicit FakeDevice(std::shared_ptr<FakeLine> line) : line_(std::move(line)) {}

    // Logs before the error check, so a failed open still shows in the log.
    void open(const PortSettings&) override {
        line_->note("open");
        if (line_->openError) {
            throw *line_->openError;
        }
        std::lock_guard lock(line_->mutex);
        line_->cancelled = false;
        ++line_->opens;
    }
    LineEvents waitForEvents() override {
        std::unique_lock lock(line_->mutex);
        // Cancellation wins over queued batches: once cancelled, the device returns an empty
        // LineEvents even if batches are waiting.
        line_->changed.wait(lock, [&] { return line_->cancelled || !line_->batches.empty(); });
        if (line_->cancelled) {
            return {};
        }
        LineEvents batch = line_->batches.front();
        line_->batches.pop_front();
        return batch;
    }
    void cancelWait() override {
        std::lock_guard lock(line_->mutex);
        // Writes the log directly because the mutex is already held. Calling note() here would
        // lock the same std::mutex twice and deadlock.
        line_->log.push_back("cancel");
        line_->cancelled = true;
        line_->changed.notify_all();
    }
    std::string readQueued() override {
        if (line_->readError) {
            throw *line_->readError;
        }
        // exchange hands over the queued text and leaves it empty, so each byte is read once.
        return std::exchange(line_->queued, {});
    }
    bool ctsLevel() override { return line_->cts; }
    void write(std::string_view bytes) override {
        // Throws before logging, so a failed write never shows as "write:".
        if (line_->writeError) {
            throw *line_->writeError;
        }
        line_->note("write:" + std::string(bytes));
    }
    // Like both real backends: pending input is gone after a purge that worked.
    void purge() override {
        line_->note("purge");
        if (line_->purgeError) {
            throw *line_->purgeError;
        }
        line_->queued.clear();
    }
    void close() noexcept override { line_->note("close"); }

private:
    std::shared_ptr<FakeLine> line_;
};

// rx says bytes are waiting to be read; cts says the CTS line changed.
LineEvents batch(bool rx, bool cts) {
    LineEvents events;
    events.rxChar = rx;
    events.cts = cts;
    return events;
}

class ComPortTest : public ::testing::Test {
protected:
    // Framing is the same as in ComDataPacketTest. Every handler goes through seen(), so handler
    // calls and device calls mix in one log in the order they happened.
    void SetUp() override {
        packet.setStartString("A ");
        packet.setStopString("\r");
        packet.setSize(24);
        packet.OnPacket = [this](const std::string& text) { seen("packet:" + text); };
        port.attachPacket(&packet);
        port.OnCTSChange = [this](bool on) { seen(on ? "cts:on" : "cts:off"); };
        // Errors from handling a batch arrive here, not from Open or Close.
        port.OnEventError = [this](const std::exception& e) { errors.push_back(e.what()); };
    }

    void seen(const std::string& what) {
        calls.push_back(what);
        line->note(what);
    }
    // True once at least n handler calls are recorded. It processes events while waiting, so
    // batches are handled during the wait.
    bool waitForCalls(std::size_t n) {
        return QTest::qWaitFor([&] { return calls.size() >= n; }, kWaitMs);
    }

    std::shared_ptr<FakeLine> line = std::make_shared<FakeLine>();
    std::vector<std::string> calls;
    std::vector<std::string> errors;
    // Declared after line, since members are built in order of declaration and the factory copies
    // line when it is built.
    TComPort port{[l = line](const std::string&) { return std::make_unique<FakeDevice>(l); }};
    TComDataPacket packet;
};

TEST_F(ComPortTest, OpenReportsTheDeviceCtsLevelBeforeItReturns) {
    // Open reports the level it reads exactly once, whether it is on or off.
    for (bool level : {true, false}) {
        SCOPED_TRACE(level);
        calls.clear();
        line->cts = level;
        port.Open();
        EXPECT_TRUE(port.Connected());
        EXPECT_THAT(calls, ElementsAre(level ? "cts:on" : "cts:off"));
        port.Close();
    }
}

TEST_F(ComPortTest, CtsEventCarriesTheLevelReadWhenItIsHandled) {
    port.Open();
    // Both changes happen before the main thread gets to the batches; each handler call sees
    // the level at handling time, so the same level twice.
    line->push(batch(false, true));
    // Set after the push but before any event processing, so the first batch is handled with CTS
    // on.
    line->cts = true;
    ASSERT_TRUE(waitForCalls(2));
    line->push(batch(false, true));
    ASSERT_TRUE(waitForCalls(3));
    EXPECT_THAT(calls, ElementsAre("cts:off", "cts:on", "cts:on"));
}

TEST_F(ComPortTest, BytesOfABatchReachThePacketsBeforeItsCtsEvent) {
    port.Open();
    line->queued = "A 1 2 3\rA 4 5 6\r";
    line->cts = true;
    line->push(batch(true, true));
    // Four calls: the "cts:off" reported by Open, the two packets of the chunk, then the batch's
    // CTS change.
    ASSERT_TRUE(waitForCalls(4));
    EXPECT_THAT(calls, ElementsAre("cts:off", "packet:1 2 3", "packet:4 5 6", "cts:on"));
}

TEST_F(ComPortTest, EveryAttachedPacketGetsTheChunkUntilDetached) {
    TComDataPacket second;
    second.setStartString("A ");
    second.setStopString("\r");
    second.OnPacket = [this](const std::string& text) { seen("second:" + text); };
    port.attachPacket(&second);
    port.attachPacket(&second);  // attaching twice delivers once
    port.Open();
    line->queued = "A 1\r";
    line->push(batch(true, false));
    // Three calls: Open's "cts:off", then one delivery to each packet. The second attach added
    // nothing.
    ASSERT_TRUE(waitForCalls(3));
    port.detachPacket(&second);
    line->queued = "A 2\r";
    line->push(batch(true, false));
    // After the detach only the first packet gets "A 2".
    ASSERT_TRUE(waitForCalls(4));
    EXPECT_THAT(calls, ElementsAre("cts:off", "packet:1", "second:1", "packet:2"));
}

// Where an error is thrown while a batch is handled; it must not cost the rest of the batch
// nor any later batch.
struct BatchErrorCase {
    // arm installs one failure before the batch arrives, and message is the text OnEventError must
    // receive.
    const char* name;
    std::function<void(ComPortTest&, FakeLine&, TComDataPacket&, TComPort&)> arm;
    const char* message;
};

void PrintTo(const BatchErrorCase& c, std::ostream* os) {
    *os << c.name;
}

class ComPortBatchErrorTest : public ComPortTest,
                              public ::testing::WithParamInterface<BatchErrorCase> {};

TEST_P(ComPortBatchErrorTest, IsReportedAndDeliveryGoesOn) {
    port.Open();
    // May replace the fixture's handlers, so they are put back before the second batch.
    GetParam().arm(*this, *line, packet, port);
    line->queued = "A 1\r";
    line->cts = true;
    line->push(batch(true, true));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !errors.empty(); }, kWaitMs));
    EXPECT_THAT(errors, ElementsAre(GetParam().message));

    // The next batch is handled as usual.
    line->readError.reset();
    packet.OnPacket = [this](const std::string& text) { seen("packet:" + text); };
    port.OnCTSChange = [this](bool on) { seen(on ? "cts:on" : "cts:off"); };
    calls.clear();
    line->queued = "A 2\r";
    // errors must still hold one entry after this batch, so one failure is reported only once.
    line->push(batch(true, true));
    ASSERT_TRUE(waitForCalls(2));
    EXPECT_THAT(calls, ElementsAre("packet:2", "cts:on"));
    EXPECT_EQ(errors.size(), 1u);
}

// An EComPort's text shows the failing call and its code. A thrown non-exception such as 42 comes
// through as "unknown error".
INSTANTIATE_TEST_SUITE_P(
    Steps, ComPortBatchErrorTest,
    ::testing::Values(BatchErrorCase{"PacketHandler",
                                     [](ComPortTest&, FakeLine&, TComDataPacket& p, TComPort&) {
                                         p.OnPacket = [](const std::string&) {
                                             throw std::runtime_error("bad report");
                                         };
                                     },
                                     "bad report"},
                      BatchErrorCase{"CtsHandler",
                                     [](ComPortTest&, FakeLine&, TComDataPacket&, TComPort& port) {
                                         port.OnCTSChange = [](bool) {
                                             throw EComPort(ComError::WriteFailed, 5);
                                         };
                                     },
                                     "WriteFile function failed (win error code: 5)"},
                      BatchErrorCase{"ReadingTheQueue",
                                     [](ComPortTest&, FakeLine& line, TComDataPacket&, TComPort&) {
                                         line.readError = EComPort(ComError::ClearCommFailed, 5);
                                     },
                                     "ClearCommError function failed (win error code: 5)"},
                      BatchErrorCase{"NonStandardException",
                                     [](ComPortTest&, FakeLine&, TComDataPacket& p, TComPort&) {
                                         p.OnPacket = [](const std::string&) { throw 42; };
                                     },
                                     "unknown error"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// The packet handler's error goes to OnEventError. The CTS step of the same batch still runs and
// reports "cts:on".
TEST_F(ComPortTest, BadReportStillLetsItsCtsEventThrough) {
    port.Open();
    packet.OnPacket = [](const std::string&) { throw std::runtime_error("bad report"); };
    line->queued = "A x\r";
    line->cts = true;
    line->push(batch(true, true));
    ASSERT_TRUE(waitForCalls(2));
    EXPECT_THAT(calls, ElementsAre("cts:off", "cts:on"));
}

// The component writes nothing itself: without a handler an error of a batch is dropped, and
// later batches are still delivered.
TEST_F(ComPortTest, WithoutAnErrorHandlerNothingIsWrittenAndDeliveryGoesOn) {
    // Has no OnEventError. The handler throws only when CTS is on, and each batch reports on, so
    // both batches throw.
    TComPort quiet{[l = line](const std::string&) { return std::make_unique<FakeDevice>(l); }};
    int handled = 0;
    quiet.OnCTSChange = [&](bool on) {
        if (on) {
            ++handled;
            throw std::runtime_error("cycle failed");
        }
    };
    quiet.Open();
    ::testing::internal::CaptureStderr();
    line->cts = true;
    line->push(batch(false, true));
    line->push(batch(false, true));
    // The wait result is kept before the stderr capture ends, so the capture is always stopped
    // even when the wait times out.
    bool ok = QTest::qWaitFor([&] { return handled == 2; }, kWaitMs);
    std::string written = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok);
    EXPECT_EQ(written, "");
}

// An error from the CTS report inside Open comes out of Open itself, not through OnEventError.
TEST_F(ComPortTest, CtsHandlerErrorDuringOpenPropagatesAndLeavesThePortOpen) {
    port.OnCTSChange = [](bool) { throw EComPort(ComError::WriteFailed, 5); };
    try {
        port.Open();
        FAIL() << "Open() did not throw";
    } catch (const EComPort& e) {
        EXPECT_STREQ(e.what(), "WriteFile function failed (win error code: 5)");
    }
    EXPECT_TRUE(port.Connected());
    EXPECT_TRUE(errors.empty());
    // Cleared because Close also reports CTS and would throw again.
    port.OnCTSChange = nullptr;
    port.Close();
    EXPECT_FALSE(port.Connected());
}

TEST_F(ComPortTest, CloseReportsCtsOffBeforeAnythingElse) {
    line->cts = true;
    port.Open();
    // Cleared after Open so only Close's steps remain: CTS off first, then purge, cancelling the
    // watcher's wait, and closing the device.
    line->log.clear();
    port.Close();
    EXPECT_THAT(line->logged(), ElementsAre("cts:off", "purge", "cancel", "close"));
    EXPECT_FALSE(port.Connected());
}

// The batch is already handed to the main thread but not yet run when Close starts.
TEST_F(ComPortTest, CloseRunsABatchAlreadyHandedOverWithThePortOpen) {
    port.Open();
    std::vector<bool> openDuringHandler;
    packet.OnPacket = [&](const std::string& text) {
        openDuringHandler.push_back(port.Connected());
        seen("packet:" + text);
    };
    {
        test::HoldPostedBatches hold;
        line->queued = "A 7 8 9\r";
        line->cts = true;
        line->push(batch(true, true));
        ASSERT_TRUE(QTest::qWaitFor([&] { return hold.held == 1; }, kWaitMs));
    }
    port.Close();  // would hang here if the watcher and Close() waited on each other
    // Open's "cts:off", then Close's "cts:off" ahead of everything else, then the held batch's
    // packet and CTS change, run from Close.
    EXPECT_THAT(calls, ElementsAre("cts:off", "cts:off", "packet:7 8 9", "cts:on"));
    EXPECT_THAT(openDuringHandler, ElementsAre(true));
    EXPECT_FALSE(port.Connected());

    // Nothing of that opening is delivered again, not even after a new opening.
    port.Open();
    QCoreApplication::processEvents();
    // Five calls: the four above plus the new Open's "cts:off". The old batch does not run a
    // second time.
    EXPECT_EQ(calls.size(), 5u);
}

// Close runs on the main thread from inside a packet handler that Close's own batch handling
// called.
TEST_F(ComPortTest, CloseFromInsideAHandlerDoesNotDeadlock) {
    port.Open();
    packet.OnPacket = [&](const std::string& text) {
        seen("packet:" + text);
        port.Close();
    };
    line->queued = "A 1\r";
    line->cts = true;
    line->push(batch(true, true));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !port.Connected(); }, kWaitMs));
    // The CTS step of the batch is skipped: the port it belonged to is closed.
    EXPECT_THAT(calls, ElementsAre("cts:off", "packet:1", "cts:off"));
    port.Open();
    EXPECT_TRUE(port.Connected());
}

TEST_F(ComPortTest, OpeningAnOpenPortOrClosingAClosedOneChangesNothing) {
    port.Close();
    port.Open();
    port.Open();
    // The second Open does nothing: the device is opened only once.
    EXPECT_EQ(line->opens, 1);
    port.Close();
    port.Close();
    // One "cts:off" from Open and one from the first Close. The second Close reports nothing.
    EXPECT_THAT(calls, ElementsAre("cts:off", "cts:off"));
    EXPECT_THAT(line->logged(),
                ElementsAre("open", "cts:off", "cts:off", "purge", "cancel", "close"));
}

TEST_F(ComPortTest, FailedOpeningLeavesThePortClosed) {
    line->openError = EComPort(ComError::OpenFailed, 2);
    try {
        port.Open();
        FAIL() << "Open() did not throw";
    } catch (const EComPort& e) {
        EXPECT_STREQ(e.what(), "Unable to open com port (win error code: 2)");
    }
    EXPECT_FALSE(port.Connected());
    // A failed Open reports no CTS level.
    EXPECT_TRUE(calls.empty());
    line->openError.reset();
    port.Open();
    EXPECT_TRUE(port.Connected());
}

TEST_F(ComPortTest, FailedPurgeKeepsThePortOpenAndDelivering) {
    port.Open();
    line->purgeError = EComPort(ComError::PurgeFailed, 5);
    EXPECT_THROW(port.Close(), EComPort);
    EXPECT_TRUE(port.Connected());
    line->cts = true;
    line->push(batch(false, true));
    // Three calls: Open's "cts:off", the "cts:off" Close reports before the purge fails, and this
    // batch's "cts:on".
    ASSERT_TRUE(waitForCalls(3));
    EXPECT_EQ(calls.back(), "cts:on");
    line->purgeError.reset();
    port.Close();
    EXPECT_FALSE(port.Connected());
}

TEST_F(ComPortTest, WriteStrNeedsAnOpenPortAndPassesDeviceErrorsOn) {
    auto writeError = [&](const std::string& text) {
        try {
            port.WriteStr(text);
        } catch (const EComPort& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    // Writing with no open port throws a WriteFailed error rather than reaching a device. The same
    // code comes back again after Close.
    EXPECT_EQ(writeError("67 4320 101 12 \r"), "WriteFile function failed (win error code: 9)");
    port.Open();
    EXPECT_EQ(writeError("67 4320 101 12 \r"), "");
    line->writeError = EComPort(ComError::WriteFailed, 110);
    EXPECT_EQ(writeError("x"), "WriteFile function failed (win error code: 110)");
    // The write that worked reached the device with its bytes unchanged.
    EXPECT_THAT(line->logged(), ::testing::Contains("write:67 4320 101 12 \r"));
    port.Close();
    EXPECT_THAT(writeError("x"), HasSubstr("(win error code: 9)"));
}

TEST_F(ComPortTest, OpeningDiscardsAPartialPacketFromBeforeTheClose) {
    port.Open();
    line->queued = "A 12";
    line->push(batch(true, false));
    ASSERT_TRUE(QTest::qWaitFor([&] { return packet.buffer() == "A 12"; }, kWaitMs));
    port.Close();
    // Close leaves the framing buffer as it is. The next Open empties it, so "A 12" is not joined
    // to the new report.
    EXPECT_EQ(packet.buffer(), "A 12");  // closing keeps it
    port.Open();
    line->queued = "A 123.4 45.6 9\r";
    line->push(batch(true, false));
    // Four calls: Open's "cts:off", Close's, the second Open's, and then the one packet.
    ASSERT_TRUE(waitForCalls(4));
    EXPECT_EQ(calls.back(), "packet:123.4 45.6 9");
}

// The port is destroyed while a batch is held. No handler runs, not even a "cts:off" from the
// close, and the device is still closed last.
TEST_F(ComPortTest, DestroyingAnOpenPortClosesTheDeviceWithoutCallingHandlers) {
    {
        TComPort local{[l = line](const std::string&) { return std::make_unique<FakeDevice>(l); }};
        local.Open();
        local.OnCTSChange = [this](bool on) { seen(on ? "cts:on" : "cts:off"); };
        test::HoldPostedBatches hold;
        line->cts = true;
        line->push(batch(false, true));
        ASSERT_TRUE(QTest::qWaitFor([&] { return hold.held == 1; }, kWaitMs));
    }
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(line->logged().back(), "close");
}

}  // namespace
}  // namespace beamlink
