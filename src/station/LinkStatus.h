// SPDX-License-Identifier: MIT
#pragma once
// What the status line says about the link: the port and its condition, CTS, records sent, the
// age of the last antenna report, a time update, the last error raised while line events were
// handled, what to do after a failure, and what to check when CTS never moves. Plain logic; the
// window feeds it and shows text().

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "TtyDriver.h"

namespace beamlink {

class LinkStatus {
public:
    using Clock = std::chrono::steady_clock;
    // Between the parts of one line of text(); a view too narrow for a line breaks it there.
    static constexpr const char* kSeparator = " \u00b7 ";
    // Antenna labels count as live this long after the last accepted report.
    static constexpr std::chrono::seconds kReportFresh{10};
    // An error raised while line events were handled is shown this long, and so is a return.
    static constexpr std::chrono::seconds kErrorShown{10};
    // Past this the age is no longer counted, so the line stops changing.
    static constexpr std::chrono::seconds kAgeCounted{60};
    // A sending mode selected this long without a CTS change: most likely the cable or an
    // unpowered unit, which otherwise looks exactly like a quiet unit.
    static constexpr std::chrono::seconds kCtsQuietHint{30};

    // The port is connected: open, unless it was lost while connected.
    void portConnected();
    void portClosed();
    // The line was lost; it is opened again when the port returns, if `waitedFor`.
    void portLost(bool waitedFor = true);
    // A try to open the lost port again failed, for this reason; the waiting goes on.
    void reopenFailed(const std::string& message);
    // The lost port is open again; otherDevice names the device when another one than before
    // answers under the port's name. "open again" is said for kErrorShown from `now`; callers
    // with a clock of their own pass its time.
    void portReturned(const std::string& otherDevice, Clock::time_point now);
    void openFailed(const std::string& message);
    void storeFailed();
    // A warning from outside the link (a settings line, the log); shown as advice is.
    void warning(const std::string& text) { advice_ = text; }
    // A new mode was selected: earlier advice no longer applies.
    void clearAdvice();

    // Every CTS report; one that follows the selection of a sending mode is a change.
    void ctsReported(bool on);
    // A sending mode is selected with the port open, or not. The quiet-CTS clock starts when
    // sending starts; switching between sending modes keeps it.
    void sendingSelected(bool sending, Clock::time_point now);
    // The open port's driver cannot report CTS; said until the port closes.
    void portWithoutCts();
    // What the quiet-CTS hint names besides the unit and its cable; until the port closes.
    void quietCtsSuspect(QuietCtsSuspect suspect) { suspect_ = suspect; }
    void recordSent() { ++recordsSent_; }
    void reportAccepted(Clock::time_point now) { lastReport_ = now; }
    // Follows the link's flag: pending while set, acknowledged once it clears.
    void timePending(bool pending);
    void eventError(const std::string& message, Clock::time_point now);
    // What the position sent comes from, on a line of its own; empty for the fixed position.
    void setSource(std::string description) { source_ = std::move(description); }

    // Open and not lost.
    bool portUp() const { return condition_ == Condition::Open; }

    // One to three lines: the port, the source when there is one, and the advice or, while it
    // is shown, the last error.
    std::string text(const std::string& portName, Clock::time_point now) const;
    // The port is open and a report came within kReportFresh.
    bool antennaLive(Clock::time_point now) const;
    // Something in text() changes with time alone.
    bool ageing(Clock::time_point now) const;

private:
    enum class Condition { Closed, Open, Lost };
    enum class TimeUpdate { None, Pending, Acknowledged };

    Condition condition_ = Condition::Closed;
    bool cts_ = false;
    std::uint64_t recordsSent_ = 0;
    std::optional<Clock::time_point> lastReport_;
    TimeUpdate time_ = TimeUpdate::None;
    std::string error_;
    Clock::time_point errorAt_{};
    std::string advice_;
    std::string source_;
    std::optional<Clock::time_point> returnedAt_;  // open again after a loss, until closing
    std::string reopenError_;
    bool waitedFor_ = true;  // a lost port is opened again when it returns
    std::string otherDevice_;
    std::optional<Clock::time_point> sendingSince_;
    bool ctsChangedWhileSending_ = false;
    bool withoutCts_ = false;
    QuietCtsSuspect suspect_ = QuietCtsSuspect::UnitOrCable;

    // Sending on an open port that can report CTS, and no change yet.
    bool ctsQuietWhileSending() const;
    // Open again after a loss, within kErrorShown of the return.
    bool returnedRecently(Clock::time_point now) const;
};

}  // namespace beamlink
