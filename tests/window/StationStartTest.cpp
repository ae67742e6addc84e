// SPDX-License-Identifier: MIT
// The station's settings reaching a real window at start: no file leaves the described
// behaviour, and warnings are on the status line as well as on standard error.
#include <gtest/gtest.h>

#include <QLabel>

#include "StationConfig.h"
#include "StationControl.h"
#include "StationEngine.h"
#include "TempDir.h"
#include "WindowFixture.h"

namespace beamlink {
namespace {

using testing::labelText;
using testing::showAndActivate;
using testing::statusLineText;

// Nothing is written under the temporary home, so the settings come from an absent file and an
// empty command line, and the window must show port COM1 with the labels 43.2 and 1.01.
TEST(StationStart, NoFileAndNoOptionKeepTheDescribedStart) {
    testing::TempDir home;
    const ConfigFile file = readConfigFile(home.file("beamlink/beamlink.conf"));
    const StartSettings start = combineSettings(CommandLineOptions{}, file, false);
    StationEngine engine;
    TForm1 form{engine};
    StationControl& station = form.station();
    station.setConfigPath(home.file("beamlink/beamlink.conf"));
    // An empty string from apply means every combined option was accepted.
    EXPECT_EQ(station.apply(start.options), "");
    station.warn(file.warnings);
    ASSERT_TRUE(showAndActivate(form));
    EXPECT_EQ(engine.comPort().Port(), "COM1");
    EXPECT_EQ(labelText(form, "Label4"), "43.2");
    EXPECT_EQ(labelText(form, "Label1"), "1.01");
    const std::string status = statusLineText(form);
    // Warnings go after a line break on the status line, as the next test checks, so a status with
    // no newline carries none.
    EXPECT_EQ(status.find('\n'), std::string::npos) << status;
}

TEST(StationStart, AWarningIsOnTheStatusLine) {
    const ConfigFile file =
        parseConfigText("port=ttyUSB3\nspeed=9600\ntarget=sun\n", "/home/op/beamlink.conf");
    StationEngine engine;
    TForm1 form{engine};
    StationControl& station = form.station();
    station.setConfigPath("/home/op/beamlink.conf");
    // The result of apply is not checked here; only the port taken from the file and the warnings
    // matter.
    station.apply(combineSettings(CommandLineOptions{}, file, false).options);
    station.warn(file.warnings);
    ASSERT_TRUE(showAndActivate(form));
    EXPECT_EQ(engine.comPort().Port(), "ttyUSB3");
    const std::string status = statusLineText(form);
    EXPECT_NE(status.find("\n/home/op/beamlink.conf:2: unknown setting 'speed'; line ignored (and "
                          "1 more on standard error)"),
              std::string::npos)
        << status;
}

}  // namespace
}  // namespace beamlink
