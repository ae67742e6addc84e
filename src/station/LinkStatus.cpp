// SPDX-License-Identifier: MIT
#include "LinkStatus.h"

namespace beamlink {

namespace {

std::string quoted(const char* mode) {
    return std::string("\"") + mode + "\"";
}

}  // namespace

void LinkStatus::portConnected() {
    if (condition_ == Condition::Closed) {
        condition_ = Condition::Open;
    }
}

void LinkStatus::portClosed() {
    condition_ = Condition::Closed;
    cts_ = false;
    returnedAt_.reset();
    reopenError_.clear();
    otherDevice_.clear();
    sendingSince_.reset();
    withoutCts_ = false;
    suspect_ = QuietCtsSuspect::UnitOrCable;
}

void LinkStatus::portLost(bool waitedFor) {
    condition_ = Condition::Lost;
    waitedFor_ = waitedFor;
    cts_ = false;
    reopenError_.clear();
}

void LinkStatus::reopenFailed(const std::string& message) {
    if (condition_ == Condition::Lost) {
        reopenError_ = message;
    }
}

void LinkStatus::portReturned(const std::string& otherDevice, Clock::time_point now) {
    condition_ = Condition::Open;
    returnedAt_ = now;
    reopenError_.clear();
    otherDevice_ = otherDevice;
}

void LinkStatus::openFailed(const std::string& message) {
    condition_ = Condition::Closed;
    // The failed entry stays selected, and selecting it again does nothing.
    advice_ = "Link down: " + message + ". Choose the port in " + quoted("Update COM info") +
              ", or select another mode and then this one again.";
}

void LinkStatus::storeFailed() {
    // The selection stays on "Update COM info"; only another entry first lets it run again.
    advice_ =
        "Settings not stored: select another mode, then " + quoted("Update COM info") + " again.";
}

void LinkStatus::clearAdvice() {
    advice_.clear();
}

void LinkStatus::ctsReported(bool on) {
    cts_ = on;
    // The opening's own report comes before the sending mode counts as selected.
    if (sendingSince_) {
        ctsChangedWhileSending_ = true;
    }
}

void LinkStatus::sendingSelected(bool sending, Clock::time_point now) {
    if (!sending) {
        sendingSince_.reset();
    } else if (!sendingSince_) {
        sendingSince_ = now;
        ctsChangedWhileSending_ = false;
    }
}

void LinkStatus::portWithoutCts() {
    withoutCts_ = true;
}

bool LinkStatus::ctsQuietWhileSending() const {
    return condition_ == Condition::Open && !withoutCts_ && sendingSince_ &&
           !ctsChangedWhileSending_;
}

void LinkStatus::timePending(bool pending) {
    if (pending) {
        time_ = TimeUpdate::Pending;
    } else if (time_ == TimeUpdate::Pending) {
        time_ = TimeUpdate::Acknowledged;
    }
}

void LinkStatus::eventError(const std::string& message, Clock::time_point now) {
    error_ = message;
    errorAt_ = now;
}

std::string LinkStatus::text(const std::string& portName, Clock::time_point now) const {
    std::string line = portName.empty() ? "(no port)" : portName;
    switch (condition_) {
        case Condition::Closed:
            line += ": closed";
            break;
        case Condition::Open:
            // Fresh news, like an error: past its while the port is simply open.
            line += returnedRecently(now) ? ": open again" : ": open";
            break;
        case Condition::Lost:
            line += ": lost";
            break;
    }
    line += cts_ ? " \u00b7 CTS on" : " \u00b7 CTS off";
    line += " \u00b7 " + std::to_string(recordsSent_) +
            (recordsSent_ == 1 ? " record sent" : " records sent");
    if (!lastReport_) {
        line += " \u00b7 no antenna report";
    } else if (const auto age = now - *lastReport_; age < kAgeCounted) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(age).count();
        line += " \u00b7 last report " + std::to_string(seconds < 0 ? 0 : seconds) + " s ago";
    } else {
        line += " \u00b7 last report over a minute ago";
    }
    if (time_ == TimeUpdate::Pending) {
        line += " \u00b7 time update pending";
    } else if (time_ == TimeUpdate::Acknowledged) {
        line += " \u00b7 time update acknowledged";
    }
    if (!source_.empty()) {
        line += "\n" + source_;
    }
    // One line for what needs the operator most: a fresh error for its while, then a lost port
    // (waited for while it stays connected), a port that cannot pace the exchange, a unit
    // that has not moved CTS, another device on the port, or the advice.
    if (!error_.empty() && now - errorAt_ < kErrorShown) {
        line += "\nError: " + error_;
    } else if (condition_ == Condition::Lost && !waitedFor_) {
        line +=
            "\nLink lost: this pseudo-terminal is not opened again by itself. Once its other "
            "end is back, select " +
            quoted("No external unit") + ", then the mode again.";
    } else if (condition_ == Condition::Lost) {
        line +=
            "\nLink lost: check the cable or the server; the port is opened again when it "
            "returns.";
        if (!reopenError_.empty()) {
            line += " Not yet: " + reopenError_;
        }
    } else if (condition_ == Condition::Open && withoutCts_) {
        line +=
            "\nPort without CTS: the beam unit cannot pace the exchange. Use a USB-RS232 adapter "
            "with a CTS line.";
    } else if (ctsQuietWhileSending() && now - *sendingSince_ >= kCtsQuietHint) {
        line += "\nNo CTS change in " + std::to_string(kCtsQuietHint.count()) +
                " s: is the beam unit powered, and its CTS wired to the PC's CTS pin?";
        if (suspect_ == QuietCtsSuspect::SilentCh340) {
            line +=
                " Some CH340 adapters never report CTS under Linux's ch341 driver: try another "
                "adapter (FTDI, PL2303 or CP2102).";
        }
    } else if (condition_ == Condition::Open && !otherDevice_.empty()) {
        line += "\nAnother device answers on this port now: " + otherDevice_;
    } else if (!advice_.empty()) {
        line += "\n" + advice_;
    }
    return line;
}

bool LinkStatus::antennaLive(Clock::time_point now) const {
    return condition_ == Condition::Open && lastReport_ && now - *lastReport_ < kReportFresh;
}

bool LinkStatus::ageing(Clock::time_point now) const {
    return (lastReport_ && now - *lastReport_ < kAgeCounted) ||
           (!error_.empty() && now - errorAt_ < kErrorShown) ||
           (ctsQuietWhileSending() && now - *sendingSince_ < kCtsQuietHint) ||
           (condition_ == Condition::Open && returnedRecently(now));
}

bool LinkStatus::returnedRecently(Clock::time_point now) const {
    return returnedAt_ && now - *returnedAt_ < kErrorShown;
}

}  // namespace beamlink
