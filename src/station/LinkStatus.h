// SPDX-License-Identifier: MIT
#pragma once
// What the status line says about the link: the port and its condition, CTS, records sent, the
// age of the last antenna report, a time update, the last error raised while line events were
// handled, what to do after a failure, and what to check when CTS never moves. Plain logic; the
// engine feeds it (the line's condition as the port publishes it) and shows text().

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "LineCondition.h"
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

    // The line's condition as the port has it now; any number of times. A return (the first
    // condition that is back after one that is not) is said as "open again" for kErrorShown
    // from `now`; callers with a clock of their own pass its time.
    void line(const LineCondition& condition, Clock::time_point now);
    // An opening failed; `triedAgain` when the station tries it again by itself (the service),
    // else the operator is told what to do.
    void openFailed(const std::string& message, bool triedAgain = false);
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
    void recordSent() { ++recordsSent_; }
    void reportAccepted(Clock::time_point now) { lastReport_ = now; }
    // Follows the link's flag: pending while set, acknowledged once it clears.
    void timePending(bool pending);
    void eventError(const std::string& message, Clock::time_point now);
    // What the position sent comes from, on a line of its own; empty for the fixed position.
    void setSource(std::string description) { source_ = std::move(description); }

    // One to three lines: the port, the source when there is one, and the advice or, while it
    // is shown, the last error.
    std::string text(const std::string& portName, Clock::time_point now) const;
    // The port is open and a report came within kReportFresh.
    bool antennaLive(Clock::time_point now) const;
    // Something in text() changes with time alone.
    bool ageing(Clock::time_point now) const;

private:
    enum class TimeUpdate { None, Pending, Acknowledged };

    LineCondition line_;
    bool cts_ = false;
    std::uint64_t recordsSent_ = 0;
    std::optional<Clock::time_point> lastReport_;
    TimeUpdate time_ = TimeUpdate::None;
    std::string error_;
    Clock::time_point errorAt_{};
    std::string advice_;
    std::string source_;
    std::optional<Clock::time_point> returnedAt_;  // the last return, while back
    std::optional<Clock::time_point> sendingSince_;
    bool ctsChangedWhileSending_ = false;

    // The port's driver cannot report CTS; said while the port is up.
    bool withoutCts() const;
    // Sending on an open port that can report CTS, and no change yet.
    bool ctsQuietWhileSending() const;
    // Open again after a loss, within kErrorShown of the return.
    bool returnedRecently(Clock::time_point now) const;
};

}  // namespace beamlink
