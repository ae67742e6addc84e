// SPDX-License-Identifier: MIT
// An adapter reset as RF in the cable causes it, through the kernel's own FTDI driver: the
// device goes (usbip detach) and comes back (attach). The port reopens by itself, the old
// device's descriptor is gone, DTR and RTS are off again, and records flow without a click.
#include <QTest>
#include <chrono>
#include <filesystem>
#include <iostream>

#include "ComPort.h"
#include "CpuUse.h"
#include "GuestUsb.h"
#include "PortDefaults.h"

namespace beamlink::hw {
namespace {

using Clock = std::chrono::steady_clock;

// Descriptors of this process that lead to `device`, also once it is deleted.
int descriptorsOf(const std::string& device) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && target.rfind(device, 0) == 0) {
            ++count;
        }
    }
    return count;
}

TEST(Reattach, DetachThenAttachRecordsFlowAgainWithoutAClick) {
    constexpr const char* kRecord = "67 4320 101 12 \r";
    sim::UsbAdapter& adapter = Usb::adapter();
    PortSettings settings = defaultPortSettings();
    settings.Port = Usb::tty();
    TComPort port;
    port.setSettings(settings);
    int rises = 0;
    int gone = 0;
    int returned = 0;
    std::vector<std::string> failures;
    port.OnCTSChange = [&](bool on) {
        if (on) {
            ++rises;
            port.WriteStr(kRecord);
        }
    };
    LineState seen = LineState::Closed;
    port.OnConditionChanged = [&] {
        const LineCondition& now = port.condition();
        gone += now.state == LineState::Lost && seen != LineState::Lost ? 1 : 0;
        returned += now.state == LineState::Back && seen != LineState::Back ? 1 : 0;
        if (now.state == LineState::Lost && !now.reopenError.empty()) {
            failures.push_back(now.reopenError);
        }
        seen = now.state;
    };
    adapter.setCts(false);
    port.Open();
    adapter.setCts(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rises == 1; }, kWaitMs));
    EXPECT_EQ(adapter.waitForReceived(16, kWaitMs), kRecord);
    adapter.setCts(false);

    const std::string oldTty = settings.Port;
    Usb::detach();
    ASSERT_TRUE(QTest::qWaitFor([&] { return gone == 1; }, kWaitMs));
    EXPECT_TRUE(port.Connected());
    EXPECT_EQ(descriptorsOf(oldTty), 0) << "the old device is still held open";
    const double cpuBefore = testing::processCpuSeconds();
    QTest::qWait(2000);
    const double cpu = testing::processCpuSeconds() - cpuBefore;

    const std::string again = Usb::attach();
    const auto attached = Clock::now();
    // The old number was let go of, so the kernel gives the same one again.
    EXPECT_EQ(again, oldTty);
    ASSERT_TRUE(QTest::qWaitFor([&] { return returned == 1; }, kWaitMs))
        << ::testing::PrintToString(failures);
    const auto reopenedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - attached).count();
    EXPECT_FALSE(adapter.line().dtr);
    EXPECT_FALSE(adapter.line().rts);
    adapter.takeReceived();
    adapter.setCts(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rises == 2; }, kWaitMs));
    EXPECT_EQ(adapter.waitForReceived(16, kWaitMs), kRecord);
    const auto recordMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - attached).count();
    EXPECT_LT(recordMs, 5000);
    adapter.setCts(false);
    std::cout << "attach to open again " << reopenedMs << " ms, to the first record " << recordMs
              << " ms; CPU over 2 s while detached " << cpu << " s; failed reopenings "
              << failures.size() << "\n";
    port.Close();
}

}  // namespace
}  // namespace beamlink::hw
