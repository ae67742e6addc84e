// SPDX-License-Identifier: MIT
#include "UsbipWire.h"

#include <algorithm>

namespace beamlink::sim::usbip {

namespace {

// Reads four bytes from offset at as a big-endian value. Each byte goes through uint8_t first, so
// a char with its high bit set can't sign-extend into the upper bits. Nothing checks that at+4
// fits within b.
std::uint32_t be32(std::string_view b, std::size_t at) {
    auto u = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + i]));
    };
    return u(0) << 24 | u(1) << 16 | u(2) << 8 | u(3);
}

std::uint16_t be16(std::string_view b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[at]) << 8 |
                                      static_cast<std::uint8_t>(b[at + 1]));
}

// Appends v most significant byte first: shifts of 24, 16, 8, then 0.
void put32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((v >> shift) & 0xFF));
    }
}

void put16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v & 0xFF));
}

// Writes a fixed-width field padded with NULs. The text is cut to size-1 bytes, so the field
// always ends with at least one NUL. For example, bus id "1-1" with size 32 gives 3 text bytes
// then 29 zeros. size must be nonzero, or size-1 wraps around.
void putFixed(std::string& out, std::string_view text, std::size_t size) {
    std::string field(size, '\0');
    std::copy_n(text.begin(), std::min(text.size(), size - 1), field.begin());
    out += field;
}

// Writes 2+2+4 bytes, which matches kOpHeaderSize.
void putOpHeader(std::string& out, std::uint16_t code, std::uint32_t status) {
    put16(out, kVersion);
    put16(out, code);
    put32(out, status);
}

// Writes 256+32+12+6+6 = 312 bytes. The interface bytes are not included; devlistReply adds them
// after the record.
void putDevice(std::string& out, const DeviceInfo& d) {
    putFixed(out, "/sys/devices/platform/beamsim/usb1/" + d.busId, 256);
    putFixed(out, d.busId, kBusIdSize);
    put32(out, d.busNum);
    put32(out, d.devNum);
    put32(out, d.speed);
    put16(out, d.vendor);
    put16(out, d.product);
    put16(out, d.bcdDevice);
    for (std::uint8_t b : {d.deviceClass, d.deviceSubClass, d.deviceProtocol, d.configurationValue,
                           d.numConfigurations, d.numInterfaces}) {
        out.push_back(static_cast<char>(b));
    }
}

// Writes the 20-byte header shared by both URB replies. Only seqnum is copied from the command, so
// the client can match each reply to its request.
void putBasic(std::string& out, std::uint32_t command, std::uint32_t seqnum) {
    put32(out, command);
    put32(out, seqnum);
    put32(out, 0);  // devid, direction and ep are zero in replies
    put32(out, 0);
    put32(out, 0);
}

}  // namespace

OpHeader parseOpHeader(std::string_view b) {
    return OpHeader{be16(b, 0), be16(b, 2), be32(b, 4)};
}

// Expects at least kUrbHeaderSize bytes. Fields after offset 20 depend on the command; any other
// command leaves them zero.
UrbCommand parseUrbCommand(std::string_view b) {
    UrbCommand c;
    c.command = be32(b, 0);
    c.seqnum = be32(b, 4);
    c.devid = be32(b, 8);
    c.direction = be32(b, 12);
    c.ep = be32(b, 16);
    if (c.command == kCmdSubmit) {
        c.transferFlags = be32(b, 20);
        c.length = static_cast<std::int32_t>(be32(b, 24));
        c.startFrame = static_cast<std::int32_t>(be32(b, 28));
        c.numberOfPackets = static_cast<std::int32_t>(be32(b, 32));
        c.interval = static_cast<std::int32_t>(be32(b, 36));
        // The setup packet is copied as is, not byte-swapped.
        std::copy_n(b.begin() + 40, 8, c.setup);
    } else if (c.command == kCmdUnlink) {
        c.unlinkSeqnum = be32(b, 20);
    }
    return c;
}

std::string devlistReply(const DeviceInfo& device) {
    std::string out;
    putOpHeader(out, kRepDevlist, 0);
    // Device count: exactly one device follows.
    put32(out, 1);
    putDevice(out, device);
    // Adds the device's single interface as class, subclass, protocol and one zero padding byte.
    for (std::uint8_t b : {device.interfaceClass, device.interfaceSubClass,
                           device.interfaceProtocol, std::uint8_t{0}}) {
        out.push_back(static_cast<char>(b));
    }
    return out;
}

std::string importReply(const DeviceInfo* device) {
    std::string out;
    // A null device gives only the 8-byte header, with status 1.
    putOpHeader(out, kRepImport, device != nullptr ? 0 : 1);
    if (device != nullptr) {
        putDevice(out, *device);
    }
    return out;
}

std::string retSubmit(const UrbCommand& cmd, std::int32_t status, std::string_view data,
                      std::int32_t actualLength) {
    std::string out;
    putBasic(out, kRetSubmit, cmd.seqnum);
    put32(out, static_cast<std::uint32_t>(status));
    // Then 20 basic bytes, five words and 8 zero setup bytes make 48 bytes, followed by data.
    // startFrame and numberOfPackets are copied back from the command.
    put32(out, static_cast<std::uint32_t>(actualLength));
    put32(out, static_cast<std::uint32_t>(cmd.startFrame));
    put32(out, static_cast<std::uint32_t>(cmd.numberOfPackets));
    put32(out, 0);  // error count
    out.append(8, '\0');
    out += data;
    return out;
}

std::string retUnlink(const UrbCommand& cmd, std::int32_t status) {
    std::string out;
    putBasic(out, kRetUnlink, cmd.seqnum);
    put32(out, static_cast<std::uint32_t>(status));
    // 20 + 4 + 24 = 48 bytes, matching kUrbHeaderSize.
    out.append(24, '\0');
    return out;
}

}  // namespace beamlink::sim::usbip
