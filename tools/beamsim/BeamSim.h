// SPDX-License-Identifier: MIT
#pragma once
// The simulated beam unit behind an RFC 2217 server on 127.0.0.1 (its host, UnitHost, serves one
// client at a time). The server answers the telnet and com port negotiation, records the line
// settings and carries the unit's data and CTS level. Every public member is safe to call from
// any thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "UnitHost.h"

namespace beamlink::telnet {
struct TelnetItem;
}

namespace beamlink::sim {

struct BeamSimOptions {
    int port = 0;         // 0: any free port on 127.0.0.1
    int ctsPeriodMs = 0;  // 0: CTS only moves when setCts() is called
    double slewDegPerSec = 5.0;
    bool reportBeforeRise = false;  // send "A <az> <el> <ack>\r" before each CTS rise
    bool log = false;               // print records received / reports sent to stdout
};

struct LineSettings {
    std::uint32_t baud = 0;  // 0 until the client set it
    int dataSize = 0;
    int parity = 0;             // RFC 2217 values: 1 none, 2 odd, 3 even, 4 mark, 5 space
    int stopSize = 0;           // 1 one, 2 two, 3 one and a half
    std::vector<int> controls;  // every SET-CONTROL value, in order
    bool operator==(const LineSettings&) const = default;
};

class BeamSim final : public UnitHost {
public:
    // Throws std::system_error when the port cannot be bound.
    explicit BeamSim(BeamSimOptions options = {});
    ~BeamSim();

    std::string url() const;  // "rfc2217://127.0.0.1:<port>"

    // True once a client has agreed on the com port option and sent its modem-state mask.
    bool waitForClient(int timeoutMs);
    // True once no client is connected.
    bool waitForDisconnect(int timeoutMs);
    bool clientConnected() const;
    // What the current (or last) client set.
    LineSettings lineSettings() const;

private:
    struct Session;

    // UnitLine, called with the lock held. A CTS change goes out as NOTIFY-MODEMSTATE with
    // the delta bit; data with 0xFF doubled.
    bool hostPresent() const override { return connected_; }
    void sendToHost(const std::string& bytes) override;
    void ctsChanged(bool on) override;

    void clientArrived() override;
    void consume(std::string& input) override;
    void clientLeft() override;

    void handle(const telnet::TelnetItem& item);
    void onComPort(std::uint8_t code, const std::string& value);
    void sendComPort(std::uint8_t code, const std::string& value);
    void notifyModemState(bool delta);  // caller holds the lock

    std::unique_ptr<Session> session_;  // server thread only
    // Guarded by the host's lock.
    bool connected_ = false;
    bool agreed_ = false;
    bool maskReceived_ = false;
    std::uint8_t modemMask_ = 255;
    LineSettings settings_;
};

}  // namespace beamlink::sim
