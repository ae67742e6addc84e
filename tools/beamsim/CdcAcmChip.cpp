// SPDX-License-Identifier: MIT
#include "CdcAcmChip.h"

namespace beamlink::sim {

namespace {

// USB class request types addressed to an interface, host-to-device and device-to-host.
constexpr std::uint8_t kClassOut = 0x21, kClassIn = 0xA1;
constexpr std::uint8_t kSetLineCoding = 0x20, kGetLineCoding = 0x21, kSetControlLineState = 0x22,
                       kSendBreak = 0x23;

}  // namespace

// The class and interface values match the ones in the device and configuration descriptors.
usbip::DeviceInfo CdcAcmChip::deviceInfo(const std::string& busId) const {
    usbip::DeviceInfo d;
    d.busId = busId;
    d.vendor = kVendor;
    d.product = kProduct;
    d.bcdDevice = kBcdDevice;
    d.deviceClass = 0x02;
    d.numInterfaces = 2;
    d.interfaceClass = 0x02;
    d.interfaceSubClass = 0x02;
    d.interfaceProtocol = 0x01;
    return d;
}

std::string CdcAcmChip::deviceDescriptor() const {
    return usb::deviceDescriptor(0x0200, 0x02, 64, kVendor, kProduct, kBcdDevice);
}

// Communication interface 0 (header, call management, ACM, union; notifications on interrupt
// IN 0x83), data interface 1 (bulk IN 0x81, bulk OUT 0x02).
std::string CdcAcmChip::configurationDescriptor() const {
    return usb::configuration(
        2, usb::interface(0, 1, 0x02, 0x02, 0x01) + usb::bytes({5, 0x24, 0x00, 0x10, 0x01}) +
               usb::bytes({5, 0x24, 0x01, 0x00, 0x01}) + usb::bytes({4, 0x24, 0x02, 0x02}) +
               usb::bytes({5, 0x24, 0x06, 0x00, 0x01}) +
               usb::endpoint(0x83, usb::kInterrupt, 16, 16) +
               usb::interface(1, 2, 0x0A, 0x00, 0x00) + usb::endpoint(0x81, usb::kBulk, 64, 0) +
               usb::endpoint(0x02, usb::kBulk, 64, 0));
}

std::string CdcAcmChip::stringText(int index) const {
    // Indexes other than 1, 2 and 3 give an empty text.
    return index == 1 ? "beamsim" : index == 2 ? "CDC-ACM serial" : index == 3 ? "0001" : "";
}

UsbChip::Reply CdcAcmChip::chipRequest(const ControlRequest& r, const LineNow&) {
    // Only a 7-byte line coding is taken; any other length falls through to the reply for requests
    // not handled.
    if (r.requestType == kClassOut && r.request == kSetLineCoding && r.data.size() == 7) {
        // The raw bytes are kept so GET_LINE_CODING returns exactly what was set.
        lineCoding_ = r.data;
        auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(r.data[i]); };
        // Little-endian: bytes 0x80 0x25 0x00 0x00 give 9600.
        line_.baud = b(0) | b(1) << 8 | b(2) << 16 | static_cast<std::uint32_t>(b(3)) << 24;
        // A stop byte of 0, or any other value besides 1 and 2, gives one stop bit (10 tenths); 1
        // gives 15 and 2 gives 20.
        line_.stopTenths = b(4) == 2 ? 20 : b(4) == 1 ? 15 : 10;
        static constexpr char kParity[] = {'N', 'O', 'E', 'M', 'S'};
        // Parity bytes 0 to 4 map to N, O, E, M, S; anything higher gives '?'.
        line_.parity = b(5) < 5 ? kParity[b(5)] : '?';
        line_.dataBits = b(6);
        return {};
    }
    if (r.requestType == kClassIn && r.request == kGetLineCoding) {
        // Before any SET_LINE_CODING this returns seven zero bytes.
        return {false, lineCoding_};
    }
    if (r.requestType == kClassOut && r.request == kSetControlLineState) {
        // Bit 0 of the value sets DTR and bit 1 sets RTS.
        line_.dtr = (r.value & 0x01) != 0;
        line_.rts = (r.value & 0x02) != 0;
        return {};
    }
    if (r.requestType == kClassOut && r.request == kSendBreak) {
        line_.breakOn = r.value != 0;
        return {};
    }
    // Any request not listed above returns true with no data, unlike the handled ones.
    return {true, {}};
}

bool CdcAcmChip::raisesDtrOrRts(const ControlRequest& r) const {
    // True when the request sets DTR, RTS or both.
    return r.requestType == kClassOut && r.request == kSetControlLineState && (r.value & 0x03) != 0;
}

const char* CdcAcmChip::requestName(const ControlRequest& r) const {
    // An unknown request code is named "?".
    switch (r.request) {
        case kSetLineCoding:
            return "SET_LINE_CODING";
        case kGetLineCoding:
            return "GET_LINE_CODING";
        case kSetControlLineState:
            return "SET_CONTROL_LINE_STATE";
        case kSendBreak:
            return "SEND_BREAK";
        default:
            return "?";
    }
}

}  // namespace beamlink::sim
