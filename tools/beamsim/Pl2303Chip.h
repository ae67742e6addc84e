// SPDX-License-Identifier: MIT
#pragma once
// A PL2303 HX, as pl2303 picks the type: USB 1.1, device release 3.00, class 0, 64-byte control
// endpoint. Vendor reads answer exactly one byte; the CDC-like class requests set the line
// (SET_LINE 7 bytes), DTR and RTS (SET_CONTROL) and break. CTS (0x80 of byte 8) is told in a
// 10-byte interrupt-in status packet when the host polls and the level differs from the one last
// told; pl2303 keeps no other copy of it. Writes to registers 8 and 9 reset the data pipes.

#include <array>

#include "UsbChip.h"

namespace beamlink::sim {

class Pl2303Chip final : public UsbChip {
public:
    static constexpr std::uint16_t kVendor = 0x067B, kProduct = 0x2303, kBcdDevice = 0x0300;

    const char* name() const override { return "PL2303HX"; }
    usbip::DeviceInfo deviceInfo(const std::string& busId) const override;
    Endpoints endpoints() const override { return {3, 2, 1}; }
    CtsPath ctsPath() const override { return CtsPath::Interrupt; }
    void powerUp() override { *this = Pl2303Chip(); }

    SerialLine line() const override { return line_; }
    bool raisesDtrOrRts(const ControlRequest& r) const override;
    std::string statusPacket(bool cts) const override;

private:
    std::string deviceDescriptor() const override;
    std::string configurationDescriptor() const override;
    std::string stringText(int index) const override;
    Reply chipRequest(const ControlRequest& r, const LineNow&) override;
    const char* requestName(const ControlRequest& r) const override;

    SerialLine line_;
    std::array<char, 7> lineCoding_ = {};
    std::array<std::uint8_t, 256> registers_ = {};
};

}  // namespace beamlink::sim
