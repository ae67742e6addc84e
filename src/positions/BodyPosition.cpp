// SPDX-License-Identifier: MIT
#include "BodyPosition.h"

#include "EarthTimes.h"

#include <erfa.h>
#include <erfam.h>

#include <cmath>
#include <stdexcept>

namespace beamlink {

namespace {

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

// Everything that does not depend on the body: the earth's place and velocity (with the
// station's own), precession-nutation IAU 2006/2000A, the earth's rotation and the station on
// the WGS84 ellipsoid. No polar motion; refraction constants zero, so elevations stay geometric.
// TT stands in for TDB (they differ by under 2 ms).
eraASTROM astrometryFor(const Station& station, const EarthTimes& times) {
    const double tt1 = times.tt.whole;
    const double tt2 = times.tt.fraction;
    double earthHelio[2][3];
    double earthBary[2][3];
    eraEpv00(tt1, tt2, earthHelio, earthBary);  // status 1 past 2100 only warns

    double npb[3][3];
    eraPnm06a(tt1, tt2, npb);
    double x = 0;
    double y = 0;
    eraBpn2xy(npb, &x, &y);
    const double s = eraS06(tt1, tt2, x, y);
    const double theta = eraEra00(times.ut1.whole, times.ut1.fraction);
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

HorizonPosition observe(Body body, const Station& station, const EarthTimes& times) {
    eraASTROM astrom = astrometryFor(station, times);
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
    return observe(body, station, timesFromUtc(unixSeconds));
}

HorizonPosition bodyFromStation(Body body, const Station& station, double ut1UnixSeconds,
                                double ttMinusUt1Seconds) {
    if (body == Body::moon) {
        return moonFromStation(station, ut1UnixSeconds, ttMinusUt1Seconds);
    }
    return observe(body, station, timesFromUt1(ut1UnixSeconds, ttMinusUt1Seconds));
}

}  // namespace beamlink
