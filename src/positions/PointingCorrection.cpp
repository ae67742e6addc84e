// SPDX-License-Identifier: MIT
#include "PointingCorrection.h"

#include <algorithm>

#include "RotatorProtocol.h"

namespace beamlink {

CorrectedPosition correctPosition(const PointingCorrection& c, AzEl source) {
    CorrectedPosition out{source};
    // The early return also skips folding, so an uncorrected azimuth stays as the source gave it.
    if (c.none()) {
        return out;
    }
    AzEl& p = out.position;
    // The offset is added first, then the azimuth is folded: 355 + 10 gives 5. Elevation is never
    // folded.
    p.azimuth = foldAzimuth(p.azimuth + c.azimuthOffset);
    p.elevation += c.elevationOffset;
    if (c.azimuthLimits) {
        // Limits apply to the folded azimuth. The held flag is set only when the clamp changed the
        // value.
        const long double held = std::clamp(p.azimuth, c.azimuthLimits->min, c.azimuthLimits->max);
        out.azimuthHeld = held != p.azimuth;
        p.azimuth = held;
    }
    if (c.elevationLimits) {
        const long double held =
            std::clamp(p.elevation, c.elevationLimits->min, c.elevationLimits->max);
        out.elevationHeld = held != p.elevation;
        p.elevation = held;
    }
    return out;
}

AzEl uncorrectReport(const PointingCorrection& c, AzEl report) {
    // With no offsets the report passes through unfolded. Limits are never undone.
    if (c.azimuthOffset == 0 && c.elevationOffset == 0) {
        return report;
    }
    // For example, a report of 5 with an offset of 10 gives 355.
    return AzEl{foldAzimuth(report.azimuth - c.azimuthOffset),
                report.elevation - c.elevationOffset};
}

}  // namespace beamlink
