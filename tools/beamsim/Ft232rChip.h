// SPDX-License-Identifier: MIT
#pragma once
// The USB face of an FT232R serial adapter: its descriptors, the control requests a host driver
// sends it (standard and FTDI vendor requests), its line settings as those requests leave them,
// and the two status bytes that lead every bulk-in packet. Plain logic, no I/O.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace beamlink::sim {

namespace ftdi {
constexpr std::uint8_t kReset = 0x00;
constexpr std::uint8_t kModemCtrl = 0x01;
constexpr std::uint8_t kSetFlowCtrl = 0x02;
constexpr std::uint8_t kSetBaudRate = 0x03;
constexpr std::uint8_t kSetData = 0x04;
constexpr std::uint8_t kGetModemStatus = 0x05;
constexpr std::uint8_t kSetEventChar = 0x06;
constexpr std::uint8_t kSetErrorChar = 0x07;
constexpr std::uint8_t kSetLatencyTimer = 0x09;
constexpr std::uint8_t kGetLatencyTimer = 0x0A;
constexpr std::uint8_t kSetBitMode = 0x0B;
constexpr std::uint8_t kReadPins = 0x0C;
constexpr std::uint8_t kReadEeprom = 0x90;

// SET_FLOW_CTRL, high byte of wIndex.
constexpr int kFlowRtsCts = 0x01;
constexpr int kFlowDtrDsr = 0x02;
constexpr int kFlowXonXoff = 0x04;

// First status byte.
constexpr std::uint8_t kStatusCts = 0x10;
constexpr std::uint8_t kStatusDsr = 0x20;
// Second status byte: transmitter holding register and transmitter empty.
constexpr std::uint8_t kLineIdle = 0x60;

constexpr std::uint8_t kVendorOut = 0x40;
constexpr std::uint8_t kVendorIn = 0xC0;
}  // namespace ftdi

// One control request as the chip received it.
struct ControlRequest {
    std::uint8_t requestType = 0, request = 0;
    std::uint16_t value = 0, index = 0, length = 0;
    bool vendor() const { return (requestType & 0x60) == 0x40; }
    bool operator==(const ControlRequest&) const = default;
};

// The line as the vendor requests set it up.
struct FtdiLine {
    std::uint16_t baudValue = 0, baudIndex = 0;  // as received; both 0 until set
    int dataBits = 8;
    int parity = 0;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
    int stopBits = 0;  // 0 one, 1 one and a half, 2 two
    bool breakOn = false;
    bool dtr = false, rts = false;
    int flow = 0;  // ftdi::kFlow* bits
    std::uint8_t xon = 0, xoff = 0;
    int latencyMs = 16;

    // The rate the chip runs at for the divisor received (3 MHz over the divisor).
    double baudRate() const;
};

class Ft232rChip {
public:
    static constexpr std::uint16_t kVendor = 0x0403, kProduct = 0x6001, kBcdDevice = 0x0600;
    static constexpr std::size_t kMaxPacket = 64;

    struct Reply {
        bool stall = false;
        std::string data;  // an IN request's answer
    };

    // Answers one control request; vendor requests change the line. The CTS level is the
    // unit's, read for GET_MODEM_STATUS.
    Reply control(const ControlRequest& request, bool cts);

    const FtdiLine& line() const { return line_; }
    bool configured() const { return configured_; }
    // A new host starts with the chip as it powers up.
    void powerUp() { *this = Ft232rChip(); }

    static std::uint8_t modemStatus(bool cts) { return 0x01 | (cts ? ftdi::kStatusCts : 0); }
    static ControlRequest parseSetup(const std::uint8_t setup[8]);

private:
    Reply standard(const ControlRequest& r);
    Reply vendor(const ControlRequest& r, bool cts);

    FtdiLine line_;
    bool configured_ = false;
};

}  // namespace beamlink::sim
