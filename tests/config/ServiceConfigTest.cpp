// SPDX-License-Identifier: MIT
// beamlinkd's own options (--config, --mode) and its file: what the window does not take, what
// stops the service (exit 2) where the window only warns, and what a reload changed.
#include "ServiceConfig.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "TempDir.h"

namespace beamlink {
namespace {

using testing::TempDir;
using testing::writeText;

// Only the service accepts --config and --mode. Both spellings are checked here: the value as the
// next argument and the value after '='.
TEST(ServiceOptions, ConfigAndModeAreTheServicesOnly) {
    const CommandLineResult service = parseCommandLine(
        {"--config", "/etc/beamlink/beamlink.conf", "--mode=control"}, Program::service);
    ASSERT_EQ(service.error, "");
    EXPECT_EQ(service.options.config.value_or(""), "/etc/beamlink/beamlink.conf");
    EXPECT_EQ(service.options.mode, StartMode::control);
    // Each of the four mode names parses to a mode whose startModeText is that same name, so
    // parsing and printing stay inverse.
    for (const char* mode : {"none", "data", "control", "time"}) {
        const auto parsed = parseCommandLine({"--mode", mode}, Program::service).options.mode;
        ASSERT_TRUE(parsed) << mode;
        EXPECT_EQ(startModeText(*parsed), mode);
    }

    // Each case pairs the arguments with the program that parses them and the exact error text
    // expected.
    struct Case {
        std::vector<std::string> args;
        Program program;
        std::string error;
    };
    // The window refuses both options as unknown and quotes them as given, '=data' included. Mode
    // names are case-sensitive, so 'Data' fails. A repeat is an error even when the two spellings
    // differ. An empty '=' value and a missing value give different messages.
    const std::vector<Case> cases = {
        {{"--config", "a.conf"}, Program::window, "unknown option '--config'"},
        {{"--mode=data"}, Program::window, "unknown option '--mode=data'"},
        {{"--mode", "Data"},
         Program::service,
         "--mode 'Data': expected none, data, control or time"},
        {{"--mode", "none", "--mode", "data"}, Program::service, "--mode given twice"},
        {{"--config", "a", "--config=b"}, Program::service, "--config given twice"},
        {{"--config="}, Program::service, "--config needs a file name"},
        {{"--config"}, Program::service, "--config needs a value"},
    };
    for (const Case& c : cases) {
        // args.front() labels a failing case, since the cases have no names.
        EXPECT_EQ(parseCommandLine(c.args, c.program).error, c.error) << c.args.front();
    }
}

TEST(ServiceOptions, UsageAndVersionNameTheService) {
    // Called without a program, usageText gives the window's text, as the checks on --config and
    // --mode below show.
    const std::string window = usageText("beamlink");
    const std::string service = usageText("beamlinkd", Program::service);
    EXPECT_EQ(window.find("--config"), std::string::npos);
    EXPECT_EQ(window.find("--mode"), std::string::npos);
    EXPECT_TRUE(service.starts_with("Usage: beamlinkd [OPTION]...\n  --config FILE  "));
    EXPECT_NE(service.find("\n  --mode MODE  "), std::string::npos);
    // Everything else as the window's.
    EXPECT_TRUE(service.ends_with(window.substr(window.find('\n') + 1)));

    // --version under Program::service returns 0 and prints the service's name with the build's
    // version on out.
    const char* version[] = {"/usr/sbin/beamlinkd", "--version"};
    CommandLineOptions options;
    std::ostringstream out, err;
    EXPECT_EQ(handleCommandLine(2, version, options, out, err, Program::service), 0);
    EXPECT_EQ(out.str(), std::string("beamlinkd ") + BEAMLINK_VERSION + "\n");

    // An invalid mode value returns 2. The error goes to err prefixed with the program name, and
    // the usage follows it, as the search for --config FILE shows.
    const char* bad[] = {"/usr/sbin/beamlinkd", "--mode", "off"};
    // Only out is cleared. The starts_with check on err relies on the --version run having written
    // nothing there.
    out.str("");
    EXPECT_EQ(handleCommandLine(3, bad, options, out, err, Program::service), 2);
    EXPECT_TRUE(err.str().starts_with("beamlinkd: --mode 'off': ")) << err.str();
    EXPECT_NE(err.str().find("\n  --config FILE"), std::string::npos);
}

// One file may serve both: the window skips mode= without a word, whatever its value; the
// service reads it, and its problems do not claim the line was ignored, as it does not start.
TEST(ServiceConfigFile, ModeLineForTheServiceOnly) {
    // The same two lines feed both parsers, each with a third, bogus mode line appended.
    const std::string text = "mode=time\nport=ttyUSB0\n";
    const ConfigFile window = parseConfigText(text + "mode=bogus\n", "b.conf");
    // The window skips mode lines even with an invalid value, so no mode is set while port is
    // still read.
    EXPECT_TRUE(window.warnings.empty());
    EXPECT_FALSE(window.options.mode);
    EXPECT_EQ(window.options.port.value_or(""), "ttyUSB0");

    const ConfigFile service = parseConfigText(text + "mode=bogus\n", "b.conf", Program::service);
    EXPECT_EQ(service.options.mode, StartMode::time);
    EXPECT_EQ(service.warnings,
              (std::vector<std::string>{"b.conf:3: mode was already given on line 1"}));
    // A lone invalid value is reported with file:line and the list of accepted names.
    EXPECT_EQ(
        parseConfigText("mode=off\n", "b.conf", Program::service).warnings,
        (std::vector<std::string>{"b.conf:1: mode 'off': expected none, data, control or time"}));
}

// Each test gets a fresh temporary directory, and conf names a file inside it that the test
// writes, or leaves absent, before reading.
class ServiceSettingsTest : public ::testing::Test {
protected:
    TempDir dir;
    // conf is declared after dir because members initialise in declaration order, and dir must
    // exist before file() is called on it.
    std::string conf = dir.file("beamlink.conf");

