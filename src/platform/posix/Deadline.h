// SPDX-License-Identifier: MIT
#pragma once
// A point on the monotonic clock that a bounded wait must not pass, and the timeout poll()
// takes for it.

#include <chrono>

namespace beamlink::posix {

using Clock = std::chrono::steady_clock;

// The largest timeout handed to poll(); a longer wait simply polls again.
constexpr int kMaxPollMs = 1 << 30;

// Milliseconds left until `when`, for poll(): rounded up, so a wait never ends just before its
// deadline and then spins on a zero timeout; 0 once the deadline has passed; at most kMaxPollMs.
int millisecondsUntil(Clock::time_point when);

class Deadline {
public:
    explicit Deadline(Clock::duration from_now) : when_(Clock::now() + from_now) {}
    static Deadline at(Clock::time_point when) { return Deadline(when); }

    Clock::time_point when() const { return when_; }
    bool passed() const { return Clock::now() >= when_; }
    int pollMs() const { return millisecondsUntil(when_); }

private:
    explicit Deadline(Clock::time_point when) : when_(when) {}
    Clock::time_point when_;
};

}  // namespace beamlink::posix
