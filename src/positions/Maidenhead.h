// SPDX-License-Identifier: MIT
#pragma once
// Maidenhead locators: the centre of the square a 4, 6 or 8 character locator names.

#include <optional>
#include <string>
#include <string_view>

namespace beamlink {

struct GeoPoint {
    double latitude = 0;   // degrees north
    double longitude = 0;  // degrees east
};

// Fields A..R (either case), squares 0..9, subsquares A..X (either case), extended squares
// 0..9. Anything else, or another length, gives no point.
std::optional<GeoPoint> locatorCentre(std::string_view locator);

// Why `locator` names no square: the first wrong character, its place and what is allowed there,
// else a wrong length; empty when locatorCentre() gives a point.
std::string locatorProblem(std::string_view locator);

}  // namespace beamlink
