// SPDX-License-Identifier: MIT
#pragma once
// A CP2102: interface-recipient vendor requests enable the UART, set the rate (SET_BAUDRATE),
// line control, flow (SET_FLOW, 16 bytes) and DTR/RTS (SET_MHS); the part number is read with a
// device-recipient vendor request. The chip pushes nothing about its modem lines: CTS (0x10) is
// read with GET_MDMSTS, one byte, each time the host asks. Closing purges it and disables the
// UART, which then takes nothing from the line. By default it answers the two-byte part-number
// probe with one byte, as counterfeit parts do; a genuine one answers two, and then cp210x
// turns on its event mode (escaped data) while parity checking is on.

#include <array>

#include "UsbChip.h"

namespace beamlink::sim {

class Cp2102Chip final : public UsbChip {
public:
    static constexpr std::uint16_t kVendor = 0x10C4, kProduct = 0xEA60, kBcdDevice = 0x0100;
    static constexpr std::uint8_t kEscape = 0xEC;  // the escape character cp210x asks for

    explicit Cp2102Chip(bool genuine = false) : genuine_(genuine) {}

    const char* name() const override { return "CP2102"; }
    usbip::DeviceInfo deviceInfo(const std::string& busId) const override;
    Endpoints endpoints() const override { return {1, 1, 0}; }
    CtsPath ctsPath() const override { return CtsPath::Request; }
    void powerUp() override { *this = Cp2102Chip(genuine_); }
    bool uartEnabled() const override { return enabled_; }
    std::string encodeToHost(const std::string& bytes) const override;
    bool eventMode() const { return escape_ != 0; }

    SerialLine line() const override;
    bool readsModemStatus(const ControlRequest& r) const override;
    bool raisesDtrOrRts(const ControlRequest& r) const override;

private:
    std::string deviceDescriptor() const override;
    std::string configurationDescriptor() const override;
    std::string stringText(int index) const override;
    Reply chipRequest(const ControlRequest& r, const LineNow& now) override;
    const char* requestName(const ControlRequest& r) const override;

    std::uint32_t baud_ = 9600;
    std::uint16_t lineCtl_ = 0x0800;  // 8N1
    std::string flow_ = std::string(16, '\0');
    bool dtr_ = false, rts_ = false;
    bool enabled_ = false;
    bool genuine_ = false;
    std::uint8_t escape_ = 0;  // 0: event mode off
    bool breakOn_ = false;
};

}  // namespace beamlink::sim
