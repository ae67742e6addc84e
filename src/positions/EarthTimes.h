// SPDX-License-Identifier: MIT
#pragma once
// The two time scales every position for a station needs, as ERFA's two-part Julian dates: UT1
// for the earth's rotation, TT for the bodies' motion.

namespace beamlink {

struct JulianDate {
    double whole = 0;     // the days up to the Unix epoch plus whole days since
    double fraction = 0;  // kept apart so it keeps its full precision
};

struct EarthTimes {
    JulianDate ut1;
    JulianDate tt;
};

// From the system clock (UTC seconds since 1970-01-01): UT1 taken as UTC, TT from ERFA's
// leap-second table. A date past the table keeps its last offset; before 1960, where ERFA has no
// UTC, TT - UT1 is taken as 69.184 s.
EarthTimes timesFromUtc(double unixSeconds);
// For a given TT - UT1 in seconds.
EarthTimes timesFromUt1(double ut1UnixSeconds, double ttMinusUt1Seconds);

}  // namespace beamlink
