// SPDX-License-Identifier: MIT
// The line's condition as the port publishes it, step by step through a line's life: opened,
// lost, a failed try to open it again, back, lost and back with another device answering,
// closed. On a pseudo-terminal behind a udev-style name and on an RFC 2217 server that stops and
// starts again on its TCP port. Each change is told once through OnConditionChanged, and a
// return (lost to back) once per return.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QTest>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "BeamSim.h"
#include "ComPort.h"
#include "FakeModemDriver.h"
#include "PtyPair.h"
#include "TtyDevice.h"

namespace beamlink {

void PrintTo(const LineCondition& c, std::ostream* os) {
    *os << "{state " << static_cast<int>(c.state) << ", mayReturn " << c.mayReturn << " \""
        << c.whyNoReturn << "\", cts " << static_cast<int>(c.cts.how) << " \"" << c.cts.driver
        << "\", other \"" << c.otherDevice << "\", reopenError \"" << c.reopenError << "\"}";
}

namespace {

namespace fs = std::filesystem;

constexpr int kWaitMs = 10000;

// One kind of line, and what its condition says of it.
class LineUnderTest {
public:
    virtual ~LineUnderTest() = default;
    virtual std::string portName() const = 0;
    virtual DeviceFactory factory() = 0;
    // The line goes, and cannot be opened again until it comes back.
    virtual void goAway() = 0;
    virtual void comeBack(bool anotherDevice) = 0;
    virtual CtsWatching watching() const = 0;
    // condition().otherDevice when another device answers after the return.
    virtual std::string anotherDeviceName() const = 0;
    virtual std::string reopenErrorStart() const = 0;
};

// A pseudo-terminal behind a link, as udev names adapters, with a by-id name for the adapter and
// modem lines that a stand-in ftdi_sio driver answers.
class PtyLine : public LineUnderTest {
public:
    PtyLine() {
        char pattern[] = "/tmp/beamlink-condition-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            throw std::runtime_error("mkdtemp");
        }
        dir_ = pattern;
        fs::create_directory(dir_ / "by-id");
        link_ = (dir_ / "port").string();
        pty_ = std::make_unique<test::PtyPair>();
        pointAt(pty_->slavePath(), dir_ / "by-id" / "usb-A");
        pointAt(pty_->slavePath(), link_);
    }
    ~PtyLine() override { fs::remove_all(dir_); }

    std::string portName() const override { return link_; }
    DeviceFactory factory() override {
        return [this](const std::string& name) {
            auto device = std::make_unique<TtyDevice>(name, driver_.ioctl(), driver_.ttyDriver());
            device->setByIdDirectory((dir_ / "by-id").string());
            return device;
        };
    }
    void goAway() override {
        pty_->closeMaster();
        fs::remove(dir_ / "by-id" / "usb-A");
        fs::remove(dir_ / "by-id" / "usb-B");
        pointAt((dir_ / "absent").string(), link_);
    }
    void comeBack(bool anotherDevice) override {
        pty_ = std::make_unique<test::PtyPair>();
        pointAt(pty_->slavePath(), dir_ / "by-id" / (anotherDevice ? "usb-B" : "usb-A"));
        pointAt(pty_->slavePath(), link_);
    }
    CtsWatching watching() const override { return {CtsWatch::Waits, "ftdi_sio"}; }
    std::string anotherDeviceName() const override { return (dir_ / "by-id" / "usb-B").string(); }
    std::string reopenErrorStart() const override {
        return "Unable to open com port (win error code: 2) (open " + link_ + ")";
    }

private:
    // Replaced in one step, as udev does.
    static void pointAt(const std::string& device, const fs::path& where) {
        const fs::path fresh = where.string() + ".new";
        fs::remove(fresh);
        fs::create_symlink(device, fresh);
        fs::rename(fresh, where);
    }

    fs::path dir_;
    std::string link_;
    std::unique_ptr<test::PtyPair> pty_;
    test::FakeModemDriver driver_;
};

// The simulator's RFC 2217 server; a server names no device, so no other one is ever told.
class Rfc2217Line : public LineUnderTest {
public:
    Rfc2217Line() : sim_(std::make_unique<sim::BeamSim>()), tcpPort_(sim_->port()) {}

