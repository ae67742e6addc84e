// SPDX-License-Identifier: MIT
// The moon for a station against PyEphem (its own lunar theory, an independent reference), over
// a table made once by make_moon_table.py: 1990-2100, both hemispheres, high latitudes, either
// side of the date line, 0 m and 3000 m, the moon above and below the horizon.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "MoonPosition.h"
#include "PyEphemTable.h"

namespace beamlink {
namespace {

struct Row {
    double unixUtc;
    Station station;
    double ttMinusUt;  // PyEphem's own delta-T
    double az;
    double el;
};

std::vector<Row> loadTable() {
    std::vector<Row> rows;
    test::readPyEphemTable(MOON_TABLE, [&](std::istringstream& fields) {
        Row r{};
        fields >> r.unixUtc >> r.station.latitude >> r.station.longitude >> r.station.height >>
            r.ttMinusUt >> r.az >> r.el;
        if (fields) {
            rows.push_back(r);
        }
    });
    return rows;
}

using test::azimuthDifference;

constexpr double kWorstDeg = 0.01;  // the records resolve 0.01 degrees
constexpr double kRmsDeg = 0.003;
constexpr double kYear2017 = 1483228800;  // the leap-second table is known up to here

TEST(MoonPosition, TableCoversTheCasesItIsMeantTo) {
    const auto rows = loadTable();
    ASSERT_GE(rows.size(), 200u);
    auto any = [&](auto pred) { return std::any_of(rows.begin(), rows.end(), pred); };
    EXPECT_TRUE(any([](const Row& r) { return r.unixUtc < 662688000 + 86400 * 365; }));  // 1990
    EXPECT_TRUE(any([](const Row& r) { return r.unixUtc > 4070908800.0; }));             // 2099
    EXPECT_TRUE(any([](const Row& r) { return r.station.latitude < -60; }));
    EXPECT_TRUE(any([](const Row& r) { return r.station.latitude > 60; }));
    EXPECT_TRUE(any([](const Row& r) { return r.station.longitude > 179.5; }));
    EXPECT_TRUE(any([](const Row& r) { return r.station.longitude < -179.5; }));
    EXPECT_TRUE(any([](const Row& r) { return r.station.height == 0; }));
    EXPECT_TRUE(any([](const Row& r) { return r.station.height == 3000; }));
    EXPECT_TRUE(any([](const Row& r) { return r.el < -10; }));
    EXPECT_TRUE(any([](const Row& r) { return r.el > 10; }));
}

// Both computations use the same TT-UT, so this measures the lunar theory, the earth's
// orientation and the topocentric reduction.
TEST(MoonPosition, AgreesWithPyEphemWithinARecordStep) {
    const auto rows = loadTable();
    ASSERT_FALSE(rows.empty());
    double worstAz = 0;
    double worstEl = 0;
    double sumAz = 0;
    double sumEl = 0;
    for (const Row& r : rows) {
        const HorizonPosition p = moonFromStation(r.station, r.unixUtc, r.ttMinusUt);
        ASSERT_GE(p.azimuth, 0.0);
        ASSERT_LT(p.azimuth, 360.0);
        const double dAz = azimuthDifference(p.azimuth, r.az);
        const double dEl = std::fabs(p.elevation - r.el);
        EXPECT_LT(dAz, kWorstDeg) << "at " << r.unixUtc << " lat " << r.station.latitude;
        EXPECT_LT(dEl, kWorstDeg) << "at " << r.unixUtc << " lat " << r.station.latitude;
        worstAz = std::max(worstAz, dAz);
        worstEl = std::max(worstEl, dEl);
        sumAz += dAz * dAz;
        sumEl += dEl * dEl;
    }
    const double rmsAz = std::sqrt(sumAz / static_cast<double>(rows.size()));
    const double rmsEl = std::sqrt(sumEl / static_cast<double>(rows.size()));
    EXPECT_LT(rmsAz, kRmsDeg);
    EXPECT_LT(rmsEl, kRmsDeg);
    RecordProperty("worst_az_deg", std::to_string(worstAz));
    RecordProperty("worst_el_deg", std::to_string(worstEl));
    RecordProperty("rms_az_deg", std::to_string(rmsAz));
    RecordProperty("rms_el_deg", std::to_string(rmsEl));
    std::printf("against PyEphem, %zu rows: worst az %.5f el %.5f, rms az %.5f el %.5f deg\n",
                rows.size(), worstAz, worstEl, rmsAz, rmsEl);
}

// The program's own path: TT from the system clock's UTC through ERFA's leap seconds, UT1
// taken as UTC. Where the leap seconds are history, PyEphem's delta-T matches within a second.
TEST(MoonPosition, FromTheClockAgreesWhereLeapSecondsAreKnown) {
    std::size_t checked = 0;
    for (const Row& r : loadTable()) {
        if (r.unixUtc >= kYear2017) {
            continue;
        }
        const HorizonPosition p = moonFromStation(r.station, r.unixUtc);
        EXPECT_LT(azimuthDifference(p.azimuth, r.az), kWorstDeg) << "at " << r.unixUtc;
        EXPECT_LT(std::fabs(p.elevation - r.el), kWorstDeg) << "at " << r.unixUtc;
        ++checked;
    }
    EXPECT_GE(checked, 50u);
}

// UT1 = UTC: the 0.9 s that UT1-UTC may reach moves the moon by under 0.004 degrees on the sky.
TEST(MoonPosition, TakingUt1AsUtcCostsLessThanARecordStepOnTheSky) {
    double worstSky = 0;
    for (const Row& r : loadTable()) {
        const HorizonPosition a = moonFromStation(r.station, r.unixUtc, r.ttMinusUt);
        const HorizonPosition b = moonFromStation(r.station, r.unixUtc + 0.9, r.ttMinusUt - 0.9);
        const double dAz =
            azimuthDifference(a.azimuth, b.azimuth) * std::cos(a.elevation * M_PI / 180);
        const double dEl = std::fabs(a.elevation - b.elevation);
        worstSky = std::max(worstSky, std::hypot(dAz, dEl));
        EXPECT_LT(dEl, 0.004);
    }
    EXPECT_LT(worstSky, 0.004);
    std::printf("UT1-UTC = 0.9 s moves the moon by at most %.5f deg on the sky\n", worstSky);
}

TEST(MoonPosition, TheMoonMovesBetweenCycles) {
    const Station station{52.2, 5.1, 0};
    const double t = 1781000000;  // 2026-06-09
    const HorizonPosition a = moonFromStation(station, t);
    const HorizonPosition b = moonFromStation(station, t + 1);
    const HorizonPosition c = moonFromStation(station, t + 60);
    EXPECT_NE(a.azimuth, b.azimuth);
    // About 15 degrees an hour across the sky: a minute moves it a quarter degree or so.
    EXPECT_GT(std::hypot(azimuthDifference(a.azimuth, c.azimuth), a.elevation - c.elevation), 0.05);
    EXPECT_LT(std::hypot(azimuthDifference(a.azimuth, c.azimuth), a.elevation - c.elevation), 1.0);
}

}  // namespace
}  // namespace beamlink
