// SPDX-License-Identifier: MIT
#pragma once
// A CH340 (version 0x31): vendor requests read its version and two registers at a time (READ_REG
// answers exactly two bytes; ch341 fails the probe on less), write registers in pairs (rate,
// line control), and set DTR and RTS inverted (MODEM_CTRL). CTS is bit 0 of the inverted modem
// status: register 0x06, and byte 2 of the 4-byte interrupt-in status, answered when the host
// polls and the level differs from the one last told.

#include <array>

#include "UsbChip.h"

namespace beamlink::sim {

class Ch340Chip final : public UsbChip {
public:
    static constexpr std::uint16_t kVendor = 0x1A86, kProduct = 0x7523, kBcdDevice = 0x0254;
    static constexpr std::uint8_t kVersion = 0x31;

    const char* name() const override { return "CH340"; }
    usbip::DeviceInfo deviceInfo(const std::string& busId) const override;
    Endpoints endpoints() const override { return {2, 2, 1}; }
    CtsPath ctsPath() const override { return CtsPath::Interrupt; }
    std::size_t maxPacket() const override { return 32; }
    void powerUp() override { *this = Ch340Chip(); }

    SerialLine line() const override;
    bool readsModemStatus(const ControlRequest& r) const override;
    bool raisesDtrOrRts(const ControlRequest& r) const override;
    std::string statusPacket(bool cts) const override;

private:
    std::string deviceDescriptor() const override;
    std::string configurationDescriptor() const override;
    std::string stringText(int index) const override;
    Reply chipRequest(const ControlRequest& r, const LineNow& now) override;
    const char* requestName(const ControlRequest& r) const override;

    std::array<std::uint8_t, 256> registers_ = {};
    bool dtr_ = false, rts_ = false;
};

}  // namespace beamlink::sim
