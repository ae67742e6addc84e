// SPDX-License-Identifier: MIT
#pragma once
// A CDC-ACM device, as a microcontroller with native USB presents itself: a communication
// interface (class descriptors, notification endpoint) and a data interface. SET_LINE_CODING
// and SET_CONTROL_LINE_STATE set the line; the serial-state notification has no CTS bit, so
// the unit's CTS never reaches the host.

#include <array>

#include "UsbChip.h"

namespace beamlink::sim {

class CdcAcmChip final : public UsbChip {
public:
    static constexpr std::uint16_t kVendor = 0x1209, kProduct = 0x0001, kBcdDevice = 0x0100;

    const char* name() const override { return "CDC-ACM"; }
    usbip::DeviceInfo deviceInfo(const std::string& busId) const override;
    Endpoints endpoints() const override { return {1, 2, 3}; }
    CtsPath ctsPath() const override { return CtsPath::None; }
    void powerUp() override { *this = CdcAcmChip(); }

    SerialLine line() const override { return line_; }
    bool raisesDtrOrRts(const ControlRequest& r) const override;

private:
    std::string deviceDescriptor() const override;
    std::string configurationDescriptor() const override;
    std::string stringText(int index) const override;
    Reply chipRequest(const ControlRequest& r, const LineNow&) override;
    const char* requestName(const ControlRequest& r) const override;

    SerialLine line_;
    std::string lineCoding_ = std::string(7, '\0');
};

}  // namespace beamlink::sim
