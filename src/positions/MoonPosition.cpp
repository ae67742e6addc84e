// SPDX-License-Identifier: MIT
#include "MoonPosition.h"

#include "EarthTimes.h"

#include <erfa.h>
#include <erfam.h>

#include <cmath>

namespace beamlink {

namespace {

constexpr double kDegPerRad = 180.0 / ERFA_DPI;

HorizonPosition moonAt(const Station& station, const EarthTimes& times) {
    const double tt1 = times.tt.whole;
    const double tt2 = times.tt.fraction;
    double pv[2][3];
    // Only pv[0], the position, is read below.
    eraMoon98(tt1, tt2, pv);  // geocentric, GCRS, au

    double c2t[3][3];
    // Celestial-to-terrestrial matrix from TT and UT1, with zero polar motion.
    eraC2t06a(tt1, tt2, times.ut1.whole, times.ut1.fraction, 0.0, 0.0, c2t);
    double moonGcrs[3];
    // Converts au to metres, the unit eraGd2gc gives the station in.
    eraSxp(ERFA_DAU, pv[0], moonGcrs);
    double moonItrs[3];
    eraRxp(c2t, moonGcrs, moonItrs);

    const double lon = station.longitude / kDegPerRad;
    const double lat = station.latitude / kDegPerRad;
    double site[3];
    eraGd2gc(ERFA_WGS84, lon, lat, station.height, site);

    double r[3];
    // Station-to-moon vector. Subtracting the site makes the result topocentric, which for the
    // moon moves it by up to about a degree.
    eraPmp(moonItrs, site, r);

    // East, north and up at the station (the up axis is the ellipsoid normal).
    const double sl = std::sin(lon);
    const double cl = std::cos(lon);
    const double sp = std::sin(lat);
    const double cp = std::cos(lat);
    // Projects the vector onto the local east, north and up axes, taken from the geodetic latitude
    // and longitude.
    const double east = -sl * r[0] + cl * r[1];
    const double north = -sp * cl * r[0] - sp * sl * r[1] + cp * r[2];
    const double up = cp * cl * r[0] + cp * sl * r[1] + sp * r[2];

    HorizonPosition p;
    p.azimuth = std::atan2(east, north) * kDegPerRad;
    // atan2 gives -180..180 degrees, so negatives move up by 360. A tiny negative can round to
    // exactly 360, which the next test brings back to 0.
    if (p.azimuth < 0) {
        p.azimuth += 360.0;
    }
    if (p.azimuth >= 360.0) {
        p.azimuth -= 360.0;
    }
    // Elevation against the horizontal distance, so the zenith gives 90 even where east and north
    // are both zero.
    p.elevation = std::atan2(up, std::hypot(east, north)) * kDegPerRad;
    return p;
}

}  // namespace

HorizonPosition moonFromStation(const Station& station, double unixSeconds) {
    return moonAt(station, timesFromUtc(unixSeconds));
}

HorizonPosition moonFromStation(const Station& station, double ut1UnixSeconds,
                                double ttMinusUt1Seconds) {
    return moonAt(station, timesFromUt1(ut1UnixSeconds, ttMinusUt1Seconds));
}

}  // namespace beamlink
