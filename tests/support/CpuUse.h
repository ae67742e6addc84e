// SPDX-License-Identifier: MIT
#pragma once
// Whether a wait sleeps or spins, told by the CPU time the whole process used over it.

#include <time.h>

namespace beamlink::testing {

inline double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The most of one core a wait may use and still count as sleeping. A loop that spins takes the
// whole core; a sleeping wait a few per cent, more under a sanitizer (ASan's window tests have
// used 8 %) or on a loaded machine, so the bound stays well clear of both.
constexpr double kSleepingCoreShare = 0.25;

}  // namespace beamlink::testing
