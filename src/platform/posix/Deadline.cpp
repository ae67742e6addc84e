// SPDX-License-Identifier: MIT
#include "Deadline.h"

#include <algorithm>

namespace beamlink::posix {

int millisecondsUntil(Clock::time_point when) {
    // Rounded up, so 0.3 ms left gives 1 rather than 0; a deadline already past gives 0, and the
    // result never exceeds kMaxPollMs.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now()).count();
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, kMaxPollMs));
}

}  // namespace beamlink::posix
