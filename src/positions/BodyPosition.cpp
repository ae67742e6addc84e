// SPDX-License-Identifier: MIT
#include "BodyPosition.h"

#include <erfa.h>
#include <erfam.h>

#include <cmath>
#include <stdexcept>

namespace beamlink {

namespace {

constexpr double kUnixEpochJd = 2440587.5;
constexpr double kDegPerRad = 180.0 / ERFA_DPI;

// Right ascension and declination at J2000 (ICRS), radians.
struct CataloguePosition {
    double ra;
    double dec;
};

constexpr double hms(double h, double m, double s) {
    return (h + m / 60.0 + s / 3600.0) * 15.0 / kDegPerRad;
}

constexpr double dms(double d, double m, double s) {
    return (d + m / 60.0 + s / 3600.0) / kDegPerRad;
}

// All four lie north of the equator, so the sign sits on the degrees alone.
constexpr CataloguePosition kCasA{hms(23, 23, 24.0), dms(58, 48, 54)};
constexpr CataloguePosition kCygA{hms(19, 59, 28.36), dms(40, 44, 2.1)};
constexpr CataloguePosition kTauA{hms(5, 34, 31.94), dms(22, 0, 52.2)};
constexpr CataloguePosition kVirA{hms(12, 30, 49.42), dms(12, 23, 28.0)};

// A two-part Julian date with the whole days since the Unix epoch in the first part, so the
// fraction keeps its full precision.
void toJulian(double unixSeconds, double& jd1, double& jd2) {
    const double days = std::floor(unixSeconds / ERFA_DAYSEC);
    jd1 = kUnixEpochJd + days;
    jd2 = (unixSeconds - days * ERFA_DAYSEC) / ERFA_DAYSEC;
}

// Everything that does not depend on the body: the earth's place and velocity (with the
// station's own), precession-nutation IAU 2006/2000A, the earth's rotation and the station on
// the WGS84 ellipsoid. No polar motion; refraction constants zero, so elevations stay geometric.
// TT stands in for TDB (they differ by under 2 ms).
eraASTROM astrometryFor(const Station& station, double ut1, double ut2, double tt1, double tt2) {
    double earthHelio[2][3];
    double earthBary[2][3];
    eraEpv00(tt1, tt2, earthHelio, earthBary);  // status 1 past 2100 only warns

    double npb[3][3];
    eraPnm06a(tt1, tt2, npb);
    double x = 0;
    double y = 0;
    eraBpn2xy(npb, &x, &y);
    const double s = eraS06(tt1, tt2, x, y);
    const double theta = eraEra00(ut1, ut2);
    const double sp = eraSp00(tt1, tt2);

    eraASTROM astrom{};
    eraApco(tt1, tt2, earthBary, earthHelio[0], x, y, s, theta, station.longitude / kDegPerRad,
            station.latitude / kDegPerRad, station.height, 0.0, 0.0, sp, 0.0, 0.0, &astrom);
    return astrom;
}

// The sun's apparent place (CIRS) seen from the station: the direction to the sun from the
// station itself (which carries the diurnal parallax), then aberration. The sun's own light
// bends nothing on its way to us, and its barycentric drift during the 8 minutes of light time
// moves it by under 0.01 arcseconds.
void sunCirs(eraASTROM& astrom, double& ri, double& di) {
    double towardsSun[3];
    eraSxp(-1.0, astrom.eh, towardsSun);
    double aberrated[3];
    eraAb(towardsSun, astrom.v, astrom.em, astrom.bm1, aberrated);
    double cirs[3];
    eraRxp(astrom.bpn, aberrated, cirs);
    eraC2s(cirs, &ri, &di);
}

// A radio source's apparent place (CIRS): light deflection by the sun, aberration and
// precession-nutation from J2000. No proper motion or parallax to speak of.
void catalogueCirs(const CataloguePosition& c, eraASTROM& astrom, double& ri, double& di) {
    eraAtciq(c.ra, c.dec, 0.0, 0.0, 0.0, 0.0, &astrom, &ri, &di);
}

const CataloguePosition& cataloguePosition(Body body) {
    switch (body) {
        case Body::casA:
            return kCasA;
        case Body::cygA:
            return kCygA;
        case Body::tauA:
            return kTauA;
        case Body::virA:
            return kVirA;
        case Body::moon:
        case Body::sun:
            break;
    }
    throw std::logic_error("bodyFromStation: not a catalogued radio source");
}

HorizonPosition observe(Body body, const Station& station, double ut1, double ut2, double tt1,
                        double tt2) {
    eraASTROM astrom = astrometryFor(station, ut1, ut2, tt1, tt2);
    double ri = 0;
    double di = 0;
    if (body == Body::sun) {
        sunCirs(astrom, ri, di);
    } else {
        catalogueCirs(cataloguePosition(body), astrom, ri, di);
    }
    double az = 0;
    double zd = 0;
    double ha = 0;
    double dec = 0;
    double ra = 0;
    eraAtioq(ri, di, &astrom, &az, &zd, &ha, &dec, &ra);

    HorizonPosition p;
    p.azimuth = eraAnp(az) * kDegPerRad;
    if (p.azimuth >= 360.0) {  // a tiny negative angle wraps to 2 pi after rounding
        p.azimuth -= 360.0;
    }
    p.elevation = 90.0 - zd * kDegPerRad;
    return p;
}

}  // namespace

HorizonPosition bodyFromStation(Body body, const Station& station, double unixSeconds) {
    if (body == Body::moon) {
        return moonFromStation(station, unixSeconds);
    }
    // TT from the leap seconds and UT1 taken as UTC, as for the moon.
    double utc1 = 0;
    double utc2 = 0;
    toJulian(unixSeconds, utc1, utc2);
    double tai1 = 0;
    double tai2 = 0;
    double tt1 = 0;
    double tt2 = 0;
    if (eraUtctai(utc1, utc2, &tai1, &tai2) < 0 || eraTaitt(tai1, tai2, &tt1, &tt2) != 0) {
        return bodyFromStation(body, station, unixSeconds, 69.184);
    }
    return observe(body, station, utc1, utc2, tt1, tt2);
}

HorizonPosition bodyFromStation(Body body, const Station& station, double ut1UnixSeconds,
                                double ttMinusUt1Seconds) {
    if (body == Body::moon) {
        return moonFromStation(station, ut1UnixSeconds, ttMinusUt1Seconds);
    }
    double ut1 = 0;
    double ut2 = 0;
    toJulian(ut1UnixSeconds, ut1, ut2);
    return observe(body, station, ut1, ut2, ut1, ut2 + ttMinusUt1Seconds / ERFA_DAYSEC);
}

}  // namespace beamlink
