// SPDX-License-Identifier: MIT
#pragma once
// beamlink.conf: the settings the options give, one name=value a line, read at start and
// written by the Station dialog; and how it combines with the command line. No Qt.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "CommandLine.h"
#include "OptionValues.h"

namespace beamlink {

// A settings file is a few lines; anything larger is not one.
constexpr std::size_t kMaxConfigSize = 64 * 1024;

// $XDG_CONFIG_HOME/beamlink/beamlink.conf (~/.config/... when unset); empty without a home.
std::string configFilePath();

struct ConfigFile {
    CommandLineOptions options;
    // One per line that could not be used, or one for a file that was skipped, each naming the
    // file (and the line).
    std::vector<std::string> warnings;
    // The line the rotator port was given on, for a warning when it cannot listen.
    std::size_t rotctldLine = 0;
};

// `fileName` only names the file in the warnings.
ConfigFile parseConfigText(std::string_view text, const std::string& fileName);
// A missing file gives nothing; an unreadable one, a directory, a FIFO or a file over
// kMaxConfigSize is skipped with a warning, never waited on.
ConfigFile readConfigFile(const std::string& path);

struct StartSettings {
    CommandLineOptions options;
    bool rotctldFromFile = false;  // a rotator port that cannot listen is then only a warning
    std::string error;             // the command line cannot be used: exit 2
};

// Each kind of setting given on the command line replaces the file's: the port, the place
// (station or locator), the body, the rotator port, the log. A place and a rotator port exclude
// each other, so one on the command line also drops the other from the file. The demo takes
// only the place and the body from the file.
StartSettings combineSettings(const CommandLineOptions& commandLine, const ConfigFile& file,
                              bool placeAndBodyOnly);

// Why a value cannot be written as name=value and read back the same (a line break or other
// control character, blanks at either end, a '#' after a blank), or an empty string.
std::string configValueProblem(std::string_view value);

// Which settings a save writes; the others' lines stay as they are.
std::vector<OptionName> allOptionNames();

// `text` with the settings of `settings` written in: a line of a known name takes its new value
// in place (or goes when the setting is unset), settings not in the file yet go at the end;
// comments, blank lines and lines of unknown names stay as they were.
std::string updateConfigText(std::string_view text, const CommandLineOptions& settings,
                             const std::vector<OptionName>& names = allOptionNames());

// Writes `settings` into the file at `path`, all or nothing, with the same safety as the serial
// settings file: a regular file or a link to one, locked, the folder made when missing. Throws
// std::system_error; the file then stays as it was.
void saveConfigFile(const std::string& path, const CommandLineOptions& settings,
                    const std::vector<OptionName>& names = allOptionNames());

}  // namespace beamlink
