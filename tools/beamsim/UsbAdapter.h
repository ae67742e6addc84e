// SPDX-License-Identifier: MIT
#pragma once
// The simulated beam unit behind an emulated USB serial adapter (one UsbChip: FT232R, PL2303,
// CH340, CP2102 or a CDC-ACM device), served over USB/IP on 127.0.0.1 so that a Linux host
// attaches it with `usbip attach` and its own driver binds it. One host at a time; after a
// detach the device can be attached again. The server answers control requests through the chip
// (and records each), carries data on the bulk endpoints, holds an interrupt-in request until
// the chip has a status change to tell, and answers every unlink. Every public member is safe
// to call from any thread.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "Ft232rChip.h"
#include "UnitHost.h"
#include "UsbChip.h"

namespace beamlink::sim {

struct AdapterOptions {
    int port = 0;  // 0: any free port on 127.0.0.1
    std::string busId = "1-1";
    UnitOptions unit;
    ChipKind chip = ChipKind::Ft232r;
};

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

    // True once the last CTS change has gone out to the host (at once for a chip that pushes
    // nothing, which the host must ask).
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

private:
    // What the chip still has to send on bulk-in, in order: for status-in-bulk chips a CTS
    // change, else data bytes.
    struct Outgoing {
        bool isStatus = false;
        bool cts = false;
        std::string data;
    };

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
    void sendBulkIn();
    void sendInterrupt();

    AdapterOptions options_;
    UsbChip::CtsPath ctsPath_;
    std::atomic<std::uint64_t> transfers_{0};

    // Guarded by the host's lock.
    std::unique_ptr<UsbChip> chip_;
    std::vector<ControlRequest> log_;
    bool imported_ = false;
    std::deque<Outgoing> outgoing_;
    std::deque<bool> statusQueue_;  // interrupt-in status changes not yet sent
    bool sentCts_ = false;          // the level the last status sent carried
    bool ctsReadSinceChange_ = false;

    // Server thread only.
    bool urbPhase_ = false;
    std::deque<usbip::UrbCommand> pendingBulkIn_;
    std::deque<usbip::UrbCommand> pendingInterrupt_;
    Clock::time_point lastIn_;
};

}  // namespace beamlink::sim
