// SPDX-License-Identifier: MIT
#include "Ft232rChip.h"

#include <array>

namespace beamlink::sim {

namespace {

using usb::bytes;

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

usbip::DeviceInfo Ft232rChip::deviceInfo(const std::string& busId) const {
    usbip::DeviceInfo d;
    d.busId = busId;
    d.vendor = kVendor;
    d.product = kProduct;
    d.bcdDevice = kBcdDevice;
    d.interfaceClass = d.interfaceSubClass = d.interfaceProtocol = 0xFF;
    return d;
}

std::string Ft232rChip::deviceDescriptor() const {
    return usb::deviceDescriptor(0x0200, 0, 8, kVendor, kProduct, kBcdDevice);
}

// One configuration, one vendor-specific interface, bulk IN 0x81 and bulk OUT 0x02.
std::string Ft232rChip::configurationDescriptor() const {
    return usb::configuration(1, usb::interface(0, 2, 0xFF, 0xFF, 0xFF) +
                                     usb::endpoint(0x81, usb::kBulk, 64, 0) +
                                     usb::endpoint(0x02, usb::kBulk, 64, 0));
}

std::string Ft232rChip::stringText(int index) const {
    static constexpr std::array<const char*, 3> kTexts = {"FTDI", "FT232R USB UART", "BEAMSIM1"};
    return index >= 1 && index <= 3 ? kTexts[static_cast<std::size_t>(index - 1)] : "";
}

SerialLine Ft232rChip::line() const {
    static constexpr std::array<char, 5> kParity = {'N', 'O', 'E', 'M', 'S'};
    SerialLine s;
    s.baud = line_.baudValue == 0 && line_.baudIndex == 0 ? 0 : line_.baudRate();
    s.dataBits = line_.dataBits;
    s.parity = kParity[static_cast<std::size_t>(line_.parity) % kParity.size()];
    s.stopTenths = line_.stopBits == 2 ? 20 : line_.stopBits == 1 ? 15 : 10;
    s.rtsCtsFlow = (line_.flow & ftdi::kFlowRtsCts) != 0;
    s.xonXoffFlow = (line_.flow & ftdi::kFlowXonXoff) != 0;
    s.dtr = line_.dtr;
    s.rts = line_.rts;
    s.breakOn = line_.breakOn;
    return s;
}

// MODEM_CTRL: the high byte says which lines the low byte sets.
bool Ft232rChip::raisesDtrOrRts(const ControlRequest& r) const {
    return r.vendor() && r.request == ftdi::kModemCtrl &&
           (((r.value & 0x0100) && (r.value & 0x01)) || ((r.value & 0x0200) && (r.value & 0x02)));
}

std::uint8_t Ft232rChip::lineStatus(const LineNow& now) {
    // The holding register empties as its last byte moves to the shift register.
    return now.txQueued == 0 ? ftdi::kLineIdle : now.txQueued == 1 ? ftdi::kThre : 0;
}

std::string Ft232rChip::bulkStatus(const LineNow& now) const {
    return bytes({modemStatus(now.cts), lineStatus(now)});
}

const char* Ft232rChip::requestName(const ControlRequest& r) const {
    static const char* const kNames[] = {"RESET",          "MODEM_CTRL",     "SET_FLOW_CTRL",
                                         "SET_BAUD_RATE",  "SET_DATA",       "GET_MODEM_STATUS",
                                         "SET_EVENT_CHAR", "SET_ERROR_CHAR", "?",
                                         "SET_LATENCY",    "GET_LATENCY",    "SET_BITMODE",
                                         "READ_PINS"};
    if (!r.vendor()) {
        return "class";
    }
    return r.request < std::size(kNames)    ? kNames[r.request]
           : r.request == ftdi::kReadEeprom ? "READ_EEPROM"
                                            : "vendor";
}

UsbChip::Reply Ft232rChip::chipRequest(const ControlRequest& r, const LineNow& now) {
    if (!r.vendor()) {
        return {true, {}};
    }
    FtdiLine& l = line_;
    switch (r.request) {
        case ftdi::kReset:
            // A whole reset also clears flow control, the event character, DTR and RTS; the
            // rate and data format stay.
            if (r.value == ftdi::kResetSio) {
                l.flow = 0;
                l.xon = l.xoff = 0;
                l.dtr = l.rts = false;
                return {false, {}, kPurgeToHost | kPurgeToUnit};
            }
            return {false,
                    {},
                    (r.value == ftdi::kPurgeRx ? kPurgeToHost : 0u) |
                        (r.value == ftdi::kPurgeTx ? kPurgeToUnit : 0u)};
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
            return {false, bulkStatus(now)};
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
