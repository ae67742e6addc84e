// SPDX-License-Identifier: MIT
// The sun and the radio sources for a station against PyEphem (its own solar theory,
// precession, nutation and aberration: an independent reference), over a table made once by
// make_body_table.py on the moon table's stations: 1990-2100, both hemispheres, high latitudes,
// either side of the date line, 0 m and 3000 m.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "BodyPosition.h"
#include "PyEphemTable.h"

namespace beamlink {
namespace {

struct Row {
    Body body;
    double unixUtc;
    Station station;
    double ttMinusUt;  // PyEphem's own delta-T
    double az;
    double el;
};

std::vector<Row> loadTable() {
    std::vector<Row> rows;
    test::readPyEphemTable(BODY_TABLE, [&](std::istringstream& fields) {
        std::string name;
        Row r{};
        fields >> name >> r.unixUtc >> r.station.latitude >> r.station.longitude >>
            r.station.height >> r.ttMinusUt >> r.az >> r.el;
        const auto body = bodyFromName(name);
        EXPECT_TRUE(body.has_value()) << "unknown body " << name;
        if (fields && body) {
            r.body = *body;
            rows.push_back(r);
        }
    });
    return rows;
}

using test::azimuthDifference;

double rad(double deg) {
    return deg * M_PI / 180.0;
}

// The angle between two directions on the sky, degrees: what a pointing error is, and well
// defined near the zenith where azimuths are not.
double separation(double az1, double el1, double az2, double el2) {
    const double c = std::sin(rad(el1)) * std::sin(rad(el2)) +
                     std::cos(rad(el1)) * std::cos(rad(el2)) * std::cos(rad(az1 - az2));
    const double s =
        std::hypot(std::cos(rad(el2)) * std::sin(rad(az1 - az2)),
                   std::cos(rad(el1)) * std::sin(rad(el2)) -
                       std::sin(rad(el1)) * std::cos(rad(el2)) * std::cos(rad(az1 - az2)));
    return std::atan2(s, c) * 180.0 / M_PI;
}

constexpr double kWorstDeg = 0.01;  // the records resolve 0.01 degrees
constexpr double kRmsDeg = 0.003;
// Well under each reduction alone: aberration moves a body by up to 20 arcseconds, nutation by
// 17, the sun's parallax by 9; a step left out shows here even where the record would hide it.
constexpr double kModelDeg = 0.001;
constexpr double kYear2017 = 1483228800;  // the leap-second table is known up to here
constexpr Body kTabled[] = {Body::sun, Body::casA, Body::cygA, Body::tauA, Body::virA};

TEST(BodyPosition, TableCoversEachBodyAboveAndBelowTheHorizon) {
    const auto rows = loadTable();
    for (Body body : kTabled) {
        std::vector<Row> mine;
        std::copy_if(rows.begin(), rows.end(), std::back_inserter(mine),
                     [&](const Row& r) { return r.body == body; });
        SCOPED_TRACE(std::string(bodyName(body)));
        ASSERT_GE(mine.size(), 300u);
        auto any = [&](auto pred) { return std::any_of(mine.begin(), mine.end(), pred); };
        EXPECT_TRUE(any([](const Row& r) { return r.unixUtc < 662688000 + 86400 * 365; }));
        EXPECT_TRUE(any([](const Row& r) { return r.unixUtc > 4070908800.0; }));  // 2099
        EXPECT_TRUE(any([](const Row& r) { return r.station.latitude < -60; }));
        EXPECT_TRUE(any([](const Row& r) { return r.station.latitude > 60; }));
        EXPECT_TRUE(any([](const Row& r) { return r.station.longitude > 179.5; }));
        EXPECT_TRUE(any([](const Row& r) { return r.station.longitude < -179.5; }));
        EXPECT_TRUE(any([](const Row& r) { return r.station.height == 3000; }));
        EXPECT_TRUE(any([](const Row& r) { return r.el < -10; }));
        EXPECT_TRUE(any([](const Row& r) { return r.el > 45; }));
    }
}

struct Stats {
    std::size_t n = 0;
    double worstAz = 0;
    double worstEl = 0;
    double worstSky = 0;
    double sumAz = 0;
    double sumEl = 0;
    double rmsAz() const { return std::sqrt(sumAz / static_cast<double>(n)); }
    double rmsEl() const { return std::sqrt(sumEl / static_cast<double>(n)); }
};

// Both computations use the same TT-UT, so this measures the ephemeris, precession-nutation,
// aberration, the earth's orientation and the topocentric reduction. Azimuth is held to the
// same 0.01 degrees as elevation (what the record carries), wrapped across north.
TEST(BodyPosition, AgreesWithPyEphemWithinARecordStepForEachBody) {
    const auto rows = loadTable();
    ASSERT_FALSE(rows.empty());
    std::map<Body, Stats> stats;
    for (const Row& r : rows) {
        const HorizonPosition p = bodyFromStation(r.body, r.station, r.unixUtc, r.ttMinusUt);
        ASSERT_GE(p.azimuth, 0.0);
        ASSERT_LT(p.azimuth, 360.0);
        const double dAz = azimuthDifference(p.azimuth, r.az);
        const double dEl = std::fabs(p.elevation - r.el);
        const double dSky = separation(p.azimuth, p.elevation, r.az, r.el);
        EXPECT_LT(dAz, kWorstDeg) << bodyName(r.body) << " at " << r.unixUtc << " lat "
                                  << r.station.latitude << " el " << r.el;
        EXPECT_LT(dEl, kWorstDeg) << bodyName(r.body) << " at " << r.unixUtc << " lat "
                                  << r.station.latitude;
        Stats& s = stats[r.body];
        ++s.n;
        s.worstAz = std::max(s.worstAz, dAz);
        s.worstEl = std::max(s.worstEl, dEl);
        s.worstSky = std::max(s.worstSky, dSky);
        s.sumAz += dAz * dAz;
        s.sumEl += dEl * dEl;
    }
    for (Body body : kTabled) {
        const Stats& s = stats[body];
        SCOPED_TRACE(std::string(bodyName(body)));
        ASSERT_GT(s.n, 0u);
        EXPECT_LT(s.rmsAz(), kRmsDeg);
        EXPECT_LT(s.rmsEl(), kRmsDeg);
        EXPECT_LT(s.worstSky, kModelDeg);
        const std::string name(bodyName(body));
        RecordProperty(name + "_worst_az_deg", std::to_string(s.worstAz));
        RecordProperty(name + "_worst_el_deg", std::to_string(s.worstEl));
        RecordProperty(name + "_rms_az_deg", std::to_string(s.rmsAz()));
        RecordProperty(name + "_rms_el_deg", std::to_string(s.rmsEl()));
        std::printf(
            "%-5s against PyEphem, %zu rows: worst az %.5f el %.5f sky %.5f, rms az %.5f el %.5f "
            "deg\n",
            name.c_str(), s.n, s.worstAz, s.worstEl, s.worstSky, s.rmsAz(), s.rmsEl());
    }
}

// The program's own path: TT from the system clock's UTC through ERFA's leap seconds, UT1
// taken as UTC. Where the leap seconds are history, PyEphem's delta-T matches within a second.
TEST(BodyPosition, FromTheClockAgreesWhereLeapSecondsAreKnown) {
    std::map<Body, std::size_t> checked;
    for (const Row& r : loadTable()) {
        if (r.unixUtc >= kYear2017) {
            continue;
        }
        const HorizonPosition p = bodyFromStation(r.body, r.station, r.unixUtc);
        EXPECT_LT(azimuthDifference(p.azimuth, r.az), kWorstDeg)
            << bodyName(r.body) << " at " << r.unixUtc;
        EXPECT_LT(std::fabs(p.elevation - r.el), kWorstDeg)
            << bodyName(r.body) << " at " << r.unixUtc;
        ++checked[r.body];
    }
    for (Body body : kTabled) {
        EXPECT_GE(checked[body], 50u) << bodyName(body);
    }
}

// The moon goes through the same entry and gives what its own function gives.
TEST(BodyPosition, TheMoonIsTheMoonsOwnComputation) {
    const Station station{52.2, 5.1, 30};
    const double t = 1781000000;
    const HorizonPosition a = bodyFromStation(Body::moon, station, t);
    const HorizonPosition b = moonFromStation(station, t);
    EXPECT_EQ(a.azimuth, b.azimuth);
    EXPECT_EQ(a.elevation, b.elevation);
    const HorizonPosition c = bodyFromStation(Body::moon, station, t, 69.2);
    const HorizonPosition d = moonFromStation(station, t, 69.2);
    EXPECT_EQ(c.azimuth, d.azimuth);
    EXPECT_EQ(c.elevation, d.elevation);
}

// Each body is its own: a mix-up of catalogue entries would still give sensible-looking
// numbers, so the sources must land at clearly different places at one moment.
TEST(BodyPosition, EachBodyHasItsOwnPlace) {
    const Station station{52.2, 5.1, 30};
    const double t = 1781000000;
    std::vector<HorizonPosition> seen;
    for (Body body : kTabled) {
        const HorizonPosition p = bodyFromStation(body, station, t);
        for (const HorizonPosition& q : seen) {
            EXPECT_GT(separation(p.azimuth, p.elevation, q.azimuth, q.elevation), 5.0)
                << bodyName(body);
        }
        seen.push_back(p);
    }
}

// A radio source keeps its place among the stars: one sidereal day later it stands where it
// stood (to the drift of precession and aberration), while the sun has moved about a degree.
TEST(BodyPosition, RadioSourcesFollowTheStarsAndTheSunDoesNot) {
    const Station station{-33.9, 18.4, 0};
    const double t = 1781000000;
    const double siderealDay = 86164.0905;
    for (Body body : {Body::casA, Body::cygA, Body::tauA, Body::virA}) {
        const HorizonPosition a = bodyFromStation(body, station, t);
        const HorizonPosition b = bodyFromStation(body, station, t + siderealDay);
        EXPECT_LT(separation(a.azimuth, a.elevation, b.azimuth, b.elevation), 0.01)
            << bodyName(body);
    }
    const HorizonPosition a = bodyFromStation(Body::sun, station, t);
    const HorizonPosition b = bodyFromStation(Body::sun, station, t + siderealDay);
    EXPECT_GT(separation(a.azimuth, a.elevation, b.azimuth, b.elevation), 0.5);
}

}  // namespace
}  // namespace beamlink
