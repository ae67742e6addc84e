// SPDX-License-Identifier: MIT
#pragma once
// The simulated beam unit (BeamUnit) behind an emulated FT232R USB serial adapter, served over
// USB/IP on 127.0.0.1 so that a Linux host attaches it with `usbip attach` and its own ftdi_sio
// driver binds it. One host at a time; after a detach the device can be attached again.
//
// Bulk-in packets carry the chip's two status bytes (CTS is bit 0x10 of the first) ahead of any
// data: one goes out at once for every CTS change, and one every latency period while nothing
// else does. Every control request is recorded, so tests read the line as the chip saw it.
// Every public member is safe to call from any thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BeamUnit.h"
#include "Ft232rChip.h"

namespace beamlink::sim {

struct AdapterOptions {
    int port = 0;  // 0: any free port on 127.0.0.1
    std::string busId = "1-1";
    UnitOptions unit;
};

class Ft232rAdapter {
public:
    // Throws std::system_error when the port cannot be bound.
    explicit Ft232rAdapter(AdapterOptions options = {});
    ~Ft232rAdapter();
    Ft232rAdapter(const Ft232rAdapter&) = delete;
    Ft232rAdapter& operator=(const Ft232rAdapter&) = delete;

    int port() const;
    const std::string& busId() const;

    // True once a host has imported the device and chosen its configuration.
    bool waitForConfigured(int timeoutMs);
    // True once no host holds the device.
    bool waitForDetach(int timeoutMs);
    bool attached() const;

    void setCts(bool on);
    bool cts() const;
    // True once the status bytes of the last CTS change have gone out in a bulk-in packet.
    bool waitForCtsDelivered(int timeoutMs);
    // True once the host has read the modem status (GET_MODEM_STATUS) since the last CTS
    // change: the program has looked at the line as it is now.
    bool waitForCtsRead(int timeoutMs);
    // Data to the host, behind any status change already queued.
    void sendText(const std::string& bytes);

    std::string takeReceived();
    // Waits until at least minBytes have arrived (or the time is up), then takes them all.
    std::string waitForReceived(std::size_t minBytes, int timeoutMs);
    std::vector<ReceivedRecord> takeRecords();
    std::size_t rejectedCount() const;
    long double antennaAz() const;
    long double antennaEl() const;

    // Every control request since the adapter started, in order.
    std::vector<ControlRequest> requests() const;
    FtdiLine line() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

}  // namespace beamlink::sim
