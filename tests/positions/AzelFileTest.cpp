// SPDX-License-Identifier: MIT
// WSJT-X's azel.dat, from fixtures byte for byte as it writes them: the body's line, the zero
// padding (also in front of a minus sign), and files caught half-written.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "AzelFile.h"

namespace beamlink {
namespace {

// Reads in binary so that CRLF line endings reach the parser unchanged. A file that cannot be read
// fails the check but still returns whatever text was read.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(AZEL_DATA) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_TRUE(in.good() || in.eof()) << name;
    return text.str();
}

TEST(AzelFile, EachBodysLineAsWsjtxWritesIt) {
    struct Case {
        const char* file;
        AzelLine line;
        bool ok;
        long double az;
        long double el;
    };
    // half_moon.dat breaks inside the moon line. half_sun.dat keeps a whole moon line but loses
    // the sun and source lines, so a truncated line costs only itself.
    const Case cases[] = {
        {"wsjtx.dat", AzelLine::moon, true, 123.4L, 45.6L},
        {"wsjtx.dat", AzelLine::sun, true, 234.5L, 12.3L},
        {"wsjtx.dat", AzelLine::source, true, 83.6L, -5.3L},  // "0-5.3"
        {"edges.dat", AzelLine::moon, true, 359.9L, -12.3L},
        {"edges.dat", AzelLine::sun, true, 0, 90},
        {"crlf.dat", AzelLine::source, true, 83.7L, -5.2L},
        // Cut short while WSJT-X rewrites it: the line is not taken.
        {"half_moon.dat", AzelLine::moon, false, 0, 0},
        {"half_sun.dat", AzelLine::moon, true, 123.5L, 45.7L},
        {"half_sun.dat", AzelLine::sun, false, 0, 0},
        {"half_sun.dat", AzelLine::source, false, 0, 0},
        {"garbled.dat", AzelLine::moon, false, 0, 0},
        {"empty.dat", AzelLine::moon, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " line " + std::to_string(static_cast<int>(c.line)));
        const AzelRead read = readAzelText(fixture(c.file), c.line);
        EXPECT_EQ(read.status == AzelRead::Status::ok, c.ok);
        if (c.ok) {
            // The values carry one decimal, so 1e-12 tolerates only the rounding of the long
            // double result.
            EXPECT_NEAR(static_cast<double>(read.position.azimuth), static_cast<double>(c.az),
                        1e-12);
            EXPECT_NEAR(static_cast<double>(read.position.elevation), static_cast<double>(c.el),
                        1e-12);
        }
    }
}

TEST(AzelFile, ValuesOutsideTheSkyAreNotTaken) {
    // Rejected inputs: azimuth above 360 or negative, elevation above 90 or below -90 (the padded
    // "0-90.5"), an hour without two digits, exponent notation, an extra field, and nan.
    for (const char* text : {"09:00:00,360.1,010.0,Moon\n", "09:00:00,-01.0,010.0,Moon\n",
                             "09:00:00,100.0,090.1,Moon\n", "09:00:00,100.0,0-90.5,Moon\n",
                             "9:00:00,100.0,010.0,Moon\n", "09:00:00,1e2,010.0,Moon\n",
                             "09:00:00,100.0,010.0,Moon,extra\n", "09:00:00,100.0,nan,Moon\n"}) {
        EXPECT_NE(readAzelText(text, AzelLine::moon).status, AzelRead::Status::ok) << text;
    }
}

}  // namespace
}  // namespace beamlink
