// SPDX-License-Identifier: MIT
#include "Cp2102Chip.h"

namespace beamlink::sim {

namespace {

// Vendor request types: kToInterface is host-to-device aimed at the interface, kFromInterface is
// device-to-host from the interface, and kFromDevice is device-to-host from the device.
// chipRequest dispatches on these before it looks at the request code.
constexpr std::uint8_t kToInterface = 0x41, kFromInterface = 0xC1, kFromDevice = 0xC0;
enum : std::uint8_t {
    kIfcEnable = 0x00,
    kSetLineCtl = 0x03,
    kGetLineCtl = 0x04,
    kSetBreak = 0x05,
    kSetMhs = 0x07,
    kGetMdmSts = 0x08,
    kGetCommStatus = 0x10,
    kPurge = 0x12,
    kSetFlow = 0x13,
    kGetFlow = 0x14,
    kEmbedEvents = 0x15,
    kSetChars = 0x19,
    kGetBaudRate = 0x1D,
    kSetBaudRate = 0x1E,
    kVendorSpecific = 0xFF,
};
constexpr std::uint16_t kGetPartNumber = 0x370B;
constexpr std::uint8_t kPartCp2102 = 0x02;
constexpr std::uint8_t kStatusCts = 0x10;

// Reads up to four bytes at offset at as a little-endian value. Bytes past the end of d count as
// zero, so a short string gives a partial value instead of reading out of range. For example,
// "\x80\x25" read at 0 gives 0x2580, which is 9600.
std::uint32_t le32(const std::string& d, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4 && at + i < d.size(); ++i) {
        v |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(d[at + i])) << (8 * i);
    }
    return v;
}

// SET_FLOW: the control handshake word (DTR in bits 0-1, CTS handshake bit 3) and the flow
// replace word (XON/XOFF out bit 0, RTS in bits 6-7); a line state of 1 is active.
constexpr std::uint32_t kDtrMask = 0x03, kDtrActive = 0x01, kCtsHandshake = 0x08;
constexpr std::uint32_t kRtsMask = 0xC0, kRtsActive = 0x40, kRtsFlow = 0x80, kAutoTransmit = 0x01;

}  // namespace

usbip::DeviceInfo Cp2102Chip::deviceInfo(const std::string& busId) const {
    usbip::DeviceInfo d;
    d.busId = busId;
    d.vendor = kVendor;
    d.product = kProduct;
    d.bcdDevice = kBcdDevice;
    d.interfaceClass = 0xFF;
    return d;
}

std::string Cp2102Chip::deviceDescriptor() const {
    return usb::deviceDescriptor(0x0110, 0, 64, kVendor, kProduct, kBcdDevice);
}

// Bulk IN 0x81 and bulk OUT 0x01.
std::string Cp2102Chip::configurationDescriptor() const {
    return usb::configuration(1, usb::interface(0, 2, 0xFF, 0, 0) +
                                     usb::endpoint(0x81, usb::kBulk, 64, 0) +
                                     usb::endpoint(0x01, usb::kBulk, 64, 0));
}

std::string Cp2102Chip::stringText(int index) const {
    return index == 1   ? "Silicon Labs"
           : index == 2 ? "CP2102 USB to UART Bridge Controller"
           : index == 3 ? "0001"
                        : "";
}

