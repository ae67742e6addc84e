// SPDX-License-Identifier: MIT
#pragma once
// The settings for trackers and EME stations: the park position and move rate of the rotator
// port, the pointing corrections, and WSJT-X's azel.dat as a source. Each read and written by
// one parser, as the other options are. No Qt.

#include <optional>
#include <string>
#include <string_view>

#include "OptionValues.h"
#include "PointingCorrection.h"

namespace beamlink {

// The line of azel.dat that is followed.
enum class AzelBody { moon, sun, source };

struct TrackerSettings {
    std::optional<AzEl> park;                   // park=AZ,EL
    std::optional<double> moveRate;             // move-rate=, degrees a second
    std::optional<double> azimuthOffset;        // azimuth-offset=
    std::optional<double> elevationOffset;      // elevation-offset=
    std::optional<AngleRange> azimuthLimits;    // azimuth-limits=MIN,MAX
    std::optional<AngleRange> elevationLimits;  // elevation-limits=MIN,MAX
    std::optional<std::string> azel;            // --azel FILE
    std::optional<AzelBody> azelBody;           // azel-body=

    bool operator==(const TrackerSettings&) const;
};

inline constexpr double kDefaultMoveRate = 2;

// Whether the option is one of these.
bool isTrackerOption(OptionName name);
// As setOptionValue and optionValueText, for these options.
std::string setTrackerValue(OptionName name, std::string_view value, TrackerSettings& settings);
std::optional<std::string> trackerValueText(OptionName name, const TrackerSettings& settings);

// The corrections the settings give.
PointingCorrection pointingCorrection(const TrackerSettings& settings);

}  // namespace beamlink
