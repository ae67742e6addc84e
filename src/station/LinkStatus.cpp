// SPDX-License-Identifier: MIT
#include "LinkStatus.h"

namespace beamlink {

namespace {

std::string quoted(const char* mode) {
    return std::string("\"") + mode + "\"";
}

}  // namespace

void LinkStatus::line(const LineCondition& condition, Clock::time_point now) {
    switch (condition.state) {
        case LineState::Closed:
            // What belonged to the opening goes with it.
            cts_ = false;
            sendingSince_.reset();
            returnedAt_.reset();
            break;
        case LineState::Open:
            returnedAt_.reset();
            break;
        case LineState::Lost:
            cts_ = false;
            break;
        case LineState::Back:
            if (line_.state != LineState::Back) {
                returnedAt_ = now;
            }
            break;
    }
    line_ = condition;
}

void LinkStatus::openFailed(const std::string& message, bool triedAgain) {
    if (triedAgain) {
        advice_ = "Link down: " + message + ". Trying again by itself.";
        return;
    }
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

bool LinkStatus::withoutCts() const {
    return line_.up() && line_.cts.how == CtsWatch::NoCts;
}

bool LinkStatus::ctsQuietWhileSending() const {
    return line_.up() && !withoutCts() && sendingSince_ && !ctsChangedWhileSending_;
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
    switch (line_.state) {
        case LineState::Closed:
            line += ": closed";
            break;
        case LineState::Open:
        case LineState::Back:
            // Fresh news, like an error: past its while the port is simply open.
            line += returnedRecently(now) ? ": open again" : ": open";
            break;
        case LineState::Lost:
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
    } else if (line_.state == LineState::Lost && !line_.mayReturn) {
        line +=
            "\nLink lost: this pseudo-terminal is not opened again by itself. Once its other "
            "end is back, select " +
            quoted("No external unit") + ", then the mode again.";
    } else if (line_.state == LineState::Lost) {
        line +=
            "\nLink lost: check the cable or the server; the port is opened again when it "
            "returns.";
        if (!line_.reopenError.empty()) {
            line += " Not yet: " + line_.reopenError;
        }
    } else if (withoutCts()) {
        line +=
            "\nPort without CTS: the beam unit cannot pace the exchange. Use a USB-RS232 adapter "
            "with a CTS line.";
    } else if (ctsQuietWhileSending() && now - *sendingSince_ >= kCtsQuietHint) {
        line += "\nNo CTS change in " + std::to_string(kCtsQuietHint.count()) +
                " s: is the beam unit powered, and its CTS wired to the PC's CTS pin?";
        // What else keeps CTS still depends on the tty's driver, as the port found it.
        if (quietCtsSuspect(line_.cts.driver) == QuietCtsSuspect::SilentCh340) {
            line +=
                " Some CH340 adapters never report CTS under Linux's ch341 driver: try another "
                "adapter (FTDI, PL2303 or CP2102).";
        }
    } else if (line_.state == LineState::Back && !line_.otherDevice.empty()) {
        line += "\nAnother device answers on this port now: " + line_.otherDevice;
    } else if (!advice_.empty()) {
        line += "\n" + advice_;
    }
    return line;
}

bool LinkStatus::antennaLive(Clock::time_point now) const {
    return line_.up() && lastReport_ && now - *lastReport_ < kReportFresh;
}

bool LinkStatus::ageing(Clock::time_point now) const {
    return (lastReport_ && now - *lastReport_ < kAgeCounted) ||
           (!error_.empty() && now - errorAt_ < kErrorShown) ||
           (ctsQuietWhileSending() && now - *sendingSince_ < kCtsQuietHint) ||
           (line_.state == LineState::Back && returnedRecently(now));
}

bool LinkStatus::returnedRecently(Clock::time_point now) const {
    return returnedAt_ && now - *returnedAt_ < kErrorShown;
}

}  // namespace beamlink
