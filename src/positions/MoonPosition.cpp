// SPDX-License-Identifier: MIT
#include "MoonPosition.h"

#include <erfa.h>
#include <erfam.h>

#include <cmath>

namespace beamlink {

namespace {

constexpr double kUnixEpochJd = 2440587.5;
constexpr double kDegPerRad = 180.0 / ERFA_DPI;

// A two-part Julian date: whole days since the Unix epoch go in the first part, so the
// fraction keeps its full precision.
void toJulian(double unixSeconds, double& jd1, double& jd2) {
    const double days = std::floor(unixSeconds / ERFA_DAYSEC);
    jd1 = kUnixEpochJd + days;
    jd2 = (unixSeconds - days * ERFA_DAYSEC) / ERFA_DAYSEC;
}

HorizonPosition moonAt(const Station& station, double ut1, double ut2, double tt1, double tt2) {
    double pv[2][3];
    eraMoon98(tt1, tt2, pv);  // geocentric, GCRS, au

    double c2t[3][3];
    eraC2t06a(tt1, tt2, ut1, ut2, 0.0, 0.0, c2t);
    double moonGcrs[3];
    eraSxp(ERFA_DAU, pv[0], moonGcrs);
    double moonItrs[3];
    eraRxp(c2t, moonGcrs, moonItrs);

    const double lon = station.longitude / kDegPerRad;
    const double lat = station.latitude / kDegPerRad;
    double site[3];
    eraGd2gc(ERFA_WGS84, lon, lat, station.height, site);

    double r[3];
    eraPmp(moonItrs, site, r);

    // East, north and up at the station (the up axis is the ellipsoid normal).
    const double sl = std::sin(lon);
    const double cl = std::cos(lon);
    const double sp = std::sin(lat);
    const double cp = std::cos(lat);
    const double east = -sl * r[0] + cl * r[1];
    const double north = -sp * cl * r[0] - sp * sl * r[1] + cp * r[2];
    const double up = cp * cl * r[0] + cp * sl * r[1] + sp * r[2];

    HorizonPosition p;
    p.azimuth = std::atan2(east, north) * kDegPerRad;
    if (p.azimuth < 0) {
        p.azimuth += 360.0;
    }
    if (p.azimuth >= 360.0) {
        p.azimuth -= 360.0;
    }
    p.elevation = std::atan2(up, std::hypot(east, north)) * kDegPerRad;
    return p;
}

}  // namespace

HorizonPosition moonFromStation(const Station& station, double unixSeconds) {
    double utc1 = 0;
    double utc2 = 0;
    toJulian(unixSeconds, utc1, utc2);
    double tai1 = 0;
    double tai2 = 0;
    double tt1 = 0;
    double tt2 = 0;
    // A date past the leap-second table keeps its last offset (status +1, "dubious year").
    if (eraUtctai(utc1, utc2, &tai1, &tai2) < 0 || eraTaitt(tai1, tai2, &tt1, &tt2) != 0) {
        // Before 1960 ERFA has no UTC: fall back to the modern offset.
        return moonFromStation(station, unixSeconds, 69.184);
    }
    return moonAt(station, utc1, utc2, tt1, tt2);
}

HorizonPosition moonFromStation(const Station& station, double ut1UnixSeconds,
                                double ttMinusUt1Seconds) {
    double ut1 = 0;
    double ut2 = 0;
    toJulian(ut1UnixSeconds, ut1, ut2);
    return moonAt(station, ut1, ut2, ut1, ut2 + ttMinusUt1Seconds / ERFA_DAYSEC);
}

}  // namespace beamlink
