// SPDX-License-Identifier: MIT
#pragma once
// An FT232R: FTDI vendor requests set the line up, and two status bytes (CTS is 0x10 of the
// first) lead every bulk-in packet, one going out at least every latency period: they tell the
// level at the moment, the second byte whether the transmitter is empty. ftdi_sio binds
// it by its ids; GET_MODEM_STATUS reads the status on request too.

#include <cstdint>
#include <string>
#include <vector>

#include "UsbChip.h"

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
// Second status byte: transmitter holding register empty, transmitter empty.
constexpr std::uint8_t kThre = 0x20, kTemt = 0x40;
constexpr std::uint8_t kLineIdle = kThre | kTemt;
// RESET's value: the whole port, or one buffer.
constexpr std::uint16_t kResetSio = 0, kPurgeRx = 1, kPurgeTx = 2;

constexpr std::uint8_t kVendorOut = 0x40;
constexpr std::uint8_t kVendorIn = 0xC0;
}  // namespace ftdi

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

class Ft232rChip final : public UsbChip {
public:
    static constexpr std::uint16_t kVendor = 0x0403, kProduct = 0x6001, kBcdDevice = 0x0600;

    const char* name() const override { return "FT232R"; }
    usbip::DeviceInfo deviceInfo(const std::string& busId) const override;
    Endpoints endpoints() const override { return {1, 2, 0}; }
    CtsPath ctsPath() const override { return CtsPath::BulkStatus; }
    void powerUp() override { *this = Ft232rChip(); }

    const FtdiLine& ftdiLine() const { return line_; }
    SerialLine line() const override;
    bool readsModemStatus(const ControlRequest& r) const override {
        return r.vendor() && r.request == ftdi::kGetModemStatus;
    }
    bool raisesDtrOrRts(const ControlRequest& r) const override;
    std::string bulkStatus(const LineNow& now) const override;
    int latencyMs() const override { return line_.latencyMs; }

    static std::uint8_t modemStatus(bool cts) { return 0x01 | (cts ? ftdi::kStatusCts : 0); }
    // The line status byte: the transmitter bits follow what is still to be sent.
    static std::uint8_t lineStatus(const LineNow& now);

private:
    std::string deviceDescriptor() const override;
    std::string configurationDescriptor() const override;
    std::string stringText(int index) const override;
    Reply chipRequest(const ControlRequest& r, const LineNow& now) override;
    const char* requestName(const ControlRequest& r) const override;

    FtdiLine line_;
};

}  // namespace beamlink::sim
