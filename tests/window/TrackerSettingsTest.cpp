// SPDX-License-Identifier: MIT
// The tracker and EME settings: their values on the command line and in beamlink.conf, what they
// refuse, the written form that reads back the same, and azel.dat as a source of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "StationConfig.h"

namespace beamlink {
namespace {

// Takes the vector by value so each test can pass a braced list of arguments.
CommandLineResult parse(std::vector<std::string> args) {
    return parseCommandLine(args);
}

TEST(TrackerSettings, GoodValuesReadBackTheSameFromTheFile) {
    // Mixes the "--opt value" and "--opt=value" spellings and passes a path with a space, so both
    // forms and unquoted spaces must parse.
    const auto r =
        parse({"--park", "180,45.5", "--move-rate=3.5", "--azimuth-offset", "-2.25",
               "--elevation-offset", "0.5", "--azimuth-limits", "0,359.5",
               "--elevation-limits=-5,85", "--azel", "/tmp/a b/azel.dat", "--azel-body", "sun"});
    ASSERT_EQ(r.error, "");
    const TrackerSettings& t = r.options.tracker;
    ASSERT_TRUE(t.park && t.moveRate && t.azimuthOffset && t.elevationOffset && t.azimuthLimits &&
                t.elevationLimits && t.azel && t.azelBody);
    EXPECT_EQ(t.park->azimuth, 180);
    EXPECT_EQ(t.park->elevation, 45.5L);
    EXPECT_EQ(*t.moveRate, 3.5);
    EXPECT_EQ(*t.azimuthOffset, -2.25);
    EXPECT_EQ(t.azimuthLimits->max, 359.5L);
    EXPECT_EQ(t.elevationLimits->min, -5);
    EXPECT_EQ(*t.azelBody, AzelBody::sun);

    // Written into empty text, each set option becomes one key=value line in a fixed order, azel
    // and azel-body first, whatever order the command line used.
    const std::string text = updateConfigText("", r.options);
    EXPECT_EQ(text,
              "azel=/tmp/a b/azel.dat\nazel-body=sun\npark=180,45.5\nmove-rate=3.5\n"
              "azimuth-offset=-2.25\nelevation-offset=0.5\nazimuth-limits=0,359.5\n"
              "elevation-limits=-5,85\n");
    const ConfigFile back = parseConfigText(text, "f");
    EXPECT_TRUE(back.warnings.empty());
    // Reading the written text back gives no warnings and equal TrackerSettings, so writer and
    // reader agree on every field.
    EXPECT_TRUE(back.options.tracker == t);
}

TEST(TrackerSettings, BadValuesAreRefusedWithWhatIsExpected) {
    // Each case pairs an option and a bad value with a fragment that the error or warning must
    // contain.
    struct Case {
        const char* option;
        const char* value;
        const char* why;
    };
    // Ranges are checked as well as syntax: "361,10" and "10,91" fall outside azimuth and
    // elevation, "350,10" does not wrap past north, and "-10,100" fails though MIN is below MAX.
    const Case cases[] = {
        {"--park", "180", "expected AZ,EL"},
        {"--park", "361,10", "expected AZ,EL"},
        {"--park", "10,91", "expected AZ,EL"},
        {"--park", "10,nan", "expected AZ,EL"},
        {"--move-rate", "0", "more than 0"},
        {"--move-rate", "-1", "more than 0"},
        {"--move-rate", "91", "at most 90"},
        {"--azimuth-offset", "181", "-180..180"},
        {"--elevation-offset", "x", "-90..90"},
        {"--azimuth-limits", "10,10", "MIN < MAX"},
        {"--azimuth-limits", "350,10", "MIN < MAX"},
        {"--azimuth-limits", "-10,100", "MIN < MAX"},
        {"--elevation-limits", "0", "MIN,MAX"},
        {"--elevation-limits", "0,95", "MIN,MAX"},
        {"--azel-body", "venus", "moon, sun or source"},
    };
    // Each bad value is tried twice, on the command line and as a file line, and both must name
    // the same reason.
    for (const Case& c : cases) {
        const auto r = parse({c.option, c.value});
        EXPECT_NE(r.error.find(c.why), std::string::npos)
            << c.option << " " << c.value << ": " << r.error;
        const ConfigFile file =
            parseConfigText(std::string(c.option + 2) + "=" + c.value + "\n", "f");
        // Exactly one warning is expected, the one for the bad line itself.
        ASSERT_EQ(file.warnings.size(), 1u) << c.option;
        EXPECT_NE(file.warnings[0].find(c.why), std::string::npos) << file.warnings[0];
    }
}

// azel.dat chooses the position sent, as a place and a rotator port do.
TEST(TrackerSettings, AzelExcludesTheOtherSources) {
    // The conflict is found whichever of the two sources comes first on the command line.
    EXPECT_NE(parse({"--azel", "a", "--rotctld", "4533"}).error.find("both choose"),
              std::string::npos);
    EXPECT_NE(parse({"--locator", "JO22", "--azel", "a"}).error.find("both choose"),
              std::string::npos);
    const ConfigFile file = parseConfigText("locator=JO22\nazel=/x/azel.dat\n", "f");
    ASSERT_EQ(file.warnings.size(), 1u);
    EXPECT_EQ(file.warnings[0],
              "f:2: azel and the place on line 1 both choose the position sent; line ignored");

    const ConfigFile azel = parseConfigText("azel=/x/azel.dat\nazel-body=source\npark=1,2\n", "f");
    ASSERT_TRUE(azel.warnings.empty());
    // The command line's source replaces the file's; the file's other settings stay.
    StartSettings s = combineSettings(parse({"--rotctld", "4533"}).options, azel, false);
    EXPECT_FALSE(s.options.tracker.azel);
    EXPECT_TRUE(s.options.rotctld);
    EXPECT_TRUE(s.options.tracker.park);
    // The reverse also holds: a command line azel drops the file's rotctld.
    s = combineSettings(parse({"--azel", "/y"}).options,
                        parseConfigText("rotctld=4533\npark=1,2\n", "f"), false);
    EXPECT_FALSE(s.options.rotctld);
    EXPECT_EQ(s.options.tracker.azel.value_or(""), "/y");
    // With nothing on the command line, the file's azel and body are kept as written.
    s = combineSettings(parse({}).options, azel, false);
    EXPECT_EQ(s.options.tracker.azel.value_or(""), "/x/azel.dat");
    EXPECT_EQ(s.options.tracker.azelBody, AzelBody::source);
    // A single option on the command line overrides the same key in the file, so park 5,6 replaces
    // 1,2.
    s = combineSettings(parse({"--park", "5,6"}).options, azel, false);
    EXPECT_EQ(s.options.tracker.park->azimuth, 5);
    // The demo takes only the place and the body.
    s = combineSettings(parse({}).options, azel, true);
    EXPECT_FALSE(s.options.tracker.azel || s.options.tracker.park);
}

}  // namespace
}  // namespace beamlink
