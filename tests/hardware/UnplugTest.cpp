// SPDX-License-Identifier: MIT
// Pulling the adapter out mid-run, as the kernel reports it: the port must not spin, it stays
// connected and waits for the adapter, a write meanwhile fails with the component's message
// (nothing goes to a dead line), closing ends the waiting, and the adapter plugged in again
// opens as new. ReattachTest.cpp has the adapter coming back while the port waits.
#include <QTest>
#include <iostream>

#include "ComPort.h"
#include "CpuUse.h"
#include "EComPort.h"
#include "GuestUsb.h"
#include "PortDefaults.h"

namespace beamlink::hw {
namespace {

TEST(Unplug, DetachMidRunThenNoSpinAFailedWriteACloseAndANewOpeningAfterReattaching) {
    sim::UsbAdapter& adapter = Usb::adapter();
    PortSettings settings = defaultPortSettings();
    settings.Port = Usb::tty();
    TComPort port;
    port.setSettings(settings);
    int rises = 0;
    std::vector<std::string> errors;
    port.OnCTSChange = [&](bool on) { rises += on ? 1 : 0; };
    port.OnEventError = [&](const std::exception& e) { errors.push_back(e.what()); };
    adapter.setCts(false);
    port.Open();

    // Mid-run: a rise comes through and is answered.
    adapter.setCts(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rises == 1; }, kWaitMs));
    port.WriteStr("67 4320 101 12 \r");
    adapter.setCts(false);

    Usb::detach();
    const double cpuBefore = testing::processCpuSeconds();
    QTest::qWait(2000);
    const double cpu = testing::processCpuSeconds() - cpuBefore;
    std::cout << "CPU time over 2 s after the unplug: " << cpu << " s\n";
    EXPECT_LT(cpu, testing::kSleepingCoreShare * 2.0);

    EXPECT_TRUE(port.Connected());
    EXPECT_TRUE(port.Lost());
    std::string failure;
    try {
        port.WriteStr("67 4320 101 12 \r");
    } catch (const EComPort& e) {
        failure = e.what();
    }
    // EIO: the answer for a device that is gone.
    EXPECT_EQ(failure, "WriteFile function failed (win error code: 5)");
    EXPECT_NO_THROW(port.Close());
    EXPECT_FALSE(port.Connected());
    for (const auto& e : errors) {
        std::cout << "line event error after the unplug: " << e << "\n";
    }

    const std::string again = Usb::attach();
    port.setPort(again);
    rises = 0;
    ASSERT_NO_THROW(port.Open());
    adapter.takeReceived();
    adapter.setCts(true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return rises == 1; }, kWaitMs));
    port.WriteStr("67 4320 101 12 \r");
    EXPECT_EQ(adapter.waitForReceived(16, kWaitMs), "67 4320 101 12 \r");
    adapter.setCts(false);
    port.Close();
}

}  // namespace
}  // namespace beamlink::hw
