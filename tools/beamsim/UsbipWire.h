// SPDX-License-Identifier: MIT
#pragma once
// The USB/IP wire format a device server needs: the import handshake and the URB messages that
// follow it. Every field is big-endian on the wire except the 8 setup bytes, which travel as the
// USB setup packet itself.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace beamlink::sim::usbip {

constexpr std::uint16_t kVersion = 0x0111;
constexpr std::uint16_t kReqDevlist = 0x8005;
constexpr std::uint16_t kRepDevlist = 0x0005;
constexpr std::uint16_t kReqImport = 0x8003;
constexpr std::uint16_t kRepImport = 0x0003;
constexpr std::size_t kOpHeaderSize = 8;
constexpr std::size_t kBusIdSize = 32;

constexpr std::uint32_t kCmdSubmit = 1;
constexpr std::uint32_t kCmdUnlink = 2;
constexpr std::uint32_t kRetSubmit = 3;
constexpr std::uint32_t kRetUnlink = 4;
constexpr std::size_t kUrbHeaderSize = 48;
constexpr std::uint32_t kDirIn = 1;

// What the import reply says about the device.
struct DeviceInfo {
    std::string busId;
    std::uint32_t busNum = 1, devNum = 2;
    std::uint32_t speed = 2;  // full speed
    std::uint16_t vendor = 0, product = 0, bcdDevice = 0;
    std::uint8_t deviceClass = 0, deviceSubClass = 0, deviceProtocol = 0;
    std::uint8_t configurationValue = 1, numConfigurations = 1, numInterfaces = 1;
    std::uint8_t interfaceClass = 0, interfaceSubClass = 0, interfaceProtocol = 0;
};

struct OpHeader {
    std::uint16_t version = 0, code = 0;
    std::uint32_t status = 0;
};

// One CMD_SUBMIT or CMD_UNLINK header.
struct UrbCommand {
    std::uint32_t command = 0, seqnum = 0, devid = 0, direction = 0, ep = 0;
    // CMD_SUBMIT
    std::uint32_t transferFlags = 0;
    std::int32_t length = 0, startFrame = 0, numberOfPackets = 0, interval = 0;
    std::uint8_t setup[8] = {};
    // CMD_UNLINK
    std::uint32_t unlinkSeqnum = 0;

    bool in() const { return direction == kDirIn; }
    // Bytes that follow the header on the wire: an OUT transfer's data.
    std::size_t payloadSize() const {
        return command == kCmdSubmit && !in() && length > 0 ? static_cast<std::size_t>(length) : 0;
    }
};

OpHeader parseOpHeader(std::string_view bytes);
UrbCommand parseUrbCommand(std::string_view bytes);

std::string devlistReply(const DeviceInfo& device);
// status 0 with the device, or a refusal (status 1) without it.
std::string importReply(const DeviceInfo* device);
std::string retSubmit(const UrbCommand& cmd, std::int32_t status, std::string_view data,
                      std::int32_t actualLength);
std::string retUnlink(const UrbCommand& cmd, std::int32_t status);

}  // namespace beamlink::sim::usbip