    std::string portName() const override {
        return "rfc2217://127.0.0.1:" + std::to_string(tcpPort_);
    }
    DeviceFactory factory() override { return makeDevice; }
    void goAway() override { sim_.reset(); }
    void comeBack(bool) override {
        sim::BeamSimOptions options;
        options.port = tcpPort_;
        sim_ = std::make_unique<sim::BeamSim>(options);
    }
    CtsWatching watching() const override { return {CtsWatch::Notified, ""}; }
    std::string anotherDeviceName() const override { return ""; }
    std::string reopenErrorStart() const override {
        return "Unable to open com port (win error code: 111)";
    }

private:
    std::unique_ptr<sim::BeamSim> sim_;
    int tcpPort_;
};

enum class Step { Open, Loss, FailedReopen, Return, ReturnWithAnotherDevice, Close };
// Right after a loss the first try may already have failed.
enum class ReopenError { None, Some, Either };

struct Row {
    const char* name;
    Step step;
    LineState state;
    ReopenError reopenError;
    bool anotherDevice;
};

// One line's life; each row's condition is awaited and then compared whole.
const Row kLife[] = {
    {"opened", Step::Open, LineState::Open, ReopenError::None, false},
    {"lost", Step::Loss, LineState::Lost, ReopenError::Either, false},
    {"reopening failed", Step::FailedReopen, LineState::Lost, ReopenError::Some, false},
    {"back", Step::Return, LineState::Back, ReopenError::None, false},
    {"lost again", Step::Loss, LineState::Lost, ReopenError::Either, false},
    {"back, another device", Step::ReturnWithAnotherDevice, LineState::Back, ReopenError::None,
     true},
    {"closed", Step::Close, LineState::Closed, ReopenError::None, false},
};

struct LineCase {
    const char* name;
    std::unique_ptr<LineUnderTest> (*make)();
};

void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name;
}

class LineConditionTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineConditionTest, FollowsTheLineThroughItsLife) {
    const std::unique_ptr<LineUnderTest> line = GetParam().make();
    TComPort port(line->factory());
    port.setPort(line->portName());
    std::vector<LineCondition> told;
    int returns = 0;
    port.OnConditionChanged = [&] {
        if (port.condition().state == LineState::Back &&
            (told.empty() || told.back().state != LineState::Back)) {
            ++returns;
        }
        told.push_back(port.condition());
    };

    for (const Row& row : kLife) {
        SCOPED_TRACE(row.name);
        const std::size_t toldBefore = told.size();
        switch (row.step) {
            case Step::Open:
                port.Open();
                break;
            case Step::Loss:
                line->goAway();
                break;
            case Step::FailedReopen:
                break;  // the line stays away while the port tries
            case Step::Return:
            case Step::ReturnWithAnotherDevice:
                line->comeBack(row.step == Step::ReturnWithAnotherDevice);
                break;
            case Step::Close:
                port.Close();
                break;
        }
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const bool failed = !port.condition().reopenError.empty();
                return port.condition().state == row.state &&
                       (row.reopenError == ReopenError::Either ||
                        failed == (row.reopenError == ReopenError::Some));
            },
            kWaitMs))
            << ::testing::PrintToString(port.condition());
        EXPECT_GT(told.size(), toldBefore) << "the change was not told";
        ASSERT_FALSE(told.empty());
        EXPECT_EQ(told.back(), port.condition()) << "the last change told is the condition";

        LineCondition expected;
        expected.state = row.state;
        if (row.state != LineState::Closed) {
            expected.cts = line->watching();
        }
        if (row.anotherDevice) {
            expected.otherDevice = line->anotherDeviceName();
        }
        LineCondition got = port.condition();
        if (row.reopenError != ReopenError::None && !got.reopenError.empty()) {
            EXPECT_THAT(got.reopenError, ::testing::StartsWith(line->reopenErrorStart()));
            got.reopenError.clear();
        }
        EXPECT_EQ(got, expected);
        EXPECT_EQ(port.condition().up(),
                  row.state == LineState::Open || row.state == LineState::Back);
        EXPECT_EQ(port.Lost(), row.state == LineState::Lost);
    }
    EXPECT_EQ(returns, 2) << "a return is told as one change into back";
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LineConditionTest,
    ::testing::Values(
        LineCase{"PseudoTerminal",
                 [] { return std::unique_ptr<LineUnderTest>(std::make_unique<PtyLine>()); }},
        LineCase{"Rfc2217",
                 [] { return std::unique_ptr<LineUnderTest>(std::make_unique<Rfc2217Line>()); }}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace beamlink
