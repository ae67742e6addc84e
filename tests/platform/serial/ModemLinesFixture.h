// SPDX-License-Identifier: MIT
#pragma once
// TComPort over a pseudo-terminal whose modem lines a stand-in driver answers (FakeModemDriver),
// with every CTS report, line-event error and notice (its words and its kind) collected.

#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "ComDataPacket.h"
#include "ComPort.h"
#include "FakeModemDriver.h"
#include "PtyPair.h"
#include "TtyDevice.h"

namespace beamlink::test {

constexpr int kWaitMs = 10000;

class ModemLinesFixture : public ::testing::Test {
protected:
    explicit ModemLinesFixture(Chip chip = Chip::ftdiSio, bool ctsAtStart = false)
        : driver(chip, ctsAtStart) {}

    void SetUp() override {
        port.setPort(pty.slavePath());
        port.OnCTSChange = [this](bool on) { ctsReports.push_back(on); };
        port.OnEventError = [this](const std::exception& e) { errors.push_back(e.what()); };
        port.OnNotice = [this](const LineNotice& notice) {
            notices.push_back(notice.text);
            noticeKinds.push_back(notice.kind);
        };
    }

    bool waitForReports(std::size_t n) {
        return QTest::qWaitFor([&] { return ctsReports.size() >= n; }, kWaitMs);
    }
    bool waitForWaits(int n) {
        return QTest::qWaitFor([&] { return driver.calls(TIOCMIWAIT) >= n; }, kWaitMs);
    }
    // Waits until the watch has looked `more` times after now: by then every report of those
    // looks has been handled, a doubled one included.
    bool waitForLooks(int more) {
        const int target = driver.looks() + more;
        return QTest::qWaitFor([&] { return driver.looks() >= target; }, kWaitMs);
    }
    // The far end sends a report; true once the port has framed it. CTS events from before it
    // have been handled by then, a doubled one included.
    bool reportArrives() {
        if (!framingAttached_) {
            framing_.setStartString("A ");
            framing_.setStopString("\r");
            framing_.OnPacket = [this](const std::string&) { ++reportsFramed_; };
            port.attachPacket(&framing_);
            framingAttached_ = true;
        }
        const int before = reportsFramed_;
        pty.write("A 1 2 3\r");
        return QTest::qWaitFor([&] { return reportsFramed_ > before; }, kWaitMs);
    }
    int modemLineCalls() {
        return driver.calls(TIOCMGET) + driver.calls(TIOCGICOUNT) + driver.calls(TIOCMIWAIT);
    }

    PtyPair pty;
    FakeModemDriver driver;
    std::vector<bool> ctsReports;
    std::vector<std::string> errors;
    std::vector<std::string> notices;
    std::vector<NoticeKind> noticeKinds;

private:
    TComDataPacket framing_;
    bool framingAttached_ = false;
    int reportsFramed_ = 0;

protected:
    TComPort port{[this](const std::string& name) {
        return std::make_unique<TtyDevice>(name, driver.ioctl(), driver.ttyDriver());
    }};
};

}  // namespace beamlink::test
