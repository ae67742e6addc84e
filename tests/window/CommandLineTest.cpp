// SPDX-License-Identifier: MIT
// The command line, parsed: every option's accepted forms, and the errors that stop the start.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "CommandLine.h"

namespace beamlink {
namespace {

// Taking the vector by value lets each test pass a brace list of literals.
CommandLineResult parse(std::vector<std::string> args) {
    return parseCommandLine(args);
}

// With no options, the error is empty and every optional stays unset.
TEST(CommandLine, NoOptionChangesNothing) {
    const auto r = parse({});
    EXPECT_EQ(r.error, "");
    EXPECT_FALSE(r.options.help);
    EXPECT_FALSE(r.options.version);
    EXPECT_FALSE(r.options.port);
    EXPECT_FALSE(r.options.station);
    EXPECT_FALSE(r.options.rotctld);
}

// The value is taken verbatim in either the "--port X" or the "--port=X" form, even when it looks
// like an option, as "--station" does here.
TEST(CommandLine, PortTakesAnyNameInEitherForm) {
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"--port", "ttyUSB0"}, {"--port=ttyUSB0"}}) {
        const auto r = parse(args);
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(r.options.port.value_or(""), "ttyUSB0");
    }
    EXPECT_EQ(parse({"--port", "rfc2217://127.0.0.1:7000"}).options.port.value_or(""),
              "rfc2217://127.0.0.1:7000");
    EXPECT_EQ(parse({"--port", "--station"}).options.port.value_or(""), "--station");
}

// Latitude must be within -90..90 and longitude within -180..180, with an optional height. A space
// is allowed only after a comma. Signs are fine, but hex, nan, inf, overflow, units, a 1e9 height,
// wrong separators and a fourth field are refused. Every refusal message names --station.
TEST(CommandLine, StationValues) {
    struct Case {
        const char* text;
        double lat, lon, height;
    };
    const Case good[] = {
        {"52.2,5.1", 52.2, 5.1, 0},          {"-33.9,18.4,12.5", -33.9, 18.4, 12.5},
        {"90,180,3000", 90, 180, 3000},      {"-90,-180", -90, -180, 0},
        {"+1.5,-0.25,-10", 1.5, -0.25, -10}, {"52.2, 5.1", 52.2, 5.1, 0},
        {"52.2,  5.1, 12", 52.2, 5.1, 12},
    };
    for (const Case& c : good) {
        const auto r = parse({"--station", c.text});
        ASSERT_EQ(r.error, "") << c.text;
        ASSERT_TRUE(r.options.station) << c.text;
        EXPECT_DOUBLE_EQ(r.options.station->latitude, c.lat) << c.text;
        EXPECT_DOUBLE_EQ(r.options.station->longitude, c.lon) << c.text;
        EXPECT_DOUBLE_EQ(r.options.station->height, c.height) << c.text;
    }
    const char* bad[] = {"",          "52.2",    "52.2,",  ",5.1",     "90.01,0",  "0,180.5",
                         "0,-181",    "1,2,3,4", "a,b",    "52,5.1.2", "52.2;5.1", "nan,0",
                         "inf,0",     "0,0,1e9", "0x10,0", "52 ,5",    "52,5,",    "1e999,0",
                         "52.2,5.1m", "52, ",    " 52,5",  "52,5 "};
    for (const char* text : bad) {
        const auto r = parse({"--station", text});
        EXPECT_NE(r.error.find("--station"), std::string::npos) << text << ": " << r.error;
    }
}

// For JO22: J is field 9, so longitude is -180 + 9·20 + 2·2 = 4, and the square's centre adds 1,
// giving 5.0. O is field 14, so latitude is -90 + 14·10 + 2 = 52, and the centre adds 0.5, giving
// 52.5. ZZ99 lies outside the fields, and three characters are too few.
TEST(CommandLine, LocatorIsTheCentreOfItsSquare) {
    const auto r = parse({"--locator", "JO22"});
    ASSERT_EQ(r.error, "");
    ASSERT_TRUE(r.options.station);
    EXPECT_DOUBLE_EQ(r.options.station->latitude, 52.5);
    EXPECT_DOUBLE_EQ(r.options.station->longitude, 5.0);
    EXPECT_DOUBLE_EQ(r.options.station->height, 0.0);
    EXPECT_NE(parse({"--locator", "ZZ99"}).error.find("Maidenhead"), std::string::npos);
    EXPECT_NE(parse({"--locator=JO2"}).error, "");
}

