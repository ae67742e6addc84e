// SPDX-License-Identifier: MIT
#pragma once
// beamlink.conf: the settings the options give, one name=value a line, read at start and
// written by the Station dialog; and how it combines with the command line. No Qt.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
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

// `fileName` only names the file in the warnings. The window skips a mode= line without a word
// (one file may serve both programs); for the service every warning is a reason not to start,
// so its warnings do not say "line ignored".
ConfigFile parseConfigText(std::string_view text, const std::string& fileName,
                           Program which = Program::window);
// A missing file gives nothing; an unreadable one, a directory, a FIFO or a file over
// kMaxConfigSize is skipped with a warning, never waited on.
ConfigFile readConfigFile(const std::string& path);

struct StartSettings {
    CommandLineOptions options;
    bool rotctldFromFile = false;  // a rotator port that cannot listen is then only a warning
    std::string error;             // the command line cannot be used: exit 2
};

// Each kind of setting given on the command line replaces the file's: the port, the place
// (station or locator), the body, the rotator port, the log, each tracker and line setting, the
// mode. A place and a rotator port exclude
// each other, so one on the command line also drops the other from the file. The demo takes
// only the place and the body from the file.
StartSettings combineSettings(const CommandLineOptions& commandLine, const ConfigFile& file,
                              bool placeAndBodyOnly);

// Why a value cannot be written as name=value and read back the same (a line break or other
// control character, blanks at either end, a '#' after a blank), or an empty string.
std::string configValueProblem(std::string_view value);

// Which settings a save writes; the others' lines stay as they are. The line settings and the
// mode are not among them: the Station dialog does not show them, so it never writes or
// removes their lines.
std::vector<OptionName> allOptionNames();

// `text` with the settings of `settings` written in: a line of a known name takes its new value
// in place (or goes when the setting is unset), settings not in the file yet go at the end;
// comments, blank lines and lines of unknown names stay as they were.
std::string updateConfigText(std::string_view text, const CommandLineOptions& settings,
                             const std::vector<OptionName>& names = allOptionNames());

// name -> value of each setting, for any name, known or not.
using ConfigValues = std::map<std::string, std::string, std::less<>>;

// The value of each name=value line of `text` (the first, for a name given twice).
ConfigValues configValues(std::string_view text);
// What a save would write for `settings`, for `names` only.
ConfigValues settingValues(const CommandLineOptions& settings,
                           const std::vector<OptionName>& names = allOptionNames());

// Why `text` is not a settings file one can read or write, or an empty string: UTF-16 or
// other text that is not UTF-8 (a UTF-8 byte-order mark is fine).
std::string configEncodingProblem(std::string_view text);

// What the Station dialog did: the file as it was when it opened, what it showed, what it says
// at OK. Only the names whose value differs between `shown` and `chosen` were edited.
struct ConfigEdit {
    ConfigValues base;
    ConfigValues shown;
    ConfigValues chosen;
};

// A name the operator edited whose line also changed on disk since the dialog opened.
struct ConfigConflict {
    std::string name;
    std::optional<std::string> onDisk;  // none: not in the file
    std::optional<std::string> chosen;  // none: to be taken out
    bool operator==(const ConfigConflict&) const = default;
};

struct ConfigMerge {
    std::string text;                       // empty when conflicts stop the save
    std::vector<ConfigConflict> conflicts;  // kept as on disk unless overwritten
};

// `disk` with only the edited names set to their new value (or taken out); every other line
// as it is on disk, hand edits made meanwhile too. Setting a place takes out the other place
// and the rotator port, and the other way round, as they exclude each other. A conflict stops
// the merge unless `overwrite`, with which the choice wins.
ConfigMerge mergeConfigText(std::string_view disk, const ConfigEdit& edit, bool overwrite);

// The merge done on the file at `path` as it is now, under its lock, written all or nothing as
// saveConfigFile does. Returns the conflicts that stopped it (nothing written), or none (written,
// over them too with `overwrite`). Throws
// std::system_error, or std::runtime_error for a file that is not UTF-8 text.
// `wanted`, when given, is asked once the lock is held: false (the dialog was cancelled during
// the wait) leaves the file as it is.
std::vector<ConfigConflict> saveConfigEdit(const std::string& path, const ConfigEdit& edit,
                                           bool overwrite, std::chrono::milliseconds lockWait,
                                           const std::function<bool()>& wanted = {});

// Writes `settings` into the file at `path`, all or nothing, with the same safety as the serial
// settings file: a regular file or a link to one, locked, the folder made when missing. Throws
// std::system_error; the file then stays as it was.
void saveConfigFile(const std::string& path, const CommandLineOptions& settings,
                    const std::vector<OptionName>& names = allOptionNames());

}  // namespace beamlink
