// SPDX-License-Identifier: MIT
#pragma once
// The line's condition as the port publishes it: one snapshot that the status line, the rotator
// port and the service read, so none of them keeps its own copy of a fact the port owns. And the
// port's notices, each a kind the program can act on plus the words for the operator's log.

#include <string>

namespace beamlink {

enum class LineState {
    Closed,
    Open,
    Lost,  // connected, but the line is gone: nothing is written until it returns
    Back,  // open again after a loss, until the next closing
};

// How CTS is watched on the open line, as the backend found it.
enum class CtsWatch {
    None,             // closed, or not found out yet
    Waits,            // the driver wakes the watch at each change (with or without counters)
    Notified,         // a network server notifies each change
    Polling,          // the driver cannot wait: the level is read every 20 ms
    NoCts,            // the driver cannot report CTS at all (CtsWatching::driver names it)
    NoModemLines,     // a line without modem lines (a pseudo-terminal): CTS reads off
    NoLongerWatched,  // the level could not be read any more; until the port is opened again
};

struct CtsWatching {
    CtsWatch how = CtsWatch::None;
    std::string driver;  // the tty's driver, where known
    bool operator==(const CtsWatching&) const = default;
};

struct LineCondition {
    LineState state = LineState::Closed;
    // Whether a lost line is opened again by itself when it returns; when not, the backend's
    // words for why.
    bool mayReturn = true;
    std::string whyNoReturn;
    CtsWatching cts;
    // After a return: the device that answers now, when another one than before answers under
    // the port's name; else empty.
    std::string otherDevice;
    // While lost: why the last try to open the line again failed; cleared at a return or a
    // closing.
    std::string reopenError;

    // Records can be written: open, or open again after a loss.
    bool up() const { return state == LineState::Open || state == LineState::Back; }
    bool operator==(const LineCondition&) const = default;
};

enum class NoticeKind {
    CtsWatch,              // how CTS is watched changed (the driver cannot wait: polling)
    NoCts,                 // the driver cannot report CTS: the unit cannot pace the exchange
    ModemLinesUnreadable,  // the level cannot be read any more: CTS is not watched
    Lost,                  // the line is lost
    Returned,              // the lost line is open again
};

// A line for the operator's log, with the kind it is.
struct LineNotice {
    NoticeKind kind;
    std::string text;
};

}  // namespace beamlink
