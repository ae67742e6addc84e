// SPDX-License-Identifier: MIT
#pragma once
// The pause before each try to reach a lost port again: 0.5 s, doubling up to 5 s, so a port
// that stays away costs a wake-up every few seconds and one that comes back is found soon.

#include <algorithm>
#include <chrono>

namespace beamlink {

class Backoff {
public:
    using Duration = std::chrono::milliseconds;
    explicit Backoff(Duration first = Duration(500), Duration most = Duration(5000))
        : first_(first), most_(most), next_(first) {}

    Duration next() {
        const Duration pause = next_;
        next_ = std::min(next_ * 2, most_);
        return pause;
    }
    // After a success: the next loss starts with the shortest pause again.
    void reset() { next_ = first_; }

private:
    Duration first_;
    Duration most_;
    Duration next_;
};

}  // namespace beamlink