// A bare port binds 127.0.0.1. IPv6 is accepted with or without brackets, and "localhost" is
// accepted while "host" is not. The port must be plain digits within 1..65535, with no sign,
// spaces or empty part.
TEST(CommandLine, RotctldAddressAndPort) {
    struct Case {
        const char* text;
        const char* host;
        unsigned port;
    };
    const Case good[] = {
        {"4533", "127.0.0.1", 4533},
        {"0.0.0.0:4533", "0.0.0.0", 4533},
        {"192.168.1.10:1", "192.168.1.10", 1},
        {"[::1]:65535", "::1", 65535},
        {"::1:4533", "::1", 4533},
        {"localhost:4533", "localhost", 4533},
    };
    for (const Case& c : good) {
        const auto r = parse({"--rotctld", c.text});
        ASSERT_EQ(r.error, "") << c.text;
        ASSERT_TRUE(r.options.rotctld) << c.text;
        EXPECT_EQ(r.options.rotctld->host, c.host) << c.text;
        EXPECT_EQ(r.options.rotctld->port, c.port) << c.text;
    }
    const char* bad[] = {"",      "0",         "65536",       "-1",       "45a",
                         ":4533", "host:4533", "1.2.3:4533",  "1.2.3.4:", "1.2.3.4:x",
                         "4533 ", "[::1]",     "999.1.1.1:1", "+4533"};
    for (const char* text : bad) {
        EXPECT_NE(parse({"--rotctld", text}).error.find("--rotctld"), std::string::npos) << text;
    }
}

// With no --target, target stays empty. Body names match in any case but must otherwise be exact,
// so "casa", "cas_a" and a trailing space fail with the one message listing all six.
TEST(CommandLine, TargetNamesEachBodyWithAPlace) {
    EXPECT_FALSE(parse({"--locator", "JO22"}).options.target.has_value());
    const std::pair<const char*, Body> names[] = {
        {"moon", Body::moon},  {"sun", Body::sun},    {"cas-a", Body::casA},
        {"cyg-a", Body::cygA}, {"tau-a", Body::tauA}, {"vir-a", Body::virA},
    };
    for (const auto& [name, body] : names) {
        const CommandLineResult r = parse({"--station", "52,5", std::string("--target=") + name});
        EXPECT_EQ(r.error, "") << name;
        EXPECT_EQ(r.options.target, body) << name;
        // The place may come after the body.
        EXPECT_EQ(parse({"--target", name, "--locator", "JO22"}).options.target, body) << name;
    }
    // Any case, as locators take.
    const std::pair<const char*, Body> cased[] = {
        {"Sun", Body::sun}, {"SUN", Body::sun}, {"Cas-A", Body::casA}, {"MOON", Body::moon}};
    for (const auto& [name, body] : cased) {
        EXPECT_EQ(parse({"--locator", "JO22", "--target", name}).options.target, body) << name;
    }
    for (const char* bad : {"", "Sunn", "casa", "cas_a", "jupiter", "moon "}) {
        EXPECT_EQ(
            parse({"--locator", "JO22", "--target", bad}).error,
            std::string("--target '") + bad + "': expected moon, sun, cas-a, cyg-a, tau-a or vir-a")
            << bad;
    }
}

// Conflicts are reported whichever option comes first. Bare words and short options are unknown
// options, and a repeat is reported as given twice. "--port=" with an empty value has its own
// message, distinct from "--port" with no value at all.
TEST(CommandLine, ErrorsThatStopTheStart) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{"--station", "1,2", "--rotctld", "4533"},
         "--station and --rotctld both choose the position sent: give one of them"},
        {{"--rotctld", "4533", "--locator", "JO22"},
         "--locator and --rotctld both choose the position sent: give one of them"},
        {{"--station", "1,2", "--locator", "JO22"},
         "give the place once, with --station or --locator"},
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"-h"}, "unknown option '-h'"},
        {{"ttyUSB0"}, "unknown option 'ttyUSB0'"},
        {{"--help=1"}, "unknown option '--help=1'"},
        {{"--port"}, "--port needs a value"},
        {{"--port="}, "--port needs a port name"},
        {{"--port", "a", "--port", "b"}, "--port given twice"},
        {{"--rotctld", "1", "--rotctld", "2"}, "--rotctld given twice"},
        {{"--log", "a", "--log=b"}, "--log given twice"},
        {{"--log="}, "--log needs a file name"},
        {{"--target", "venus"},
         "--target 'venus': expected moon, sun, cas-a, cyg-a, tau-a or vir-a"},
        {{"--target", "sun", "--target", "moon"}, "--target given twice"},
        {{"--locator", "JO22", "--target"}, "--target needs a value"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse(c.args).error, c.message);
    }
}

