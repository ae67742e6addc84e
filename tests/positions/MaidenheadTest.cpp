// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>

#include "Maidenhead.h"

namespace beamlink {
namespace {

// Each case pairs a locator with the latitude and longitude in degrees that locatorCentre must
// return for it, the centre of the smallest square the locator names.
struct Centre {
    const char* locator;
    double lat;
    double lon;
};

// Square sizes: field 20x10 degrees, square 2x1, subsquare 5'x2.5', extended 30"x15".
constexpr double kSub = 2.0 / 24;
// One extended step in longitude; latitude steps are half as wide, which is why the latitude of
// each 8-character case divides kExt by 2.
constexpr double kExt = kSub / 10;

TEST(Maidenhead, CentresOfTheirSquares) {
    // Worked case "JO22": J is letter 9, so longitude is -180 + 9*20 = 0, and O is letter 14, so
    // latitude is -90 + 14*10 = 50. The digits add 2*2 = 4 and 2*1 = 2, giving a corner at (52, 4)
    // and a centre at (52.5, 5). "JO22nb" adds 13 subsquares east and 1 north, plus half a step
    // for the centre.
    const Centre cases[] = {
        {"JO22", 52.5, 5.0},
        {"jo22", 52.5, 5.0},
        {"AA00", -89.5, -179.0},
        {"RR99", 89.5, 179.0},
        {"JJ00", 0.5, 1.0},
        {"II99", -0.5, -1.0},
        {"JO22nb", 52.0 + 1.5 / 24, 4.0 + 13.5 * kSub},
        {"JO22NB", 52.0 + 1.5 / 24, 4.0 + 13.5 * kSub},
        {"AA00aa", -90.0 + 0.5 / 24, -180.0 + 0.5 * kSub},
        {"RR99xx", 90.0 - 0.5 / 24, 180.0 - 0.5 * kSub},
        {"JO22nb45", 52.0 + 1.0 / 24 + 5.5 * kExt / 2, 4.0 + 13 * kSub + 4.5 * kExt},
        {"AA00aa00", -90.0 + 0.5 * kExt / 2, -180.0 + 0.5 * kExt},
        {"RR99xx99", 90.0 - 0.5 * kExt / 2, 180.0 - 0.5 * kExt},
        {"FF44", -35.5, -71.0},
        {"QE37", -42.5, 147.0},  // Hobart
    };
    // ASSERT_TRUE ends the test at the first locator that fails to parse, so p-> is never
    // dereferenced when it is empty.
    for (const Centre& c : cases) {
        const auto p = locatorCentre(c.locator);
        ASSERT_TRUE(p.has_value()) << c.locator;
        EXPECT_NEAR(p->latitude, c.lat, 1e-9) << c.locator;
        EXPECT_NEAR(p->longitude, c.lon, 1e-9) << c.locator;
    }
}

// Rejected inputs: lengths other than 4, 6 or 8; a field letter past R; a subsquare letter past X;
// letters and digits swapped; whitespace; an embedded NUL; and non-ASCII bytes. "\xC3\x84O2" is 4
// bytes long, so it passes the length rule and must fail on its first byte. The literals are split
// so each escape stops where intended, and the NUL case gives an explicit length of 4 so the NUL
// is kept.
TEST(Maidenhead, RejectsWhatIsNotALocator) {
    const std::string bad[] = {
        "",
        "J",
        "JO2",
        "JO22n",
        "JO22nb4",
        "JO22nb456",
        "JO22nb45aa",
        "SA00",
        "AS00",
        "JO2A",
        "JOA2",
        "22JO",
        "JO22yb",
        "JO22ny",
        "JO22nbx5",
        "JO22 b",
        " JO22",
        "JO22\n",
        std::string("JO\0"
                    "2",
                    4),
        "\xC4"
        "O22",
        "\xC3\x84O2",
    };
    for (const std::string& locator : bad) {
        EXPECT_FALSE(locatorCentre(locator).has_value()) << '"' << locator << '"';
    }
}

// The message names the first wrong character, its place and what may stand there.
TEST(Maidenhead, TheProblemNamesTheWrongCharacter) {
    // An empty expected message marks a valid locator. Characters are counted from 1. A byte that
    // is not printable appears in hex, and a wrong length reports the count in bytes.
    const std::pair<std::string, const char*> cases[] = {
        {"JO22zz", "character 5 ('z') must be a letter A to X (either case)"},
        {"JO22nz", "character 6 ('z') must be a letter A to X (either case)"},
        {"SA00", "character 1 ('S') must be a letter A to R (either case)"},
        {"JOA2", "character 3 ('A') must be a digit 0 to 9"},
        {"JO22nbx5", "character 7 ('x') must be a digit 0 to 9"},
        {"JO22 b", "character 5 (' ') must be a letter A to X (either case)"},
        {"\xC4O22", "character 1 (byte 0xC4) must be a letter A to R (either case)"},
        {"JO2", "expected 4, 6 or 8 characters, such as JO22 or JO22nb, not 3"},
        {"JO22nb45aa", "expected 4, 6 or 8 characters, such as JO22 or JO22nb, not 10"},
        {"", "expected 4, 6 or 8 characters, such as JO22 or JO22nb, not 0"},
        {"jo22NB", ""},
        {"JO22nb45", ""},
    };
    for (const auto& [locator, problem] : cases) {
        EXPECT_EQ(locatorProblem(locator), problem) << locator;
        // Ties the two functions together: locatorCentre has a value exactly when locatorProblem
        // returns an empty message.
        EXPECT_EQ(locatorCentre(locator).has_value(), *problem == '\0') << locator;
    }
}

}  // namespace
}  // namespace beamlink
