// SPDX-License-Identifier: MIT
#include "TrackerSettings.h"

#include <charconv>

namespace beamlink {

namespace {

constexpr double kMaxMoveRate = 90;

// Splits at the first comma and reads each side with optionNumber, so "180,45" gives (180, 45);
// text without a comma, or with either side not a number, gives nothing.
std::optional<std::pair<double, double>> pair(std::string_view text) {
    const std::size_t comma = text.find(',');
    if (comma == std::string_view::npos) {
        return std::nullopt;
    }
    const auto a = optionNumber(text.substr(0, comma));
    const auto b = optionNumber(text.substr(comma + 1));
    if (!a || !b) {
        return std::nullopt;
    }
    return std::make_pair(*a, *b);
}

// Both ends are inclusive. A NaN compares false both ways, so it is never within.
bool within(double value, double min, double max) {
    return value >= min && value <= max;
}

// Both ends must lie in [min, max] and MIN must be strictly below MAX. So "10,10" is refused, and
// so is "350,10": a range that wraps through north is not taken.
std::optional<AngleRange> limits(std::string_view text, double min, double max) {
    const auto p = pair(text);
    if (!p || !within(p->first, min, max) || !within(p->second, min, max) ||
        !(p->first < p->second)) {
        return std::nullopt;
    }
    return AngleRange{p->first, p->second};
}

// Writes the pair as "A,B", the form pair() reads back.
std::string twoNumbers(long double a, long double b) {
    std::string text = optionNumberText(static_cast<double>(a));
    text.append(",").append(optionNumberText(static_cast<double>(b)));
    return text;
}

// The position of each word is its AzelBody value (moon 0, sun 1, source 2). setTrackerValue casts
// the index to the enum and trackerValueText casts back, so this order must match the enum's.
constexpr std::string_view kBodies[] = {"moon", "sun", "source"};

}  // namespace

// The optional AzEl and AngleRange values are compared field by field. Two unset values are equal;
// one set and one unset are not.
bool TrackerSettings::operator==(const TrackerSettings& o) const {
    const auto sameAzEl = [](const std::optional<AzEl>& a, const std::optional<AzEl>& b) {
        return a.has_value() == b.has_value() &&
               (!a || (a->azimuth == b->azimuth && a->elevation == b->elevation));
    };
    const auto sameRange = [](const std::optional<AngleRange>& a,
                              const std::optional<AngleRange>& b) {
        return a.has_value() == b.has_value() && (!a || (a->min == b->min && a->max == b->max));
    };
    return sameAzEl(park, o.park) && moveRate == o.moveRate && azimuthOffset == o.azimuthOffset &&
           elevationOffset == o.elevationOffset && sameRange(azimuthLimits, o.azimuthLimits) &&
           sameRange(elevationLimits, o.elevationLimits) && azel == o.azel &&
           azelBody == o.azelBody;
}

// These are the eight options setTrackerValue and trackerValueText handle; any other name gets
// "unknown setting" or nothing from them.
bool isTrackerOption(OptionName name) {
    switch (name) {
        case OptionName::park:
        case OptionName::moveRate:
        case OptionName::azimuthOffset:
        case OptionName::elevationOffset:
        case OptionName::azimuthLimits:
        case OptionName::elevationLimits:
        case OptionName::azel:
        case OptionName::azelBody:
            return true;
        default:
            return false;
    }
}

// Returns an empty string when the value was taken, or else the reason. On a refusal the field in
// `s` keeps its old value.
std::string setTrackerValue(OptionName name, std::string_view value, TrackerSettings& s) {
    switch (name) {
        case OptionName::park: {
            const auto p = pair(value);
            // Azimuth may be 0..360 and elevation -90..90, both inclusive, so "360,-90" is
            // accepted.
            if (!p || !within(p->first, 0, 360) || !within(p->second, -90, 90)) {
                return "expected AZ,EL in degrees (0..360, -90..90)";
            }
            s.park = AzEl{p->first, p->second};
            return {};
        }
        case OptionName::moveRate: {
            const auto rate = optionNumber(value);
            // The negated comparison also refuses NaN, as well as 0 and negatives. "90" is
            // accepted and "90.5" refused.
            if (!rate || !(*rate > 0) || *rate > kMaxMoveRate) {
                return "expected degrees a second, more than 0 and at most 90";
            }
            s.moveRate = rate;
            return {};
        }
        case OptionName::azimuthOffset:
        case OptionName::elevationOffset: {
            // Azimuth offsets may reach ±180 and elevation offsets ±90, and the same check serves
            // both names.
            const double bound = name == OptionName::azimuthOffset ? 180 : 90;
            const auto offset = optionNumber(value);
            if (!offset || !within(*offset, -bound, bound)) {
                return name == OptionName::azimuthOffset ? "expected degrees, -180..180"
                                                         : "expected degrees, -90..90";
            }
            (name == OptionName::azimuthOffset ? s.azimuthOffset : s.elevationOffset) = offset;
            return {};
        }
        case OptionName::azimuthLimits: {
            const auto range = limits(value, 0, 360);
            if (!range) {
                return "expected MIN,MAX in degrees, 0 <= MIN < MAX <= 360";
            }
            s.azimuthLimits = range;
            return {};
        }
        case OptionName::elevationLimits: {
            const auto range = limits(value, -90, 90);
            if (!range) {
                return "expected MIN,MAX in degrees, -90 <= MIN < MAX <= 90";
            }
            s.elevationLimits = range;
            return {};
        }
        case OptionName::azel:
            // Any non-empty text without a NUL byte is taken as the file name. Whether the file
            // exists is not checked here.
            if (value.empty() || value.find('\0') != std::string_view::npos) {
                return "needs a file name";
            }
            s.azel = std::string(value);
            return {};
        case OptionName::azelBody:
            // The match is exact and case-sensitive, so "Moon" is refused.
            for (std::size_t i = 0; i < std::size(kBodies); ++i) {
                if (value == kBodies[i]) {
                    s.azelBody = static_cast<AzelBody>(i);
                    return {};
                }
            }
            return "expected moon, sun or source";
        default:
            return "unknown setting";
    }
}

// Gives the text setTrackerValue reads back for the setting, or nothing when it is unset.
std::optional<std::string> trackerValueText(OptionName name, const TrackerSettings& s) {
    switch (name) {
        case OptionName::park:
            return s.park ? std::optional(twoNumbers(s.park->azimuth, s.park->elevation))
                          : std::nullopt;
        case OptionName::moveRate:
            return s.moveRate ? std::optional(optionNumberText(*s.moveRate)) : std::nullopt;
        case OptionName::azimuthOffset:
            return s.azimuthOffset ? std::optional(optionNumberText(*s.azimuthOffset))
                                   : std::nullopt;
        case OptionName::elevationOffset:
            return s.elevationOffset ? std::optional(optionNumberText(*s.elevationOffset))
                                     : std::nullopt;
        case OptionName::azimuthLimits:
            return s.azimuthLimits
                       ? std::optional(twoNumbers(s.azimuthLimits->min, s.azimuthLimits->max))
                       : std::nullopt;
        case OptionName::elevationLimits:
            return s.elevationLimits
                       ? std::optional(twoNumbers(s.elevationLimits->min, s.elevationLimits->max))
                       : std::nullopt;
        case OptionName::azel:
            return s.azel;
        case OptionName::azelBody:
            return s.azelBody ? std::optional(std::string(kBodies[static_cast<int>(*s.azelBody)]))
                              : std::nullopt;
        default:
            return std::nullopt;
    }
}

// Unset offsets become 0, while unset limits stay unset in the correction.
PointingCorrection pointingCorrection(const TrackerSettings& s) {
    PointingCorrection c;
    c.azimuthOffset = s.azimuthOffset.value_or(0);
    c.elevationOffset = s.elevationOffset.value_or(0);
    c.azimuthLimits = s.azimuthLimits;
    c.elevationLimits = s.elevationLimits;
    return c;
}

}  // namespace beamlink
