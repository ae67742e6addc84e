// SPDX-License-Identifier: MIT
#include "Ft232rChip.h"

#include <array>

namespace beamlink::sim {

namespace {

constexpr std::uint8_t kGetStatus = 0, kClearFeature = 1, kSetAddress = 5, kGetDescriptor = 6,
                       kGetConfiguration = 8, kSetConfiguration = 9, kSetInterface = 11;

std::string bytes(std::initializer_list<int> list) {
    std::string out;
    for (int b : list) {
        out.push_back(static_cast<char>(b));
    }
    return out;
}

std::string deviceDescriptor() {
    return bytes({18, 1, 0x00, 0x02, 0, 0, 0, 8, Ft232rChip::kVendor & 0xFF,
                  Ft232rChip::kVendor >> 8, Ft232rChip::kProduct & 0xFF, Ft232rChip::kProduct >> 8,
                  Ft232rChip::kBcdDevice & 0xFF, Ft232rChip::kBcdDevice >> 8, 1, 2, 3, 1});
}

// One configuration, one vendor-specific interface, bulk IN 0x81 and bulk OUT 0x02.
std::string configurationDescriptor() {
    return bytes({9,    2,    32,   0,  1,
                  1,    0,    0xA0, 45,  //
                  9,    4,    0,    0,  2,
                  0xFF, 0xFF, 0xFF, 2,  //
                  7,    5,    0x81, 2,  Ft232rChip::kMaxPacket,
                  0,    0,  //
                  7,    5,    0x02, 2,  Ft232rChip::kMaxPacket,
                  0,    0});
}

std::string stringDescriptor(int index) {
    if (index == 0) {
        return bytes({4, 3, 0x09, 0x04});
    }
    static constexpr std::array<const char*, 3> kTexts = {"FTDI", "FT232R USB UART", "BEAMSIM1"};
    if (index > static_cast<int>(kTexts.size())) {
        return {};
    }
    std::string text = kTexts[static_cast<std::size_t>(index - 1)];
    std::string out = bytes({static_cast<int>(2 + 2 * text.size()), 3});
    for (char c : text) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

// The EEPROM a new FT232R ships with, as 16-bit words: ids, power, and the CBUS pins set to
// their LED and power functions (none of them general-purpose I/O).
std::uint16_t eepromWord(unsigned address) {
    switch (address) {
        case 0x01:
            return Ft232rChip::kVendor;
        case 0x02:
            return Ft232rChip::kProduct;
        case 0x03:
            return Ft232rChip::kBcdDevice;
        case 0x04:
            return 0x2DA0;
        case 0x0A:
            return 0x1023;  // CBUS0 TXLED, CBUS1 RXLED, CBUS2 TXDEN, CBUS3 PWREN
        case 0x0B:
            return 0x0005;  // CBUS4 SLEEP
        default:
            return 0;
    }
}

}  // namespace

double FtdiLine::baudRate() const {
    // Sub-integer codes in bits 14-15 of the value and bit 0 of the index, in eighths.
    static constexpr std::array<int, 8> kEighths = {0, 4, 2, 1, 3, 5, 6, 7};
    const int whole = baudValue & 0x3FFF;
    const int code = (baudValue >> 14) | ((baudIndex & 1) << 2);
    int eighths = whole * 8 + kEighths[static_cast<std::size_t>(code)];
    if (whole == 0 && code == 0) {
        eighths = 8;  // 3 Mbaud
    } else if (whole == 1 && code == 0) {
        eighths = 12;  // 2 Mbaud
    }
    return 3'000'000.0 * 8 / eighths;
}

ControlRequest Ft232rChip::parseSetup(const std::uint8_t s[8]) {
    return ControlRequest{s[0], s[1], static_cast<std::uint16_t>(s[2] | s[3] << 8),
                          static_cast<std::uint16_t>(s[4] | s[5] << 8),
                          static_cast<std::uint16_t>(s[6] | s[7] << 8)};
}

Ft232rChip::Reply Ft232rChip::control(const ControlRequest& r, bool cts) {
    Reply reply = r.vendor() ? vendor(r, cts) : standard(r);
    if (reply.data.size() > r.length) {
        reply.data.resize(r.length);
    }
    return reply;
}

Ft232rChip::Reply Ft232rChip::standard(const ControlRequest& r) {
    switch (r.request) {
        case kGetDescriptor: {
            const int type = r.value >> 8;
            std::string d = type == 1   ? deviceDescriptor()
                            : type == 2 ? configurationDescriptor()
                            : type == 3 ? stringDescriptor(r.value & 0xFF)
                                        : std::string();
            return d.empty() ? Reply{true, {}} : Reply{false, d};
        }
        case kSetConfiguration:
            configured_ = (r.value & 0xFF) == 1;
            return {};
        case kGetConfiguration:
            return {false, bytes({configured_ ? 1 : 0})};
        case kGetStatus:
            return {false, bytes({0, 0})};
        case kSetAddress:
        case kClearFeature:
        case kSetInterface:
            return {};
        default:
            return {true, {}};
    }
}

Ft232rChip::Reply Ft232rChip::vendor(const ControlRequest& r, bool cts) {
    FtdiLine& l = line_;
    switch (r.request) {
        case ftdi::kReset:
            return {};
        case ftdi::kModemCtrl:
            // The high byte says which lines the low byte sets.
            if (r.value & 0x0100) {
                l.dtr = (r.value & 0x01) != 0;
            }
            if (r.value & 0x0200) {
                l.rts = (r.value & 0x02) != 0;
            }
            return {};
        case ftdi::kSetFlowCtrl:
            l.flow = r.index >> 8;
            l.xon = static_cast<std::uint8_t>(r.value & 0xFF);
            l.xoff = static_cast<std::uint8_t>(r.value >> 8);
            return {};
        case ftdi::kSetBaudRate:
            l.baudValue = r.value;
            l.baudIndex = r.index;
            return {};
        case ftdi::kSetData:
            l.dataBits = r.value & 0xFF;
            l.parity = (r.value >> 8) & 0x7;
            l.stopBits = (r.value >> 11) & 0x3;
            l.breakOn = (r.value & 0x4000) != 0;
            return {};
        case ftdi::kGetModemStatus:
            return {false, bytes({modemStatus(cts), ftdi::kLineIdle})};
        case ftdi::kSetLatencyTimer:
            l.latencyMs = std::max(1, r.value & 0xFF);
            return {};
        case ftdi::kGetLatencyTimer:
            return {false, bytes({l.latencyMs})};
        case ftdi::kReadPins:
            return {false, bytes({0})};
        case ftdi::kReadEeprom: {
            std::uint16_t word = eepromWord(r.index);
            return {false, bytes({word & 0xFF, word >> 8})};
        }
        case ftdi::kSetEventChar:
        case ftdi::kSetErrorChar:
        case ftdi::kSetBitMode:
            return {};
        default:
            return {true, {}};
    }
}

}  // namespace beamlink::sim
