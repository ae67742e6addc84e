// SPDX-License-Identifier: MIT
// The line settings: the values the port dialog lists and no others, each opt-in, the command
// line over the file per key, and never written or removed by the Station dialog's save.
#include "LineSettings.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "PortDefaults.h"
#include "StationConfig.h"
#include "TempDir.h"

namespace beamlink {
namespace {

struct ValueCase {
    OptionName option;
    std::string value;
    std::string writtenBack;  // empty: refused
};

// Every value the dialog lists reads back as the dialog writes it, in any case; the dialog's
// "Custom" keeps what the port had before, which a line has no way to say, so it is refused.
TEST(LineSettings, TakeTheDialogsValuesOnly) {
    const std::vector<ValueCase> cases = {
        {OptionName::baud, "110", "110"},
        {OptionName::baud, "14400", "14400"},
        {OptionName::baud, "256000", "256000"},
        {OptionName::baud, "Custom", ""},
        {OptionName::baud, "9601", ""},
        {OptionName::baud, "09600", ""},
        {OptionName::baud, "", ""},
        {OptionName::dataBits, "5", "5"},
        {OptionName::dataBits, "8", "8"},
        {OptionName::dataBits, "9", ""},
        {OptionName::parity, "None", "None"},
        {OptionName::parity, "even", "Even"},
        {OptionName::parity, "SPACE", "Space"},
        {OptionName::parity, "e", ""},
        {OptionName::stopBits, "1.5", "1.5"},
        {OptionName::stopBits, "2", "2"},
        {OptionName::stopBits, "1,5", ""},
        {OptionName::flow, "hardware", "Hardware"},
        {OptionName::flow, "None", "None"},
        {OptionName::flow, "Custom", ""},
        {OptionName::flow, "xon", ""},
    };
    for (const ValueCase& c : cases) {
        LineSettings line;
        const std::string why = setLineValue(c.option, c.value, line);
        const std::string label = std::string(optionText(c.option)) + "=" + c.value;
        if (c.writtenBack.empty()) {
            EXPECT_EQ(why, "expected " + lineValuesText(c.option)) << label;
            EXPECT_EQ(line, LineSettings{}) << label;
        } else {
            EXPECT_EQ(why, "") << label;
            EXPECT_EQ(lineValueText(c.option, line).value_or("(none)"), c.writtenBack) << label;
        }
    }
    EXPECT_EQ(lineValuesText(OptionName::baud),
              "110, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 38400, 56000, 57600, 115200, "
              "128000 or 256000");
    EXPECT_EQ(lineValuesText(OptionName::parity), "None, Odd, Even, Mark or Space");
    EXPECT_EQ(lineValuesText(OptionName::flow), "Hardware, Software or None");
}

// Without them the described 9600 8N1 holds; each one given replaces only its own field.
TEST(LineSettings, AppliedOverThePortsSettingsOneByOne) {
    const PortSettings described = defaultPortSettings();
    EXPECT_EQ(withLineSettings(described, LineSettings{}), described);

    PortSettings base = described;
    base.Port = "ttyUSB0";
    base.BaudRate = TBaudRate::brCustom;
    base.CustomBaudRate = 31250;
    LineSettings line;
    line.parity = TParityBits::prEven;
    line.flow = TFlowControl::fcHardware;
    PortSettings with = withLineSettings(base, line);
    EXPECT_EQ(with.Port, "ttyUSB0");
    EXPECT_EQ(with.lineRate(), 31250) << "a rate not given stays the port's";
    EXPECT_EQ(with.DataBits, TDataBits::dbEight);
    EXPECT_EQ(with.StopBits, TStopBits::sbOneStopBit);
    EXPECT_EQ(with.Parity.Bits, TParityBits::prEven);
    EXPECT_EQ(with.FlowControl.summary(), TFlowControl::fcHardware);
    EXPECT_TRUE(with.FlowControl.OutCTSFlow);

    line = {TBaudRate::br115200, TDataBits::dbSeven, TParityBits::prNone, TStopBits::sbTwoStopBits,
            TFlowControl::fcNone};
    with = withLineSettings(with, line);
    EXPECT_EQ(with.lineRate(), 115200);
    EXPECT_EQ(with.DataBits, TDataBits::dbSeven);
    EXPECT_EQ(with.Parity.Bits, TParityBits::prNone);
    EXPECT_EQ(with.StopBits, TStopBits::sbTwoStopBits);
    EXPECT_EQ(with.FlowControl, described.FlowControl);
}

TEST(LineSettings, OnTheCommandLineOfBothPrograms) {
    for (const Program program : {Program::window, Program::service}) {
        const CommandLineResult good =
            parseCommandLine({"--baud", "19200", "--data-bits=7", "--parity", "odd", "--stop-bits",
                              "2", "--flow", "software"},
                             program);
        ASSERT_EQ(good.error, "");
        EXPECT_EQ(good.options.line,
                  (LineSettings{TBaudRate::br19200, TDataBits::dbSeven, TParityBits::prOdd,
                                TStopBits::sbTwoStopBits, TFlowControl::fcSoftware}));

        EXPECT_EQ(parseCommandLine({"--parity", "e"}, program).error,
                  "--parity 'e': expected None, Odd, Even, Mark or Space");
        EXPECT_EQ(parseCommandLine({"--baud", "9600", "--baud=19200"}, program).error,
                  "--baud given twice");
        EXPECT_EQ(parseCommandLine({"--flow"}, program).error, "--flow needs a value");
    }
    // A bad value ends the program with 2, the reason and the usage, which lists the values.
    const char* bad[] = {"beamlink", "--stop-bits", "3"};
    CommandLineOptions options;
    std::ostringstream out, err;
    EXPECT_EQ(handleCommandLine(3, bad, options, out, err), 2);
    EXPECT_TRUE(err.str().starts_with("beamlink: --stop-bits '3': expected 1, 1.5 or 2\n"))
        << err.str();
    EXPECT_NE(err.str().find("\n  --stop-bits N               1, 1.5 or 2 (default 1)\n"),
              std::string::npos)
        << err.str();
    EXPECT_NE(err.str().find("\n  --baud RATE                 110, 300, "), std::string::npos);
    EXPECT_NE(err.str().find("(default 9600)\n"), std::string::npos);
}

TEST(LineSettings, InTheFileAndUnderTheCommandLinePerKey) {
    const ConfigFile file = parseConfigText(
        "baud = 57600\n"
        "parity=Mark   # the unit's own\n"
        "data-bits=9\n"
        "baud=9600\n"
        "flow=Hardware\n",
        "beamlink.conf");
    EXPECT_EQ(file.warnings, (std::vector<std::string>{
                                 "beamlink.conf:3: data-bits '9': expected 5, 6, 7 or 8; line "
                                 "ignored",
                                 "beamlink.conf:4: baud was already given on line 1; line "
                                 "ignored"}));
    EXPECT_EQ(file.options.line,
              (LineSettings{TBaudRate::br57600, std::nullopt, TParityBits::prMark, std::nullopt,
                            TFlowControl::fcHardware}));

    CommandLineOptions commandLine;
    commandLine.line.baud = TBaudRate::br4800;
    commandLine.line.stopBits = TStopBits::sbTwoStopBits;
    const StartSettings start = combineSettings(commandLine, file, false);
    EXPECT_EQ(start.options.line,
              (LineSettings{TBaudRate::br4800, std::nullopt, TParityBits::prMark,
                            TStopBits::sbTwoStopBits, TFlowControl::fcHardware}));
    // The demo's line is the simulator's: it takes only the place and the body from the file.
    EXPECT_EQ(combineSettings({}, file, true).options.line, LineSettings{});
}

// The Station dialog shows neither the line settings nor the mode: its save never writes or
// removes them, and lines it does not know at all stay as they are, byte for byte.
TEST(LineSettings, TheStationDialogsSaveLeavesThemAndUnknownLinesAlone) {
    const std::string disk =
        "# the unit at the mast\r\n"
        "baud=19200\r\n"
        "locator=JO22nb\r\n"
        "parity = Even   # its firmware wants it\r\n"
        "mode=control\r\n"
        "future-key=42\r\n"
        "stop-bits=2\r\n";
    CommandLineOptions shown = parseConfigText(disk, "f", Program::service).options;
    shown.line.flow = TFlowControl::fcHardware;  // from the command line, say
    ASSERT_TRUE(shown.mode);
    CommandLineOptions chosen = shown;
    chosen.locator = "JO33aa";
    chosen.station = Station{53.0, 6.0, 0.0};
    chosen.line.baud = TBaudRate::br300;  // cannot come from the dialog; must not be written
    chosen.mode = StartMode::time;

    const ConfigValues values = settingValues(chosen);
    for (const char* name : {"baud", "data-bits", "parity", "stop-bits", "flow", "mode"}) {
        EXPECT_FALSE(values.contains(name)) << name;
    }
    const ConfigEdit edit{configValues(disk), settingValues(shown), settingValues(chosen)};
    const ConfigMerge merge = mergeConfigText(disk, edit, false);
    ASSERT_TRUE(merge.conflicts.empty());
    std::string expected = disk;
    expected.replace(expected.find("JO22nb"), 6, "JO33aa");
    EXPECT_EQ(merge.text, expected);

    // The same through the file, as the dialog saves.
    testing::TempDir dir;
    const std::string path = dir.file("beamlink.conf");
    testing::writeText(path, disk);
    EXPECT_TRUE(saveConfigEdit(path, edit, false, std::chrono::milliseconds(500)).empty());
    EXPECT_EQ(testing::readText(path), expected);

    // And the whole-settings writer with the dialog's names.
    EXPECT_EQ(updateConfigText(disk, chosen), expected);
}

}  // namespace
}  // namespace beamlink
