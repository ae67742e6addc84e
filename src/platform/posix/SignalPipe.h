// SPDX-License-Identifier: MIT
#pragma once
// Signals turned into bytes on a pipe, for an event loop to read on its own thread (the
// self-pipe way), so a signal's work never runs inside a handler.
//
// Process-wide side effect: while a SignalPipe exists, the handlers of the signals it was given
// are replaced by one that writes the signal's number to the pipe (SA_RESTART, so interrupted
// calls elsewhere carry on). Its destructor sets them back to what they were. One SignalPipe at
// a time in a process.

#include <csignal>
#include <vector>

#include "UniqueFd.h"

namespace beamlink::posix {

class SignalPipe {
public:
    // Throws std::system_error when the pipe or a handler cannot be had.
    explicit SignalPipe(const std::vector<int>& signals);
    ~SignalPipe();
    SignalPipe(const SignalPipe&) = delete;
    SignalPipe& operator=(const SignalPipe&) = delete;

    // Readable when a signal came.
    int fd() const { return read_.get(); }
    // The signals that came since the last call, in order; never blocks.
    std::vector<int> take();

private:
    void restore() noexcept;

    UniqueFd read_;
    UniqueFd write_;
    std::vector<std::pair<int, struct sigaction>> previous_;
};

}  // namespace beamlink::posix