// The device-recipient part-number probe is checked first, then the interface reads. Any request
// that is neither of those nor a host-to-interface write gets the rejecting reply {true, {}}.
// Writes may carry a third field of purge flags.
UsbChip::Reply Cp2102Chip::chipRequest(const ControlRequest& r, const LineNow& now) {
    if (r.requestType == kFromDevice && r.request == kVendorSpecific && r.value == kGetPartNumber) {
        // Only the reply length tells a genuine part from the default one; the first byte is the
        // same part number in both.
        return {false, genuine_ ? usb::bytes({kPartCp2102, 0}) : usb::bytes({kPartCp2102})};
    }
    if (r.requestType == kFromInterface) {
        switch (r.request) {
            case kGetMdmSts:
                // DTR is bit 0 and RTS bit 1 from the stored state, while CTS comes from the
                // unit's live level in now. For example, DTR on and CTS on gives 0x11.
                return {false, usb::bytes({(dtr_ ? 0x01 : 0) | (rts_ ? 0x02 : 0) |
                                           (now.cts ? kStatusCts : 0)})};
            case kGetCommStatus: {
                // Errors, hold reasons (bit 0: waiting for CTS), bytes in the receive queue,
                // bytes in the transmit queue, then three flag bytes.
                std::string status(19, '\0');
                const auto put32 = [&](std::size_t at, std::uint32_t v) {
                    for (std::size_t i = 0; i < 4; ++i) {
                        status[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
                    }
                };
                // Offset 4 holds the hold reasons and offset 12 the transmit queue length. The
                // errors at 0 and the receive queue at 8 stay zero, so the receive queue always
                // reads as empty.
                put32(4, now.txHeld ? 0x01 : 0);
                put32(12, static_cast<std::uint32_t>(now.txQueued));
                return {false, status};
            }
            case kGetFlow:
                return {false, flow_};
            case kGetLineCtl:
                return {false, usb::le16(lineCtl_)};
            case kGetBaudRate:
                // The rate goes out as two 16-bit halves, low half first, which makes a 32-bit
                // little-endian value. For example, 115200 (0x0001C200) is sent as 00 C2 01 00.
                return {false, usb::le16(baud_ & 0xFFFF) + usb::le16(baud_ >> 16)};
            default:
                return {true, {}};
        }
    }
    if (r.requestType != kToInterface) {
        return {true, {}};
    }
    switch (r.request) {
        case kIfcEnable:
            enabled_ = r.value != 0;
            // Disabling the UART asks for both directions to be purged; enabling it purges
            // nothing.
            return {false, {}, enabled_ ? 0u : kPurgeToHost | kPurgeToUnit};
        case kSetLineCtl:
            lineCtl_ = r.value;
            return {};
        case kSetBreak:
            breakOn_ = r.value != 0;
            return {};
        case kSetMhs:
            // The high byte says which lines the low byte sets.
            if ((r.value & 0x0100) != 0) {
                dtr_ = (r.value & 0x01) != 0;
            }
            if ((r.value & 0x0200) != 0) {
                rts_ = (r.value & 0x02) != 0;
            }
            return {};
        case kSetFlow:
            // Any other length is ignored but still answered as accepted. A 16-byte block also
            // overwrites DTR and RTS. DTR is on only when bits 0-1 equal 01, and RTS only when
            // bits 6-7 equal 01, so RTS flow mode (0x80) leaves rts_ false.
            if (r.data.size() == 16) {
                flow_ = r.data;
                dtr_ = (le32(flow_, 0) & kDtrMask) == kDtrActive;
                rts_ = (le32(flow_, 4) & kRtsMask) == kRtsActive;
            }
            return {};
        case kSetBaudRate:
            // A payload that is not exactly four bytes leaves the rate unchanged.
            if (r.data.size() == 4) {
                baud_ = le32(r.data, 0);
            }
            return {};
        case kPurge:
            // Bits 0 and 2 clear the transmit queue, 1 and 3 the receive queue.
            return {false,
                    {},
                    ((r.value & 0x05) != 0 ? kPurgeToUnit : 0u) |
                        ((r.value & 0x0A) != 0 ? kPurgeToHost : 0u)};
        case kEmbedEvents:
            // Only a genuine part has the event mode.
            escape_ = genuine_ ? static_cast<std::uint8_t>(r.value & 0xFF) : 0;
            return {};
        case kSetChars:
            return {};
        default:
            return {};  // the rest of its many settings: accepted, nothing to model
    }
}

// In event mode, each data byte equal to escape_ is followed by a zero byte. For example, with
// escape 0xEC, the bytes 41 EC 42 become 41 EC 00 42.
std::string Cp2102Chip::encodeToHost(const std::string& bytes) const {
    if (escape_ == 0) {
        return bytes;
    }
    std::string out;
    for (char c : bytes) {
        out += c;
        if (static_cast<std::uint8_t>(c) == escape_) {
            out += '\0';  // the escape character itself, as data
        }
    }
    return out;
}

SerialLine Cp2102Chip::line() const {
    SerialLine s;
    s.baud = baud_;
    // The low nibble of lineCtl_ gives the stop bits: 1 maps to 15 tenths, 2 to 20, and 0 or any
    // other value to 10. The next nibble indexes parity, and a value of 5 or more becomes '?'. The
    // high byte is the data bits, so the default 0x0800 decodes as 8N1.
    s.stopTenths = (lineCtl_ & 0x0F) == 2 ? 20 : (lineCtl_ & 0x0F) == 1 ? 15 : 10;
    static constexpr char kParity[] = {'N', 'O', 'E', 'M', 'S'};
    const int parity = (lineCtl_ >> 4) & 0x0F;
    s.parity = parity < 5 ? kParity[parity] : '?';
    s.dataBits = lineCtl_ >> 8;
    // The flow flags are read back from the last accepted SET_FLOW block; before any block arrives
    // they are all zero.
    s.rtsCtsFlow = (le32(flow_, 0) & kCtsHandshake) != 0;
    s.xonXoffFlow = (le32(flow_, 4) & kAutoTransmit) != 0;
    s.dtr = dtr_;
    s.rts = rts_;
    s.breakOn = breakOn_;
    return s;
}

bool Cp2102Chip::readsModemStatus(const ControlRequest& r) const {
    return r.requestType == kFromInterface && r.request == kGetMdmSts;
}

// True when a request would turn a line active. For SET_FLOW, RTS flow mode (0x80) also counts,
// even though chipRequest leaves rts_ false for it.
bool Cp2102Chip::raisesDtrOrRts(const ControlRequest& r) const {
    if (r.requestType != kToInterface) {
        return false;
    }
    if (r.request == kSetMhs) {
        return ((r.value & 0x0100) && (r.value & 0x01)) || ((r.value & 0x0200) && (r.value & 0x02));
    }
    if (r.request == kSetFlow && r.data.size() == 16) {
        const std::uint32_t rts = le32(r.data, 4) & kRtsMask;
        return (le32(r.data, 0) & kDtrMask) == kDtrActive || rts == kRtsActive || rts == kRtsFlow;
    }
    return false;
}

// The name depends only on the request code, not the request type, so the part-number probe is
// logged as VENDOR_SPECIFIC.
const char* Cp2102Chip::requestName(const ControlRequest& r) const {
    switch (r.request) {
        case kIfcEnable:
            return "IFC_ENABLE";
        case kSetLineCtl:
            return "SET_LINE_CTL";
        case kGetLineCtl:
            return "GET_LINE_CTL";
        case kSetBreak:
            return "SET_BREAK";
        case kSetMhs:
            return "SET_MHS";
        case kGetMdmSts:
            return "GET_MDMSTS";
        case kGetCommStatus:
            return "GET_COMM_STATUS";
        case kPurge:
            return "PURGE";
        case kSetFlow:
            return "SET_FLOW";
        case kGetFlow:
            return "GET_FLOW";
        case kEmbedEvents:
            return "EMBED_EVENTS";
        case kSetChars:
            return "SET_CHARS";
        case kGetBaudRate:
            return "GET_BAUDRATE";
        case kSetBaudRate:
            return "SET_BAUDRATE";
        case kVendorSpecific:
            return "VENDOR_SPECIFIC";
        default:
            return "?";
    }
}

}  // namespace beamlink::sim