// The locator string is kept as typed, case included, next to the station it fills. With
// --station, the locator stays unset.
TEST(CommandLine, TargetAndLogAndTheLocatorAsGiven) {
    const auto r = parse({"--locator=jo22NB", "--target", "cyg-a", "--log", "/tmp/x y.csv"});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.options.target, Body::cygA);
    EXPECT_EQ(r.options.log.value_or(""), "/tmp/x y.csv");
    // Kept as typed, so the Station dialog and beamlink.conf show it as the user wrote it.
    EXPECT_EQ(r.options.locator.value_or(""), "jo22NB");
    EXPECT_FALSE(parse({"--station", "1,2"}).options.locator);
}

// The result is 0 after help or version, 2 after an error, and nullopt when the program should go
// on, in which case options is filled. Help prints usage for the basename of argv[0]. The version
// line always says "beamlink". An error writes nothing to out, and on err it gives the program
// name, the message and the usage text.
TEST(CommandLine, HelpAndVersion) {
    std::ostringstream out;
    std::ostringstream err;
    CommandLineOptions options;
    const char* help[] = {"/usr/bin/beamlink", "--help"};
    EXPECT_EQ(handleCommandLine(2, help, options, out, err), 0);
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(out.str(), usageText("beamlink"));

    out.str("");
    const char* version[] = {"beamlink-demo", "--version"};
    EXPECT_EQ(handleCommandLine(2, version, options, out, err), 0);
    EXPECT_EQ(out.str(), "beamlink " BEAMLINK_VERSION "\n");

    out.str("");
    const char* bad[] = {"beamlink", "--station", "91,0"};
    EXPECT_EQ(handleCommandLine(3, bad, options, out, err), 2);
    EXPECT_EQ(out.str(), "");
    EXPECT_TRUE(err.str().starts_with("beamlink: --station '91,0': "));
    EXPECT_NE(err.str().find(usageText("beamlink")), std::string::npos);

    const char* good[] = {"beamlink", "--port", "ttyUSB1", "--locator", "JO22nb"};
    EXPECT_FALSE(handleCommandLine(5, good, options, out, err).has_value());
    EXPECT_EQ(options.port.value_or(""), "ttyUSB1");
    EXPECT_TRUE(options.station.has_value());
}

// Each option must start a line indented by two spaces and carry more than ten extra characters of
// description; end - at also counts the leading newline. The total of 25 newlines changes if an
// option is added or a description wraps.
TEST(CommandLine, UsageHasOneLinePerOption) {
    const std::string usage = usageText("beamlink");
    for (const char* option : {"--port NAME",
                               "--station LAT,LON[,HEIGHT]",
                               "--locator LOCATOR",
                               "--target BODY",
                               "--rotctld [ADDRESS:]PORT",
                               "--azel FILE",
                               "--azel-body BODY",
                               "--park AZ,EL",
                               "--move-rate DEG",
                               "--azimuth-offset DEG",
                               "--elevation-offset DEG",
                               "--azimuth-limits MIN,MAX",
                               "--elevation-limits MIN,MAX",
                               "--log FILE",
                               "--baud RATE",
                               "--data-bits N",
                               "--parity PARITY",
                               "--stop-bits N",
                               "--flow FLOW",
                               "--web [ADDRESS:]PORT",
                               "--web-token-file PATH",
                               "--web-host NAME[,NAME]",
                               "--help",
                               "--version"}) {
        const auto at = usage.find(std::string("\n  ") + option);
        ASSERT_NE(at, std::string::npos) << option;
        const auto end = usage.find('\n', at + 1);
        EXPECT_GT(end - at, std::string(option).size() + 10) << option << " has no description";
    }
    EXPECT_EQ(std::count(usage.begin(), usage.end(), '\n'), 25);
}

}  // namespace
}  // namespace beamlink
