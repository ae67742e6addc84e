// SPDX-License-Identifier: MIT
// The corrections in their fixed order: offset, the azimuth into the record's range, limits.
#include <gtest/gtest.h>

#include "PointingCorrection.h"

namespace beamlink {
namespace {

TEST(PointingCorrection, OffsetThenFoldThenLimits) {
    PointingCorrection offsets;
    offsets.azimuthOffset = 2.5L;
    offsets.elevationOffset = -1;
    PointingCorrection limited = offsets;
    limited.azimuthLimits = AngleRange{10, 350};
    limited.elevationLimits = AngleRange{0, 80};
    struct Case {
        const char* name;
        const PointingCorrection& c;
        AzEl in;
        AzEl out;
        bool azHeld, elHeld;
    };
    const Case cases[] = {
        {"offsets added", offsets, {100, 10}, {102.5L, 9}, false, false},
        {"azimuth folded after the offset", offsets, {359, 10}, {1.5L, 9}, false, false},
        {"negative elevation kept without limits",
         offsets,
         {100, 0.5L},
         {102.5L, -0.5L},
         false,
         false},
        // 359 + 2.5 folds to 1.5 first, then the limit holds it at 10 (not at 350).
        {"limit after the fold", limited, {359, 10}, {10, 9}, true, false},
        {"below the horizon held at 0", limited, {200, -20}, {202.5L, 0}, false, true},
        {"both held", limited, {349, 85}, {350, 80}, true, true},
        {"inside the limits untouched", limited, {100, 40}, {102.5L, 39}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CorrectedPosition got = correctPosition(c.c, c.in);
        EXPECT_EQ(got.position.azimuth, c.out.azimuth);
        EXPECT_EQ(got.position.elevation, c.out.elevation);
        EXPECT_EQ(got.azimuthHeld, c.azHeld);
        EXPECT_EQ(got.elevationHeld, c.elHeld);
    }
}

// Without a correction nothing is touched, not even an azimuth outside 0..360 (a source's own).
TEST(PointingCorrection, NoneLeavesThePositionExactly) {
    const CorrectedPosition got = correctPosition({}, {700, -3});
    EXPECT_EQ(got.position.azimuth, 700);
    EXPECT_EQ(got.position.elevation, -3);
    EXPECT_EQ(uncorrectReport({}, {400, 1}).azimuth, 400);
}

TEST(PointingCorrection, ReportsLoseTheOffset) {
    PointingCorrection c;
    c.azimuthOffset = 2.5L;
    c.elevationOffset = -1;
    const AzEl back = uncorrectReport(c, {1, 9});
    EXPECT_EQ(back.azimuth, 358.5L);
    EXPECT_EQ(back.elevation, 10);
}

}  // namespace
}  // namespace beamlink