    // read fills in --config with conf only when the caller gave none, so tests that pass their
    // own path, such as the fifo, keep it.
    ServiceSettings read(CommandLineOptions commandLine = {}) {
        if (!commandLine.config) {
            commandLine.config = conf;
        }
        return readServiceSettings(commandLine);
    }
};

TEST_F(ServiceSettingsTest, AGoodFileUnderTheCommandLine) {
    writeText(conf, "port=ttyUSB0\nmode=data\nbaud=19200\nlocator=JO22nb\n");
    CommandLineOptions commandLine;
    commandLine.mode = StartMode::control;
    commandLine.line.parity = TParityBits::prEven;
    // The command line wins per key. Mode is control, beating the file's data, and parity is even
    // from the command line. Port, baud and locator still come from the file.
    const ServiceSettings s = read(commandLine);
    // The message is only streamed on failure, so front() is reached only when errors is
    // non-empty.
    EXPECT_TRUE(s.errors.empty()) << s.errors.front();
    EXPECT_EQ(s.path, conf);
    EXPECT_EQ(s.start.options.port.value_or(""), "ttyUSB0");
    EXPECT_EQ(s.start.options.mode, StartMode::control);
    EXPECT_EQ(s.start.options.line.baud, TBaudRate::br19200);
    EXPECT_EQ(s.start.options.line.parity, TParityBits::prEven);
    EXPECT_EQ(s.start.options.locator.value_or(""), "JO22nb");
}

// Each is exit 2 with the reason: a restart would not help.
TEST_F(ServiceSettingsTest, WhatStopsTheService) {
    // Nothing has been written to conf yet, so the path named by --config is missing, which is an
    // error here, unlike the absent default file below.
    EXPECT_EQ(read().errors,
              (std::vector<std::string>{conf + ": no such file (given with --config)"}));

    writeText(conf, "port=ttyUSB0\nbaud=9601\nsoon=1\n");
    EXPECT_EQ(read().errors,
              (std::vector<std::string>{
                  conf + ":2: baud '9601': expected 110, 300, 600, 1200, 2400, 4800, 9600, 14400, "
                         "19200, 38400, 56000, 57600, 115200, 128000 or 256000",
                  conf + ":3: unknown setting 'soon'"}));

    // A byte that is not valid UTF-8 rejects the whole file, with no line number. Only the start
    // of the message is fixed.
    writeText(conf, std::string("port=\xFF\n"));
    ASSERT_EQ(read().errors.size(), 1u);
    // Each read() call re-reads the file, so the error is produced afresh for every use.
    EXPECT_TRUE(read().errors.front().starts_with(conf + ": not UTF-8 text")) << read().errors[0];

    // One byte over kMaxConfigSize fails, and the message gives the limit in KiB. The content
    // alone, one line of '#', would be a comment.
    writeText(conf, std::string(kMaxConfigSize + 1, '#'));
    EXPECT_EQ(read().errors,
              (std::vector<std::string>{conf + ": cannot be read: larger than " +
                                        std::to_string(kMaxConfigSize / 1024) + " KiB"}));

    // The same path becomes a directory, so the file itself is gone and the kind of path is what
    // is refused.
    std::filesystem::remove(conf);
    std::filesystem::create_directory(conf);
    EXPECT_EQ(read().errors, (std::vector<std::string>{conf + ": cannot be read: a directory"}));

    // Never waited on.
    const std::string fifo = dir.file("fifo");
    // Opening a fifo for reading blocks until a writer appears. The expected error shows it is
    // refused as not a regular file instead.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    CommandLineOptions commandLine;
    commandLine.config = fifo;
    EXPECT_EQ(read(commandLine).errors,
              (std::vector<std::string>{fifo + ": cannot be read: not a regular file"}));

    // The command line's own clash with the file.
    writeText(dir.file("t.conf"), "port=ttyUSB0\n");
    // The same options object now also names a target. With a file giving only a port, exactly one
    // error results; its text is not fixed here.
    commandLine.config = dir.file("t.conf");
    commandLine.target = Body::sun;
    EXPECT_EQ(read(commandLine).errors.size(), 1u);
}

TEST_F(ServiceSettingsTest, AFileItMayNotReadStopsIt) {
    // Permission bits do not restrict root, so the chmod below would not stop the read.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root reads any file";
    }
    writeText(conf, "port=ttyUSB0\n");
    // Mode 0 removes every permission, and the error carries the system's message text.
    ASSERT_EQ(::chmod(conf.c_str(), 0), 0);
    EXPECT_EQ(read().errors,
              (std::vector<std::string>{conf + ": cannot be read: Permission denied"}));
}

// Without --config the user's file is read when there is one; none is no error.
TEST_F(ServiceSettingsTest, WithoutConfigTheUsersFileIfAny) {
    // setenv changes the environment of the whole test process, so the old value is saved and put
    // back at the end.
    const char* before = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = before ? before : "";
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    // With no --config and no file under $XDG_CONFIG_HOME/beamlink, there are no errors and the
    // path is empty.
    ServiceSettings s = readServiceSettings({});
    EXPECT_TRUE(s.errors.empty());
    EXPECT_EQ(s.path, "");
    std::filesystem::create_directory(dir.path() / "beamlink");
    // The file is looked up at $XDG_CONFIG_HOME/beamlink/beamlink.conf, its path is reported, and
    // the value 'None' maps to fcNone.
    writeText(dir.file("beamlink/beamlink.conf"), "flow=None\n");
    s = readServiceSettings({});
    EXPECT_TRUE(s.errors.empty());
    EXPECT_EQ(s.path, dir.file("beamlink/beamlink.conf"));
    EXPECT_EQ(s.start.options.line.flow, TFlowControl::fcNone);
    // An empty variable and an unset one differ, so `before` decides between restoring the value
    // and removing the variable.
    if (before) {
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    } else {
        ::unsetenv("XDG_CONFIG_HOME");
    }
}

// settingsChange compares the options in effect with a fresh read and flags which parts a reload
// must redo.
TEST(SettingsChange, WhatAReloadHasToRedo) {
    // The helper parses as the service, so mode lines count. It fails the test on any warning, so
    // each case's text must parse clean.
    const auto options = [](std::string_view text) {
        const ConfigFile f = parseConfigText(text, "f", Program::service);
        EXPECT_TRUE(f.warnings.empty()) << f.warnings.front();
        return f.options;
    };
    const std::string base =
        "port=ttyUSB0\nbaud=9600\nlocator=JO22nb\nlog=/var/log/beamlink/x.log\npark=0,0\n"
        "mode=data\n";
    struct Case {
        std::string read;
        SettingsChange change;
    };
    // A comment or a new order changes nothing, and dropping mode=data or switching it to control
    // flags nothing either. Another port, a dropped baud=9600, stop bits or flow flag the port. A
    // new log path flags log. Locator or target flags source, and rotctld in place of the locator
    // flags source and rotator. azimuth-offset flags tracker. The last case combines several
    // changes, and each is flagged.
    const std::vector<Case> cases = {
        {base, {}},
        {base + "# a comment\n", {}},
        {"baud=9600\nport=ttyUSB0\nlocator=JO22nb\nlog=/var/log/beamlink/x.log\npark=0,0\n", {}},
        {"port=ttyUSB1\nbaud=9600\nlocator=JO22nb\nlog=/var/log/beamlink/x.log\npark=0,0\n",
         {.port = true}},
        {"port=ttyUSB0\nlocator=JO22nb\nlog=/var/log/beamlink/x.log\npark=0,0\n", {.port = true}},
        {base + "stop-bits=2\n", {.port = true}},
        {base + "flow=hardware\n", {.port = true}},
        {"port=ttyUSB0\nbaud=9600\nlocator=JO22nb\nlog=/tmp/y.log\npark=0,0\n", {.log = true}},
        {"port=ttyUSB0\nbaud=9600\nlocator=JO22nc\nlog=/var/log/beamlink/x.log\npark=0,0\n",
         {.source = true}},
        {base + "target=sun\n", {.source = true}},
        {"port=ttyUSB0\nbaud=9600\nrotctld=4533\nlog=/var/log/beamlink/x.log\npark=0,0\n",
         {.source = true, .rotator = true}},
        {base + "azimuth-offset=1.5\n", {.tracker = true}},
        {"port=ttyUSB0\nbaud=9600\nlocator=JO22nb\nlog=/var/log/beamlink/x.log\npark=0,0\n"
         "mode=control\n",
         {}},
        {"port=ttyUSB1\nlocator=JO22nb\npark=0,0\nelevation-limits=5,90\n",
         {.port = true, .log = true, .tracker = true}},
    };
    // Every case is compared with base as parsed.
    const CommandLineOptions inEffect = options(base);
    for (const Case& c : cases) {
        EXPECT_EQ(settingsChange(inEffect, options(c.read)), c.change) << c.read;
    }
}

}  // namespace
}  // namespace beamlink
