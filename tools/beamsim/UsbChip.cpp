// SPDX-License-Identifier: MIT
#include "UsbChip.h"

#include <array>
#include <cstdio>

#include "CdcAcmChip.h"
#include "Ch340Chip.h"
#include "Cp2102Chip.h"
#include "Ft232rChip.h"
#include "Pl2303Chip.h"

namespace beamlink::sim {

namespace {

// These are the standard bRequest codes that standard() handles.
constexpr std::uint8_t kGetStatus = 0, kClearFeature = 1, kSetAddress = 5, kGetDescriptor = 6,
                       kGetConfiguration = 8, kSetConfiguration = 9, kGetInterface = 10,
                       kSetInterface = 11;

// The order must match ChipKind, because chipName and parseChipName convert between an index and a
// kind.
constexpr std::array<const char*, 5> kChipNames = {"ft232r", "pl2303", "ch340", "cp2102",
                                                   "cdc-acm"};

}  // namespace

namespace usb {

std::string bytes(std::initializer_list<int> list) {
    std::string out;
    for (int b : list) {
        // Each value is truncated to its low byte.
        out.push_back(static_cast<char>(b));
    }
    return out;
}

std::string le16(unsigned value) {
    // The value is written low byte first, so 0x1234 becomes 0x34, 0x12.
    return bytes({static_cast<int>(value & 0xFF), static_cast<int>((value >> 8) & 0xFF)});
}

std::string deviceDescriptor(unsigned bcdUsb, int deviceClass, int maxPacket0, unsigned vendor,
                             unsigned product, unsigned bcdDevice) {
    // The layout is: length 18, type 1, bcdUSB, class, subclass 0, protocol 0, the packet size for
    // endpoint 0, the ids, then string indexes 1, 2 and 3 and one configuration.
    return bytes({18, 1}) + le16(bcdUsb) + bytes({deviceClass, 0, 0, maxPacket0}) + le16(vendor) +
           le16(product) + le16(bcdDevice) + bytes({1, 2, 3, 1});
}

std::string configuration(int interfaces, const std::string& body) {
    // The total length counts this 9-byte header plus the body. 0x80 is the bus-powered attribute,
    // and 50 means 100 mA. The configuration value 1 is what SET_CONFIGURATION must send.
    return bytes({9, 2}) + le16(static_cast<unsigned>(9 + body.size())) +
           bytes({interfaces, 1, 0, 0x80, 50}) + body;
}

std::string interface(int number, int endpoints, int cls, int subClass, int protocol) {
    // Alternate setting 0 with no string.
    return bytes({9, 4, number, 0, endpoints, cls, subClass, protocol, 0});
}

std::string endpoint(int address, int attributes, int maxPacket, int interval) {
    // The endpoint descriptor is 7 bytes long. The interval is in frames.
    return bytes({7, 5, address, attributes}) + le16(static_cast<unsigned>(maxPacket)) +
           bytes({interval});
}

}  // namespace usb

ControlRequest ControlRequest::parseSetup(const std::uint8_t s[8]) {
    // The wValue, wIndex and wLength fields of the setup packet are little-endian.
    return ControlRequest{s[0], s[1], static_cast<std::uint16_t>(s[2] | s[3] << 8),
                          static_cast<std::uint16_t>(s[4] | s[5] << 8),
                          static_cast<std::uint16_t>(s[6] | s[7] << 8)};
}

UsbChip::Reply UsbChip::control(const ControlRequest& r, const LineNow& now) {
    Reply reply = r.standard() ? standard(r) : chipRequest(r, now);
    // A host asking for fewer bytes gets the prefix; 9 bytes of an 18-byte descriptor, for
    // example, returns the first 9.
    if (reply.data.size() > r.length) {
        reply.data.resize(r.length);
    }
    return reply;
}

UsbChip::Reply UsbChip::standard(const ControlRequest& r) {
    switch (r.request) {
        case kGetDescriptor: {
            // The high byte of wValue selects the descriptor type, and the low byte selects the
            // index.
            const int type = r.value >> 8;
            std::string d;
            if (type == 1) {
                d = deviceDescriptor();
            } else if (type == 2) {
                d = configurationDescriptor();
            } else if (type == 3 && (r.value & 0xFF) == 0) {
                // String 0 lists the supported languages, here only 0x0409.
                d = usb::bytes({4, 3, 0x09, 0x04});
            } else if (type == 3) {
                const std::string text = stringText(r.value & 0xFF);
                if (!text.empty()) {
                    // The characters are sent as UTF-16LE with a zero high byte, so "AB" gives the
                    // 6 bytes 6, 3, 'A', 0, 'B', 0.
                    d = usb::bytes({static_cast<int>(2 + 2 * text.size()), 3});
                    for (char c : text) {
                        d += usb::bytes({c, 0});
                    }
                }
            }
            // An empty descriptor, whether from an unknown type or an unknown string index,
            // stalls.
            return d.empty() ? Reply{true, {}} : Reply{false, d};
        }
        case kSetConfiguration:
            // Only configuration value 1 configures the chip; 0 unconfigures it.
            configured_ = (r.value & 0xFF) == 1;
            return {};
        case kGetConfiguration:
            return {false, usb::bytes({configured_ ? 1 : 0})};
        case kGetInterface:
            return {false, usb::bytes({0})};
        case kGetStatus:
            return {false, usb::bytes({0, 0})};
        case kSetAddress:
        case kClearFeature:
        case kSetInterface:
            return {};
        default:
            return {true, {}};
    }
}

std::string UsbChip::describe(const ControlRequest& r) const {
    char text[128];
    // snprintf stops at 127 characters plus the terminator.
    std::snprintf(text, sizeof text,
                  "%s (type 0x%02X, request 0x%02X) value 0x%04X index 0x%04X length %u",
                  r.standard() ? "standard" : requestName(r), r.requestType, r.request, r.value,
                  r.index, static_cast<unsigned>(r.length));
    return text;
}

std::unique_ptr<UsbChip> makeChip(ChipKind kind, const ChipQuirks& quirks) {
    // Any kind not listed falls back to the FT232R. The quirks reach only the CP2102 constructor.
    switch (kind) {
        case ChipKind::Pl2303:
            return std::make_unique<Pl2303Chip>();
        case ChipKind::Ch340:
            return std::make_unique<Ch340Chip>();
        case ChipKind::Cp2102:
            return std::make_unique<Cp2102Chip>(quirks.genuineCp2102);
        case ChipKind::CdcAcm:
            return std::make_unique<CdcAcmChip>();
        case ChipKind::Ft232r:
            break;
    }
    return std::make_unique<Ft232rChip>();
}

const char* chipName(ChipKind kind) {
    return kChipNames[static_cast<std::size_t>(kind)];
}

bool parseChipName(std::string_view text, ChipKind& kind) {
    // Matching is exact and case-sensitive. On failure, kind is left unchanged.
    for (std::size_t i = 0; i < kChipNames.size(); ++i) {
        if (text == kChipNames[i]) {
            kind = static_cast<ChipKind>(i);
            return true;
        }
    }
    return false;
}

}  // namespace beamlink::sim
