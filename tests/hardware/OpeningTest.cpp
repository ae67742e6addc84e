// SPDX-License-Identifier: MIT
// Opening through the kernel's own FTDI driver: what the settings become on the chip.
#include <QTest>
#include <array>
#include <cmath>
#include <iostream>

#include "ComPort.h"
#include "GuestUsb.h"
#include "PortDefaults.h"

namespace beamlink::hw {
namespace {

PortSettings settingsFor(const std::string& tty) {
    PortSettings s = defaultPortSettings();
    s.Port = tty;
    return s;
}

TEST(Opening, TheStoredSettingsReachTheChipAndDtrAndRtsStayOffUntilClosed) {
    const std::string tty = Usb::tty();
    TComPort port;
    port.setSettings(settingsFor(tty));
    const std::size_t before = Usb::adapter().requests().size();
    port.Open();
    const std::size_t opened = Usb::adapter().requests().size();

    std::cout << "requests of one opening:\n";
    for (const auto& r : vendorRequestsSince(before)) {
        std::cout << "  " << Usb::adapter().describe(r) << "\n";
    }
    const sim::FtdiLine line = Usb::adapter().ftdiLine();
    EXPECT_EQ(line.baudValue, 0x4138);  // 3 MHz / 312.5
    EXPECT_EQ(line.baudIndex, 0);
    EXPECT_DOUBLE_EQ(line.baudRate(), 9600.0);
    EXPECT_EQ(line.dataBits, 8);
    EXPECT_EQ(line.parity, 0);
    EXPECT_EQ(line.stopBits, 0);
    EXPECT_FALSE(line.breakOn);
    EXPECT_EQ(line.flow, 0);
    // The kernel's tty layer raises both lines as the device opens (MODEM_CTRL 0x0303), before
    // any program can act; the opening lowers them before it returns.
    EXPECT_FALSE(line.dtr);
    EXPECT_FALSE(line.rts);

    QTest::qWait(500);  // line events run meanwhile
    port.Close();
    std::vector<sim::ControlRequest> all = Usb::adapter().requests();
    for (std::size_t i = opened; i < all.size(); ++i) {
        EXPECT_FALSE(Usb::adapter().raisesDtrOrRts(all[i])) << Usb::adapter().describe(all[i]);
    }
    EXPECT_FALSE(Usb::adapter().ftdiLine().dtr);
    EXPECT_FALSE(Usb::adapter().ftdiLine().rts);
}

TEST(Opening, EachListedRateTheChipCanMakeGetsTheNearestDivisor) {
    // 110 baud is below the FT232R's slowest rate (about 183).
    constexpr std::array kRates = {TBaudRate::br300,    TBaudRate::br600,   TBaudRate::br1200,
                                   TBaudRate::br2400,   TBaudRate::br4800,  TBaudRate::br9600,
                                   TBaudRate::br14400,  TBaudRate::br19200, TBaudRate::br38400,
                                   TBaudRate::br56000,  TBaudRate::br57600, TBaudRate::br115200,
                                   TBaudRate::br128000, TBaudRate::br256000};
    const std::string tty = Usb::tty();
    for (TBaudRate rate : kRates) {
        PortSettings s = settingsFor(tty);
        s.BaudRate = rate;
        const double wanted = s.lineRate();
        SCOPED_TRACE(wanted);
        TComPort port;
        port.setSettings(s);
        port.Open();
        const sim::FtdiLine line = Usb::adapter().ftdiLine();
        port.Close();
        // The chip divides 3 MHz in eighths: the nearest eighth, within the 3 % a UART allows.
        const double eighths = std::round(24e6 / wanted);
        EXPECT_DOUBLE_EQ(line.baudRate(), 24e6 / eighths)
            << std::hex << "value 0x" << line.baudValue << " index 0x" << line.baudIndex;
        EXPECT_NEAR(line.baudRate(), wanted, wanted * 0.03);
        EXPECT_EQ(line.dataBits, 8);
    }
}

TEST(Opening, FlowSettingsAsTheChipSeesThem) {
    struct Case {
        TFlowControl kind;
        int flow;
        std::uint8_t xon, xoff;
    };
    const std::array kCases = {
        Case{TFlowControl::fcNone, 0, 0, 0},
        Case{TFlowControl::fcHardware, sim::ftdi::kFlowRtsCts, 0, 0},
        Case{TFlowControl::fcSoftware, sim::ftdi::kFlowXonXoff, 0x11, 0x13},
    };
    const std::string tty = Usb::tty();
    for (const Case& c : kCases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        PortSettings s = settingsFor(tty);
        s.FlowControl.apply(c.kind);
        TComPort port;
        port.setSettings(s);
        port.Open();
        const sim::FtdiLine line = Usb::adapter().ftdiLine();
        port.Close();
        EXPECT_EQ(line.flow, c.flow);
        if (c.flow == sim::ftdi::kFlowXonXoff) {
            EXPECT_EQ(line.xon, c.xon);
            EXPECT_EQ(line.xoff, c.xoff);
        }
        EXPECT_FALSE(line.dtr);  // DTR control stays "disable" in every summary
        std::cout << "flow " << line.flow << ": DTR " << line.dtr << ", RTS " << line.rts << "\n";
    }
}

}  // namespace
}  // namespace beamlink::hw
