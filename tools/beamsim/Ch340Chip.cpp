// SPDX-License-Identifier: MIT
#include "Ch340Chip.h"

namespace beamlink::sim {

namespace {

// USB vendor request types, host-to-device and device-to-host.
constexpr std::uint8_t kVendorOut = 0x40, kVendorIn = 0xC0;
constexpr std::uint8_t kReadVersion = 0x5F, kWriteReg = 0x9A, kReadReg = 0x95, kSerialInit = 0xA1,
                       kModemCtrl = 0xA4;
constexpr std::uint8_t kRegModemStatus = 0x06, kRegPrescaler = 0x12, kRegDivisor = 0x13,
                       kRegLcr = 0x18;
// MODEM_CTRL bits, active-low: a clear bit asserts the line.
constexpr std::uint16_t kBitDtr = 1 << 5, kBitRts = 1 << 6;

// The modem status as the chip reports it: active-low, CTS in bit 0.
std::uint8_t modemStatus(bool cts) {
    // CTS on gives 0xFE and CTS off gives 0xFF.
    return static_cast<std::uint8_t>(~(cts ? 0x01 : 0x00));
}

}  // namespace

usbip::DeviceInfo Ch340Chip::deviceInfo(const std::string& busId) const {
    usbip::DeviceInfo d;
    d.busId = busId;
    d.vendor = kVendor;
    d.product = kProduct;
    d.bcdDevice = kBcdDevice;
    d.deviceClass = 0xFF;
    d.interfaceClass = 0xFF;
    d.interfaceSubClass = 0x01;
    d.interfaceProtocol = 0x02;
    return d;
}

std::string Ch340Chip::deviceDescriptor() const {
    return usb::deviceDescriptor(0x0110, 0xFF, 8, kVendor, kProduct, kBcdDevice);
}

// Bulk IN 0x82, bulk OUT 0x02 (32 bytes each), interrupt IN 0x81 (8 bytes).
std::string Ch340Chip::configurationDescriptor() const {
    return usb::configuration(
        1, usb::interface(0, 3, 0xFF, 0x01, 0x02) + usb::endpoint(0x82, usb::kBulk, 32, 0) +
               usb::endpoint(0x02, usb::kBulk, 32, 0) + usb::endpoint(0x81, usb::kInterrupt, 8, 1));
}

std::string Ch340Chip::stringText(int index) const {
    return index == 2 ? "USB Serial" : "";
}

UsbChip::Reply Ch340Chip::chipRequest(const ControlRequest& r, const LineNow& now) {
    // The status register is refreshed from the current CTS before every request, so READ_REG
    // always reads the live level.
    registers_[kRegModemStatus] = modemStatus(now.cts);
    if (r.requestType == kVendorIn && r.request == kReadVersion) {
        // The version byte is followed by a zero byte.
        return {false, usb::bytes({kVersion, 0x00})};
    }
    if (r.requestType == kVendorIn && r.request == kReadReg) {
        // The value's low byte picks the first register and its high byte the second: value 0x2518
        // reads registers 0x18 and 0x25.
        return {false, std::string{static_cast<char>(registers_[r.value & 0xFF]),
                                   static_cast<char>(registers_[r.value >> 8])}};
    }
    if (r.requestType == kVendorOut && r.request == kWriteReg) {
        // The index's low byte goes to the register named by the value's low byte and its high
        // byte to the one named by the value's high byte.
        registers_[r.value & 0xFF] = static_cast<std::uint8_t>(r.index & 0xFF);
        registers_[r.value >> 8] = static_cast<std::uint8_t>(r.index >> 8);
        return {};
    }
    if (r.requestType == kVendorOut && r.request == kModemCtrl) {
        // A clear bit means the line is raised.
        dtr_ = (r.value & kBitDtr) == 0;
        rts_ = (r.value & kBitRts) == 0;
        return {};
    }
    if (r.requestType == kVendorOut && r.request == kSerialInit) {
        // Accepted with no change to the registers.
        return {};
    }
    // Any request not listed above returns true with no data, unlike the handled ones.
    return {true, {}};
}

SerialLine Ch340Chip::line() const {
    SerialLine s;
    // 48 MHz over a prescaler (bits 0-1 and the factor in bit 2 of 0x12) and 256 - divisor.
    const int ps = registers_[kRegPrescaler] & 0x03;
    const int fact = (registers_[kRegPrescaler] >> 2) & 0x01;
    // With prescaler bits 2, factor 0 and divisor register 0xB2, div is 78 and the baud is 48e6 /
    // (64 * 78), about 9615.
    const int div = 256 - registers_[kRegDivisor];
    // With divisor register 0 the baud keeps its SerialLine default.
    if (registers_[kRegDivisor] != 0) {
        s.baud = 48e6 / ((1 << (12 - 3 * ps - fact)) * div);
    }
    const std::uint8_t lcr = registers_[kRegLcr];
    // The low two bits give 5 to 8 data bits.
    s.dataBits = 5 + (lcr & 0x03);
    // Bit 3 enables parity; bits 5 and 4 then select it: neither gives O, bit 4 gives E, bit 5
    // gives M, both give S.
    if ((lcr & 0x08) != 0) {
        s.parity =
            (lcr & 0x20) != 0 ? ((lcr & 0x10) != 0 ? 'S' : 'M') : ((lcr & 0x10) != 0 ? 'E' : 'O');
    }
    // Bit 2 selects two stop bits, 20 tenths; otherwise one.
    s.stopTenths = (lcr & 0x04) != 0 ? 20 : 10;
    s.dtr = dtr_;
    s.rts = rts_;
    return s;
}

bool Ch340Chip::readsModemStatus(const ControlRequest& r) const {
    // True for a READ_REG whose first register is the modem status.
    return r.requestType == kVendorIn && r.request == kReadReg &&
           (r.value & 0xFF) == kRegModemStatus;
}

bool Ch340Chip::raisesDtrOrRts(const ControlRequest& r) const {
    // True when DTR or RTS is cleared, which raises it since the bits are active-low.
    return r.requestType == kVendorOut && r.request == kModemCtrl &&
           (r.value & (kBitDtr | kBitRts)) != (kBitDtr | kBitRts);
}

std::string Ch340Chip::statusPacket(bool cts) const {
    // A four-byte interrupt packet carrying the active-low status in its third byte.
    return usb::bytes({0xE4, 0x00, modemStatus(cts), 0x00});
}

const char* Ch340Chip::requestName(const ControlRequest& r) const {
    // An unknown request code is named "?".
    switch (r.request) {
        case kReadVersion:
            return "READ_VERSION";
        case kWriteReg:
            return "WRITE_REG";
        case kReadReg:
            return "READ_REG";
        case kSerialInit:
            return "SERIAL_INIT";
        case kModemCtrl:
            return "MODEM_CTRL";
        default:
            return "?";
    }
}

}  // namespace beamlink::sim
