// SPDX-License-Identifier: MIT
#include "Maidenhead.h"

#include <array>
#include <cstdio>

namespace beamlink {

namespace {

// The index of a letter in 'A'..'A'+count-1, either case, or -1.
int letterIndex(char c, int count) {
    // Folds lower case onto upper case, so 'r' and 'R' both give 17 in a field.
    if (c >= 'a' && c <= 'z') {
        c = static_cast<char>(c - 'a' + 'A');
    }
    const int i = c - 'A';
    // Anything past the count, or below 'A', gives -1. For example, 'S' in a field is 18 against a
    // count of 18.
    return i >= 0 && i < count ? i : -1;
}

int digitIndex(char c) {
    return c >= '0' && c <= '9' ? c - '0' : -1;
}

// What each place of a locator takes, in pairs: field, square, subsquare, extended square.
struct Place {
    bool letter;
    int count;
    const char* allowed;
};
// Indexed by i / 2: characters 1-2 are checked as a field, 3-4 as a square, 5-6 as a subsquare and
// 7-8 as an extended square.
constexpr std::array<Place, 4> kPairs = {{{true, 18, "a letter A to R"},
                                          {false, 10, "a digit 0 to 9"},
                                          {true, 24, "a letter A to X"},
                                          {false, 10, "a digit 0 to 9"}}};

// Printable ASCII is quoted, and any other byte, such as part of a UTF-8 sequence, is shown in
// hex, so the message stays one readable line.
std::string shown(char c) {
    const auto b = static_cast<unsigned char>(c);
    char text[16];
    if (b >= 0x20 && b < 0x7f) {
        std::snprintf(text, sizeof text, "'%c'", c);
    } else {
        std::snprintf(text, sizeof text, "byte 0x%02X", b);
    }
    return text;
}

}  // namespace

std::string locatorProblem(std::string_view locator) {
    // Characters are checked before the length, and only the first eight. For example, "JX22"
    // reports "character 2 ('X') must be a letter A to R (either case)".
    for (std::size_t i = 0; i < locator.size() && i < 2 * kPairs.size(); ++i) {
        const Place& place = kPairs[i / 2];
        const int index =
            place.letter ? letterIndex(locator[i], place.count) : digitIndex(locator[i]);
        if (index < 0) {
            return "character " + std::to_string(i + 1) + " (" + shown(locator[i]) + ") must be " +
                   place.allowed + (place.letter ? " (either case)" : "");
        }
    }
    const std::size_t n = locator.size();
    // Reached only when every checked character is allowed. An empty locator ends here with "not
    // 0", as do 2, odd and over-8 lengths.
    if (n != 4 && n != 6 && n != 8) {
        return "expected 4, 6 or 8 characters, such as JO22 or JO22nb, not " + std::to_string(n);
    }
    return {};
}

std::optional<GeoPoint> locatorCentre(std::string_view locator) {
    const std::size_t n = locator.size();
    // The same length rule as locatorProblem, so the two agree on what names a square.
    if (n != 4 && n != 6 && n != 8) {
        return std::nullopt;
    }
    // Each pair narrows the square: (longitude, latitude) sizes in degrees per step.
    double lon = -180.0;
    double lat = -90.0;
    double lonSize = 20.0;
    double latSize = 10.0;
    for (std::size_t pair = 0; pair < n / 2; ++pair) {
        const char a = locator[2 * pair];
        const char b = locator[2 * pair + 1];
        int x = -1;
        int y = -1;
        if (pair == 0) {
            x = letterIndex(a, 18);
            y = letterIndex(b, 18);
        } else if (pair == 2) {
            lonSize /= 24.0;
            latSize /= 24.0;
            x = letterIndex(a, 24);
            y = letterIndex(b, 24);
        } else {
            lonSize /= 10.0;
            latSize /= 10.0;
            x = digitIndex(a);
            y = digitIndex(b);
        }
        if (x < 0 || y < 0) {
            return std::nullopt;
        }
        // Each index counts whole steps east and north from the corner reached so far.
        lon += x * lonSize;
        lat += y * latSize;
    }
    // Gives the middle of the last square. For JO22, J=9 and O=14 reach 0 E 50 N, then 2,2 reach 4
    // E 52 N, and the centre is 52.5 N 5.0 E.
    return GeoPoint{lat + latSize / 2.0, lon + lonSize / 2.0};
}

}  // namespace beamlink
