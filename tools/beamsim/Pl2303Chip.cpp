// SPDX-License-Identifier: MIT
#include "Pl2303Chip.h"

namespace beamlink::sim {

namespace {

constexpr std::uint8_t kVendorOut = 0x40, kVendorIn = 0xC0, kClassOut = 0x21, kClassIn = 0xA1;
constexpr std::uint8_t kVendorRequest = 0x01;
constexpr std::uint8_t kSetLine = 0x20, kGetLine = 0x21, kSetControl = 0x22, kBreak = 0x23;
constexpr std::uint8_t kStatusCts = 0x80;
constexpr std::uint8_t kRegResetUpstream = 8, kRegResetDownstream = 9;

// The 7 bytes of SET_LINE/GET_LINE: rate (little-endian; bit 31 marks a divisor), stop bits,
// parity, data bits.
void decodeLine(const std::string& d, SerialLine& line) {
    auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(d[i]); };
    const std::uint32_t rate =
        b(0) | b(1) << 8 | b(2) << 16 | static_cast<std::uint32_t>(b(3)) << 24;
    if ((rate & 0x80000000u) != 0) {
        // 12 MHz * 32 over mantissa (9 bits) times 4 to the exponent.
        const unsigned mantissa = b(0) | (b(1) & 1) << 8;
        const unsigned exponent = b(1) >> 1;
        line.baud = mantissa == 0 ? 0 : 384e6 / mantissa / (1u << (2 * exponent));
    } else {
        line.baud = rate;
    }
    line.stopTenths = b(4) == 2 ? 20 : b(4) == 1 ? 15 : 10;
    static constexpr char kParity[] = {'N', 'O', 'E', 'M', 'S'};
    line.parity = b(5) < 5 ? kParity[b(5)] : '?';
    line.dataBits = b(6);
}

}  // namespace

usbip::DeviceInfo Pl2303Chip::deviceInfo(const std::string& busId) const {
    usbip::DeviceInfo d;
    d.busId = busId;
    d.vendor = kVendor;
    d.product = kProduct;
    d.bcdDevice = kBcdDevice;
    d.interfaceClass = 0xFF;
    return d;
}

std::string Pl2303Chip::deviceDescriptor() const {
    return usb::deviceDescriptor(0x0110, 0, 64, kVendor, kProduct, kBcdDevice);
}

// Interrupt IN 0x81 (10 bytes), bulk OUT 0x02, bulk IN 0x83, as the chip has them.
std::string Pl2303Chip::configurationDescriptor() const {
    return usb::configuration(
        1, usb::interface(0, 3, 0xFF, 0, 0) + usb::endpoint(0x81, usb::kInterrupt, 10, 1) +
               usb::endpoint(0x02, usb::kBulk, 64, 0) + usb::endpoint(0x83, usb::kBulk, 64, 0));
}

std::string Pl2303Chip::stringText(int index) const {
    return index == 1 ? "Prolific Technology Inc." : index == 2 ? "USB-Serial Controller" : "";
}

UsbChip::Reply Pl2303Chip::chipRequest(const ControlRequest& r, const LineNow&) {
    if (r.requestType == kVendorIn && r.request == kVendorRequest) {
        // Reads of a register go to its number with 0x80 set; 0x8383/0x8484 are status reads
        // the driver makes at start-up and does not look at.
        const std::uint8_t value = r.value >= 0x100 ? 0x02 : registers_[r.value & 0x7F];
        return {false, std::string(1, static_cast<char>(value))};
    }
    if (r.requestType == kVendorOut && r.request == kVendorRequest) {
        registers_[r.value & 0xFF] = static_cast<std::uint8_t>(r.index);
        // Writes to 8 and 9 reset the upstream (to the host) and downstream data pipes.
        if ((r.value & 0xFF) == kRegResetUpstream) {
            return {false, {}, kPurgeToHost};
        }
        if ((r.value & 0xFF) == kRegResetDownstream) {
            return {false, {}, kPurgeToUnit};
        }
        if ((r.value & 0xFF) == 0) {
            // Register 0 bits 5-7: 0x40/0x60 hardware flow, 0xC0 XON/XOFF.
            const int flow = r.index & 0xE0;
            line_.rtsCtsFlow = flow == 0x40 || flow == 0x60;
            line_.xonXoffFlow = flow == 0xC0;
        }
        return {};
    }
    if (r.requestType == kClassIn && r.request == kGetLine) {
        return {false, std::string(lineCoding_.begin(), lineCoding_.end())};
    }
    if (r.requestType == kClassOut && r.request == kSetLine && r.data.size() == 7) {
        std::copy(r.data.begin(), r.data.end(), lineCoding_.begin());
        decodeLine(r.data, line_);
        return {};
    }
    if (r.requestType == kClassOut && r.request == kSetControl) {
        line_.dtr = (r.value & 0x01) != 0;
        line_.rts = (r.value & 0x02) != 0;
        return {};
    }
    if (r.requestType == kClassOut && r.request == kBreak) {
        line_.breakOn = r.value != 0;
        return {};
    }
    return {true, {}};
}

bool Pl2303Chip::raisesDtrOrRts(const ControlRequest& r) const {
    return r.requestType == kClassOut && r.request == kSetControl && (r.value & 0x03) != 0;
}

// As the chip sends it: a CDC serial-state notification with the UART state in byte 8.
std::string Pl2303Chip::statusPacket(bool cts) const {
    return usb::bytes({0xA1, 0x20, 0, 0, 0, 0, 2, 0, cts ? kStatusCts : 0, 0});
}

const char* Pl2303Chip::requestName(const ControlRequest& r) const {
    if (r.request == kVendorRequest && r.requestType == kVendorIn) {
        return "VENDOR_READ";
    }
    if (r.request == kVendorRequest && r.requestType == kVendorOut) {
        return "VENDOR_WRITE";
    }
    switch (r.request) {
        case kSetLine:
            return "SET_LINE";
        case kGetLine:
            return "GET_LINE";
        case kSetControl:
            return "SET_CONTROL";
        case kBreak:
            return "BREAK";
        default:
            return "?";
    }
}

}  // namespace beamlink::sim
