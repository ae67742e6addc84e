// SPDX-License-Identifier: MIT
#pragma once
// Pointing corrections for a miscalibrated antenna, applied to the position of every source
// (never to the fixed position): the source's position, the offset added, the azimuth brought
// into the record's range, then the limits. Reports go the other way: the offset subtracted, as
// rotctld's -o/-O do. No Qt.

#include <optional>

#include "PositionSource.h"

namespace beamlink {

struct AngleRange {
    long double min = 0;
    long double max = 0;
};

struct PointingCorrection {
    long double azimuthOffset = 0;
    long double elevationOffset = 0;
    std::optional<AngleRange> azimuthLimits;
    std::optional<AngleRange> elevationLimits;

    bool none() const {
        return azimuthOffset == 0 && elevationOffset == 0 && !azimuthLimits && !elevationLimits;
    }
};

struct CorrectedPosition {
    AzEl position;
    bool azimuthHeld = false;    // held at an azimuth limit
    bool elevationHeld = false;  // held at an elevation limit
};

// Without any correction the position stays exactly as the source gave it.
CorrectedPosition correctPosition(const PointingCorrection& correction, AzEl source);

// A report of the antenna as the tracking program sees it: the offsets taken off, the azimuth in
// 0 <= az < 360.
AzEl uncorrectReport(const PointingCorrection& correction, AzEl report);

}  // namespace beamlink
