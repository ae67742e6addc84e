// SPDX-License-Identifier: MIT
#pragma once
// The USB face of one emulated serial adapter chip: its descriptors, the control requests a host
// driver sends it, the line as those requests leave it, and how it tells the host of its CTS
// level (status bytes in bulk-in packets, an interrupt-in status packet, or only on request).
// Plain logic, no I/O: the USB/IP device server (UsbAdapter) carries it. One class per chip.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "UsbipWire.h"

namespace beamlink::sim {

// One control request as the chip received it.
struct ControlRequest {
    ControlRequest() = default;
    ControlRequest(std::uint8_t type, std::uint8_t req, std::uint16_t val, std::uint16_t idx,
                   std::uint16_t len, std::string out = {})
        : requestType(type),
          request(req),
          value(val),
          index(idx),
          length(len),
          data(std::move(out)) {}

    std::uint8_t requestType = 0, request = 0;
    std::uint16_t value = 0, index = 0, length = 0;
    std::string data;  // an OUT request's data stage
    bool standard() const { return (requestType & 0x60) == 0x00; }
    bool classRequest() const { return (requestType & 0x60) == 0x20; }
    bool vendor() const { return (requestType & 0x60) == 0x40; }
    bool operator==(const ControlRequest&) const = default;

    static ControlRequest parseSetup(const std::uint8_t setup[8]);
};

// The line as any chip's requests leave it, in one form for every chip.
struct SerialLine {
    double baud = 0;  // 0 until set
    int dataBits = 8;
    char parity = 'N';    // N, O, E, M, S
    int stopTenths = 10;  // 10, 15 or 20
    bool rtsCtsFlow = false, xonXoffFlow = false;
    bool dtr = false, rts = false;
    bool breakOn = false;
};

enum class ChipKind { Ft232r, Pl2303, Ch340, Cp2102, CdcAcm };

class UsbChip {
public:
    struct Reply {
        bool stall = false;
        std::string data;  // an IN request's answer
    };
    // Endpoint numbers (no direction bit), 0 for none.
    struct Endpoints {
        std::uint32_t bulkIn = 0, bulkOut = 0, interruptIn = 0;
    };
    // How the chip tells the host of its CTS level.
    enum class CtsPath {
        BulkStatus,  // two status bytes lead every bulk-in packet, one at least every latency
                     // period
        Interrupt,   // a status packet on the interrupt-in endpoint for every change
        Request,     // nothing pushed: the host asks with a control request
        None,        // the chip has no CTS to tell
    };

    virtual ~UsbChip() = default;

    virtual const char* name() const = 0;
    virtual usbip::DeviceInfo deviceInfo(const std::string& busId) const = 0;
    virtual Endpoints endpoints() const = 0;
    virtual CtsPath ctsPath() const = 0;
    virtual std::size_t maxPacket() const { return 64; }

    // Answers one request: standard ones from the descriptors, the rest by the chip. The CTS
    // level is the unit's, for the chip's modem-status answers. Never longer than asked for.
    Reply control(const ControlRequest& request, bool cts);
    bool configured() const { return configured_; }
    // A new host starts with the chip as it powers up.
    virtual void powerUp() = 0;

    virtual SerialLine line() const = 0;
    // Whether the request reads the modem status (the host looked at CTS as it is now).
    virtual bool readsModemStatus(const ControlRequest&) const { return false; }
    // Whether the request drives DTR or RTS high.
    virtual bool raisesDtrOrRts(const ControlRequest& request) const = 0;
    // The interrupt-in packet that tells a CTS level (CtsPath::Interrupt).
    virtual std::string statusPacket(bool) const { return {}; }
    // The two bytes at the head of a bulk-in packet and the latency period (CtsPath::BulkStatus).
    virtual std::string bulkStatus(bool) const { return {}; }
    virtual int latencyMs() const { return 16; }

    // "SET_LINE (type 0x21, request 0x20) value 0x0000 index 0x0000 length 7"
    std::string describe(const ControlRequest& request) const;

protected:
    virtual std::string deviceDescriptor() const = 0;
    virtual std::string configurationDescriptor() const = 0;
    // Manufacturer, product, serial number.
    virtual std::string stringText(int index) const = 0;
    virtual Reply chipRequest(const ControlRequest& request, bool cts) = 0;
    virtual const char* requestName(const ControlRequest& request) const = 0;
    void resetConfiguration() { configured_ = false; }

private:
    Reply standard(const ControlRequest& request);
    bool configured_ = false;
};

std::unique_ptr<UsbChip> makeChip(ChipKind kind);
// "ft232r", "pl2303", "ch340", "cp2102", "cdc-acm".
const char* chipName(ChipKind kind);
bool parseChipName(std::string_view text, ChipKind& kind);

namespace usb {
std::string bytes(std::initializer_list<int> list);
std::string le16(unsigned value);
// A device descriptor of 18 bytes.
std::string deviceDescriptor(unsigned bcdUsb, int deviceClass, int maxPacket0, unsigned vendor,
                             unsigned product, unsigned bcdDevice);
// A configuration descriptor around the interface and endpoint descriptors that follow it.
std::string configuration(int interfaces, const std::string& body);
std::string interface(int number, int endpoints, int cls, int subClass, int protocol);
std::string endpoint(int address, int attributes, int maxPacket, int interval);
constexpr int kBulk = 2, kInterrupt = 3;
}  // namespace usb

}  // namespace beamlink::sim
