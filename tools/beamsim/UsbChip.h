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

// The line as the chip's answers read it at the moment: the unit's CTS and what the chip still
// has to send to the unit.
struct LineNow {
    bool cts = false;
    std::size_t txQueued = 0;  // bytes from the host not yet sent on the line
    bool txHeld = false;       // hardware flow control holds them (CTS off)
};

// Ways real adapters differ from their data sheet that stations meet; all off by default.
struct ChipQuirks {
    // A CH340 of the "USB2.0-Ser!" kind: its interrupt-in endpoint never completes.
    bool silentStatus = false;
    // A PL2303 that forgets a change made while nobody polled its status: it sends no status
    // when the port opens again.
    bool quietOpen = false;
    // A genuine CP2102: it answers the two-byte part-number probe with two bytes (a counterfeit
    // answers one), so cp210x uses its event mode when parity checking is on.
    bool genuineCp2102 = false;
    // An FT232R that sends a modem-status change only when its latency timer expires, instead
    // of in the next USB frame.
    bool ftdiStatusAtLatency = false;
};

class UsbChip {
public:
    // What a request empties: the bytes waiting to go to the host, to the unit, or both.
    enum Purge : unsigned { kPurgeToHost = 1, kPurgeToUnit = 2 };
    struct Reply {
        bool stall = false;
        std::string data;  // an IN request's answer
        unsigned purge = 0;
    };
    // Endpoint numbers (no direction bit), 0 for none.
    struct Endpoints {
        std::uint32_t bulkIn = 0, bulkOut = 0, interruptIn = 0;
    };
    // How the chip tells the host of its CTS level.
    enum class CtsPath {
        BulkStatus,  // two status bytes lead every bulk-in packet, one at least every latency
                     // period
        Interrupt,   // a status packet on the interrupt-in endpoint when polled and the level
                     // differs from the one last told
        Request,     // nothing pushed: the host asks with a control request
        None,        // the chip has no CTS to tell
    };

    virtual ~UsbChip() = default;

    virtual const char* name() const = 0;
    virtual usbip::DeviceInfo deviceInfo(const std::string& busId) const = 0;
    virtual Endpoints endpoints() const = 0;
    virtual CtsPath ctsPath() const = 0;
    virtual std::size_t maxPacket() const { return 64; }

    // Answers one request: standard ones from the descriptors, the rest by the chip, which
    // reads the line as it is now for its status answers. Never longer than asked for.
    Reply control(const ControlRequest& request, const LineNow& now);
    Reply control(const ControlRequest& request, bool cts) {
        return control(request, LineNow{cts});
    }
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
    virtual std::string bulkStatus(const LineNow&) const { return {}; }
    virtual int latencyMs() const { return 16; }
    // Whether the UART takes and sends bytes (a CP2102 is disabled between close and open).
    virtual bool uartEnabled() const { return true; }
    // Data bytes from the line as they go into bulk-in packets (a CP2102 in event mode escapes
    // its escape character).
    virtual std::string encodeToHost(const std::string& bytes) const { return bytes; }

    // "SET_LINE (type 0x21, request 0x20) value 0x0000 index 0x0000 length 7"
    std::string describe(const ControlRequest& request) const;

protected:
    virtual std::string deviceDescriptor() const = 0;
    virtual std::string configurationDescriptor() const = 0;
    // Manufacturer, product, serial number.
    virtual std::string stringText(int index) const = 0;
    virtual Reply chipRequest(const ControlRequest& request, const LineNow& now) = 0;
    virtual const char* requestName(const ControlRequest& request) const = 0;
    void resetConfiguration() { configured_ = false; }

private:
    Reply standard(const ControlRequest& request);
    bool configured_ = false;
};

std::unique_ptr<UsbChip> makeChip(ChipKind kind, const ChipQuirks& quirks = {});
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
