// SPDX-License-Identifier: MIT
#pragma once
// The simulated beam unit behind an emulated USB serial adapter (one UsbChip: FT232R, PL2303,
// CH340, CP2102 or a CDC-ACM device), served over USB/IP on 127.0.0.1 so that a Linux host
// attaches it with `usbip attach` and its own driver binds it. One host at a time; after a
// detach the device can be attached again. The server answers control requests through the chip
// (and records each), carries data on the bulk endpoints and answers every unlink.
//
// As real chips do, it reports CTS as a level, never as a list of changes: a chip with an
// interrupt endpoint (PL2303, CH340) is polled every millisecond and answers when the level then
// differs from the one it last told; an FT232R puts the level of the moment into each bulk-in
// packet. A pulse shorter than that period can go unseen. What the chip purges at open or close
// is gone. With wireTime, bytes take their time on the line at the configured rate in both
// directions, the FT232R holds received bytes until its latency timer expires, and hardware
// flow control holds bytes back while CTS is off where the chip does it.
// Every public member is safe to call from any thread.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "Ft232rChip.h"
#include "SerialWire.h"
#include "UnitHost.h"
#include "UsbChip.h"

namespace beamlink::sim {

struct AdapterOptions {
    int port = 0;  // 0: any free port on 127.0.0.1
    std::string busId = "1-1";
    UnitOptions unit;
    ChipKind chip = ChipKind::Ft232r;
    // Bytes take their time on the line (off: they go through at once).
    bool wireTime = false;
    ChipQuirks quirks;
};

// How often a host polls an interrupt endpoint of interval 1 and a full-speed bulk endpoint.
inline constexpr std::chrono::milliseconds kUsbFrame{1};

class UsbAdapter final : public UnitHost {
public:
    // Throws std::system_error when the port cannot be bound.
    explicit UsbAdapter(AdapterOptions options = {});
    ~UsbAdapter();

    const std::string& busId() const { return options_.busId; }
    ChipKind chip() const { return options_.chip; }
    UsbChip::CtsPath ctsPath() const { return ctsPath_; }

    // True once a host has imported the device and chosen its configuration.
    bool waitForConfigured(int timeoutMs);
    // True once no host holds the device.
    bool waitForDetach(int timeoutMs);
    bool attached() const;

    // Changes the quirks; a genuine CP2102's part number is read as the driver binds it, so that
    // one takes effect at the next attach (the chip starts as it powers up).
    void setQuirks(const ChipQuirks& quirks);
    // Raises CTS and lowers it again within one hold of the lock, so no poll of the chip falls
    // inside the pulse: the shortest pulse there is.
    void pulseCts(std::chrono::microseconds width);

    // True once the host has been told the CTS level as it is now (at once for a chip that
    // pushes nothing, which the host must ask; never for a silent one).
    bool waitForCtsDelivered(int timeoutMs);
    // True once the host has read the modem status by request since the last CTS change: the
    // program has looked at the line as it is now (chips with such a request only).
    bool waitForCtsRead(int timeoutMs);

    // Every control request since the adapter started, in order, and as text.
    std::vector<ControlRequest> requests() const;
    std::string describe(const ControlRequest& request) const;
    bool raisesDtrOrRts(const ControlRequest& request) const;
    SerialLine line() const;
    // The FT232R's own view of its line; an empty one for other chips.
    FtdiLine ftdiLine() const;
    // Transfers completed for the host since the adapter started (control, bulk, interrupt).
    std::uint64_t transfers() const { return transfers_; }

    // Bytes from the host still to go out on the line.
    std::size_t toUnitQueued() const;

private:
    bool hostPresent() const override { return imported_; }
    void sendToHost(const std::string& bytes) override;
    void ctsChanged(bool on) override;

    void clientArrived() override;
    void consume(std::string& input) override;
    void clientLeft() override;
    void serviced() override;
    Clock::time_point dueAt() const override;

    bool takeOperation(std::string& input);
    bool takeUrb(std::string& input);
    void control(const usbip::UrbCommand& cmd, std::string payload);
    void answer(const usbip::UrbCommand& cmd, std::int32_t status, const std::string& data,
                std::int32_t actual);
    bool statusPending() const;
    LineNow lineNow() const;
    void lineChanged();
    void purge(unsigned what);
    // Moves bytes along the wires and holds the flow; with the lock held.
    void advanceWires(Clock::time_point now);
    // When the level that differs from the one last told goes out (max(): nothing to tell).
    Clock::time_point statusDue() const;
    Clock::time_point bulkInDue() const;
    void sendBulkIn();
    void sendInterrupt();

    AdapterOptions options_;
    UsbChip::CtsPath ctsPath_;
    std::atomic<std::uint64_t> transfers_{0};

    // Guarded by the host's lock.
    std::unique_ptr<UsbChip> chip_;
    std::vector<ControlRequest> log_;
    bool imported_ = false;
    SerialWire toUnit_;     // host to unit: the chip's transmitter
    SerialWire fromUnit_;   // unit to host: the chip's receiver
    std::string toHost_;    // received from the line, not yet in a bulk-in packet
    bool sentCts_ = false;  // the level the chip last told the host
    bool ctsReadSinceChange_ = false;
    bool statusStopped_ = false;    // the host took its interrupt-in request back (port closed)
    Clock::time_point pollAnchor_;  // the frame grid the host polls the chip's status on
    Clock::time_point lastIn_;      // the last bulk-in packet (the FT232R's latency timer)
    Clock::time_point levelChangedAt_;

    // Server thread only.
    bool urbPhase_ = false;
    std::deque<usbip::UrbCommand> pendingBulkIn_;
    std::deque<usbip::UrbCommand> pendingInterrupt_;
};

}  // namespace beamlink::sim
