// SPDX-License-Identifier: MIT
#pragma once
// The simulated beam unit itself, apart from the line it sits on: the CTS level it drives (by
// hand or free-running on a period), the bytes and records it receives, the antenna they move,
// and the reports it sends before each CTS rise. A transport (RFC 2217 over TCP, or an emulated
// USB serial adapter) carries its bytes and its CTS level to the host.
//
// Not thread-safe on its own: the transport calls it under the one lock that also guards the
// transport's own state, so a line change and the data around it stay in order.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "AntennaModel.h"
#include "RecordParser.h"

namespace beamlink::sim {

// "A 43.1 1.0 0\r": one decimal, '.' whatever the locale.
std::string formatReport(long double az, long double el, int ack);

struct UnitOptions {
    int ctsPeriodMs = 0;  // 0: CTS only moves when setCts() is called
    double slewDegPerSec = 5.0;
    bool reportBeforeRise = false;  // send "A <az> <el> <ack>\r" before each CTS rise
    bool log = false;               // print records received / reports sent to stdout
};

// What the unit needs from its transport. Called with the transport's lock held.
class UnitLine {
public:
    virtual bool hostPresent() const = 0;
    // Data bytes as the unit sends them; the transport adds any framing or escaping.
    virtual void sendToHost(const std::string& bytes) = 0;
    virtual void ctsChanged(bool on) = 0;

protected:
    ~UnitLine() = default;
};

class BeamUnit {
public:
    using Clock = std::chrono::steady_clock;

    BeamUnit(const UnitOptions& options, UnitLine& line);

    // A change goes to the line at once; a rise is preceded by a report when asked for.
    void setCts(bool on);
    bool cts() const { return ctsOn_; }
    void sendText(const std::string& bytes) { line_.sendToHost(bytes); }

    // A new host starts clean: a line it did not finish is forgotten.
    void hostArrived() { parser_.dropPartialLine(); }
    // Data from the host: kept for takeReceived(), parsed into records that move the antenna.
    void fromHost(std::string_view bytes);

    std::size_t receivedSize() const { return received_.size(); }
    std::string takeReceived();
    std::vector<ReceivedRecord> takeRecords();
    std::size_t rejectedCount() const { return parser_.rejectedCount(); }

    long double antennaAz() const { return antenna_.az(now()); }
    long double antennaEl() const { return antenna_.el(now()); }
    int ack() const { return antenna_.ack(); }
    bool controlStarted() const { return antenna_.controlStarted(); }

    // Free-running CTS: whether it runs, when it next toggles, and the toggle when it is due.
    bool freeRunning() const { return options_.ctsPeriodMs > 0; }
    Clock::time_point nextToggle() const { return nextToggle_; }
    void toggleIfDue();

    void log(const std::string& line) const;

private:
    double now() const;

    UnitOptions options_;
    UnitLine& line_;
    Clock::time_point epoch_ = Clock::now();
    Clock::time_point nextToggle_;
    bool ctsOn_ = false;
    std::string received_;
    std::vector<ReceivedRecord> records_;
    AntennaModel antenna_;
    RecordParser parser_;
};

}  // namespace beamlink::sim
