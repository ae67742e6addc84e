// SPDX-License-Identifier: MIT
#include "EarthTimes.h"

#include <erfa.h>
#include <erfam.h>

#include <cmath>

namespace beamlink {

namespace {

constexpr double kUnixEpochJd = 2440587.5;
constexpr double kModernTtMinusUt1 = 69.184;

// Uses floor so that times before 1970 still get a fraction in 0..1. For example, -1 s gives days
// -1, a whole part of 2440586.5 and a fraction of 86399/86400.
JulianDate julianFromUnix(double unixSeconds) {
    const double days = std::floor(unixSeconds / ERFA_DAYSEC);
    return {kUnixEpochJd + days, (unixSeconds - days * ERFA_DAYSEC) / ERFA_DAYSEC};
}

}  // namespace

EarthTimes timesFromUtc(double unixSeconds) {
    const JulianDate utc = julianFromUnix(unixSeconds);
    double tai1 = 0;
    double tai2 = 0;
    EarthTimes times{utc, {}};
    // Status +1 ("dubious year") past the table is fine: its last offset stands.
    if (eraUtctai(utc.whole, utc.fraction, &tai1, &tai2) < 0 ||
        eraTaitt(tai1, tai2, &times.tt.whole, &times.tt.fraction) != 0) {
        // A negative status from eraUtctai, or any nonzero one from eraTaitt, falls back to the
        // fixed offset, with the same seconds taken as UT1.
        return timesFromUt1(unixSeconds, kModernTtMinusUt1);
    }
    return times;
}

EarthTimes timesFromUt1(double ut1UnixSeconds, double ttMinusUt1Seconds) {
    const JulianDate ut1 = julianFromUnix(ut1UnixSeconds);
    // The offset goes into the fraction alone, so the whole part stays that of UT1. For example,
    // 69.184 s adds about 0.0008007 days.
    return {ut1, {ut1.whole, ut1.fraction + ttMinusUt1Seconds / ERFA_DAYSEC}};
}

}  // namespace beamlink
