// SPDX-License-Identifier: MIT
#pragma once
// The moon's topocentric azimuth and geometric elevation (no refraction) for a place on the
// WGS84 ellipsoid, from ERFA's lunar theory and the IAU 2006/2000A earth orientation.

namespace beamlink {

struct Station {
    double latitude = 0;   // degrees north, geodetic
    double longitude = 0;  // degrees east
    double height = 0;     // metres above the ellipsoid
};

struct HorizonPosition {
    double azimuth = 0;    // degrees from north through east, 0 <= az < 360
    double elevation = 0;  // degrees above the horizon
};

// UT1 is taken equal to UTC: |UT1-UTC| < 0.9 s moves the moon by less than 0.004 degrees on
// the sky (azimuth alone moves more near the zenith, where it matters least).
// TT = UTC + TAI-UTC from ERFA's leap-second table + 32.184 s; past the table its last offset
// stands. Polar motion is ignored.
// `unixSeconds` is UTC as seconds since 1970-01-01 (the system clock).
HorizonPosition moonFromStation(const Station& station, double unixSeconds);

// The same for a given TT-UT1 in seconds: the moon at TT, the earth's rotation at UT1.
HorizonPosition moonFromStation(const Station& station, double ut1UnixSeconds,
                                double ttMinusUt1Seconds);

}  // namespace beamlink
