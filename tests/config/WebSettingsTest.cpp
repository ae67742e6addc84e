// SPDX-License-Identifier: MIT
// The web port's settings: the address as the option and the key give it, the token file and
// the proxy's names, in both programs, the command line over the file per key, a reload told
// that they changed, and never written or removed by the Station dialog's save.
#include "WebSettings.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "ServiceConfig.h"
#include "StationConfig.h"

namespace beamlink {
namespace {

// One value for one web option, paired with the text webValueText gives back after setWebValue; an
// empty writtenBack means the value must be refused.
struct ValueCase {
    OptionName option;
    std::string value;
    std::string writtenBack;  // empty: refused
};

TEST(WebSettings, TakeAnAddressAndPortATokenFileAndHostNames) {
    const std::vector<ValueCase> cases = {
        {OptionName::web, "8080", "8080"},
        {OptionName::web, "127.0.0.1:8080", "8080"},
        {OptionName::web, "0.0.0.0:8080", "0.0.0.0:8080"},
        {OptionName::web, "192.168.1.20:80", "192.168.1.20:80"},
        {OptionName::web, "[::1]:8080", "[::1]:8080"},
        {OptionName::web, "0", ""},
        {OptionName::web, "65536", ""},
        {OptionName::web, "mast.local:8080", ""},
        {OptionName::web, "::1:8080", ""},
        {OptionName::web, std::string("127.0.0.1\0x:80", 14), ""},
        {OptionName::web, "", ""},
        {OptionName::webTokenFile, "/etc/beamlink/web-token", "/etc/beamlink/web-token"},
        {OptionName::webTokenFile, "", ""},
        {OptionName::webHost, "shack-view.example.org", "shack-view.example.org"},
        {OptionName::webHost, "mast,mast.lan", "mast,mast.lan"},
        {OptionName::webHost, "mast,", ""},
        {OptionName::webHost, "evil.example/x", ""},
        {OptionName::webHost, "mast lan", ""},
    };
    for (const ValueCase& c : cases) {
        // A fresh WebSettings per case means a refused value is checked against nothing set
        // before.
        WebSettings web;
        const std::string why = setWebValue(c.option, c.value, web);
        const std::string label = std::string(optionText(c.option)) + "=" + c.value;
        if (c.writtenBack.empty()) {
            EXPECT_NE(why, "") << label;
            // A refusal must leave the option unset, not partly set.
            EXPECT_FALSE(webValueText(c.option, web)) << label;
        } else {
            EXPECT_EQ(why, "") << label;
            EXPECT_EQ(webValueText(c.option, web), c.writtenBack) << label;
        }
    }
}

TEST(WebSettings, OnTheCommandLineOfBothProgramsAndInTheUsage) {
    // Unlike --config and --mode, the web options are accepted the same way by both programs.
    for (const Program program : {Program::window, Program::service}) {
        const CommandLineResult good = parseCommandLine(
            {"--web", "0.0.0.0:8080", "--web-token-file=/run/token", "--web-host", "mast"},
            program);
        ASSERT_EQ(good.error, "");
        ASSERT_TRUE(good.options.web.endpoint);
        EXPECT_EQ(good.options.web.endpoint->text(), "0.0.0.0:8080");
        EXPECT_FALSE(good.options.web.endpoint->loopback());
        EXPECT_EQ(good.options.web.tokenFile, "/run/token");
        EXPECT_EQ(good.options.web.hostNames, std::vector<std::string>{"mast"});
        // A repeat is refused even across the two spellings, as with the service's own options.
        EXPECT_EQ(parseCommandLine({"--web", "8080", "--web=8081"}, program).error,
                  "--web given twice");
        // A host name as the address is refused, with the option and value quoted at the start of
        // the message.
        EXPECT_TRUE(parseCommandLine({"--web", "mast:8080"}, program)
                        .error.starts_with("--web 'mast:8080': "));
        const std::string usage = usageText("x", program);
        for (const char* line : {"\n  --web [ADDRESS:]PORT ", "\n  --web-token-file PATH ",
                                 "\n  --web-host NAME[,NAME] "}) {
            EXPECT_NE(usage.find(line), std::string::npos) << line;
        }
    }
}

TEST(WebSettings, InTheFileUnderTheCommandLinePerKeyAndToldToAReload) {
    // The first line shows that spaces around '=' are accepted. The fourth line repeats web: the
    // first value stays and the warning says the line is ignored.
    const ConfigFile file = parseConfigText(
        "web = 0.0.0.0:8080\n"
        "web-token-file=/etc/beamlink/web-token\n"
        "web-host=mast.lan,mast\n"
        "web=9090\n",
        "beamlink.conf");
    EXPECT_EQ(file.warnings,
              std::vector<std::string>{"beamlink.conf:4: web was already given on line 1; line "
                                       "ignored"});
    CommandLineOptions commandLine;
    ASSERT_EQ(setOptionValue(OptionName::web, "8081", commandLine), "");
    // Per key, the command line's 8081 replaces the file's endpoint, while the token file and host
    // names still come from the file. A bare port is given 127.0.0.1.
    const StartSettings start = combineSettings(commandLine, file, false);
    ASSERT_TRUE(start.options.web.endpoint);
    EXPECT_EQ(start.options.web.endpoint->text(), "127.0.0.1:8081");
    EXPECT_EQ(start.options.web.tokenFile, "/etc/beamlink/web-token");
    EXPECT_EQ(start.options.web.hostNames, (std::vector<std::string>{"mast.lan", "mast"}));
    // The demo takes only the place and the body from the file.
    EXPECT_FALSE(combineSettings({}, file, true).options.web.endpoint);

    // Only the host names differ between the two, so only web is flagged, and identical options
    // flag nothing.
    const CommandLineOptions inEffect = file.options;
    CommandLineOptions read = file.options;
    read.web.hostNames = {"mast"};
    EXPECT_EQ(settingsChange(inEffect, read), (SettingsChange{.web = true}));
    EXPECT_EQ(settingsChange(inEffect, inEffect), SettingsChange{});
}

// The Station dialog does not show them: its save never writes or removes their lines.
TEST(WebSettings, TheStationDialogsSaveLeavesThem) {
    const std::string disk =
        "web=0.0.0.0:8080\n"
        "locator=JO22nb\n"
        "web-token-file=/etc/beamlink/web-token\n";
    CommandLineOptions chosen = parseConfigText(disk, "f").options;
    ASSERT_TRUE(chosen.web.endpoint);
    // chosen differs from the disk in both host names and endpoint, yet the save must return the
    // text unchanged, keeping both web lines and adding no web-host line.
    chosen.web.hostNames = {"mast"};
    chosen.web.endpoint.reset();
    // settingValues has no entry for any web key.
    const ConfigValues values = settingValues(chosen);
    for (const char* name : {"web", "web-token-file", "web-host"}) {
        EXPECT_FALSE(values.contains(name)) << name;
    }
    EXPECT_EQ(updateConfigText(disk, chosen), disk);
}

}  // namespace
}  // namespace beamlink
