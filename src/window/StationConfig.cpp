// SPDX-License-Identifier: MIT
#include "StationConfig.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <system_error>

#include "FileUpdate.h"
#include "SmallFile.h"

namespace beamlink {

namespace {

// Reads, merges and writes beamlink.conf as lines of name=value. Parsing splits the text into
// lines that keep their line ends, strips comments and blanks, and passes each setting through
// optionNamed and setOptionValue into a CommandLineOptions. A map from Kind to line number rejects
// repeats and clashing position sources with warnings that name the file and line. combineSettings
// lays the file's options under the command line's. For writing, updateConfigText rewrites known
// lines in place and appends missing settings in this order, and saveConfigFile hands the result
// to FileUpdate.
constexpr std::array kWriteOrder = {
    OptionName::port,          OptionName::station,        OptionName::locator,
    OptionName::target,        OptionName::rotctld,        OptionName::log,
    OptionName::azel,          OptionName::azelBody,       OptionName::park,
    OptionName::moveRate,      OptionName::azimuthOffset,  OptionName::elevationOffset,
    OptionName::azimuthLimits, OptionName::elevationLimits};
// Passed to FileUpdate in saveConfigFile as the time it may wait for the lock.
constexpr std::chrono::milliseconds kLockWait{2000};

// Both views point into the text given to splitLines and stay valid only while that text lives.
struct Line {
    std::string_view body;  // without its line end
    std::string_view end;   // "\n", "\r\n", or empty on the last line
};

// For example, "a\r\nb" gives {"a", "\r\n"} and {"b", ""}. A trailing "\n" adds no empty last
// line, and an empty text gives no lines.
std::vector<Line> splitLines(std::string_view text) {
    std::vector<Line> lines;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view body = text.substr(0, nl);
        std::string_view end;
        if (nl != std::string_view::npos) {
            end = text.substr(nl, 1);
            // A '\r' right before '\n' counts as part of the line end, so a rewritten CRLF file
            // keeps its CRLF endings.
            if (!body.empty() && body.back() == '\r') {
                body.remove_suffix(1);
                end = text.substr(nl - 1, 2);
            }
            text.remove_prefix(nl + 1);
        } else {
            text = {};
        }
        lines.push_back({body, end});
    }
    return lines;
}

std::string_view trimmed(std::string_view text) {
    // '\r' counts as a blank so that a last line like "b\r", which has no '\n' to pair with, is
    // still trimmed to "b".
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// A '#' at the start or after a blank starts a comment; within a value (a file name) it does not.
std::string_view withoutComment(std::string_view line) {
    for (std::size_t i = 0; i < line.size(); ++i) {
        // For example, "log=a#b" keeps "#b" as part of the value, while "log=a #b" is cut at the
        // '#'.
        if (line[i] == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) {
            return line.substr(0, i);
        }
    }
    return line;
}

// The name and value of a setting line; none for a blank or comment line.
struct Setting {
    std::string_view name;
    std::optional<std::string_view> value;  // none: no '='
};

// For example, " locator = JO22nb # home" gives the name "locator" and the value "JO22nb".
std::optional<Setting> settingOf(std::string_view line) {
    line = trimmed(withoutComment(line));
    if (line.empty()) {
        return std::nullopt;
    }
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
        // Text with no '=' still gives a name, so parseConfigText can warn about the line instead
        // of skipping it silently.
        return Setting{line, std::nullopt};
    }
    return Setting{trimmed(line.substr(0, eq)), trimmed(line.substr(eq + 1))};
}

// The kinds that override each other: station and locator are both the place. The tracker
// settings are kinds of their own, past `tracker`, one per option.
enum class Kind { port, place, target, rotctld, log, tracker };

Kind kindOf(OptionName name) {
    if (isTrackerOption(name)) {
        // Each tracker option maps to its own value above Kind::tracker, made by adding the
        // option's number. Each therefore gets its own key in the givenOn map, while station and
        // locator share the place kind.
        return static_cast<Kind>(static_cast<int>(Kind::tracker) + static_cast<int>(name));
    }
    switch (name) {
        case OptionName::port:
            return Kind::port;
        case OptionName::station:
        case OptionName::locator:
            return Kind::place;
        case OptionName::target:
            return Kind::target;
        case OptionName::rotctld:
            return Kind::rotctld;
        case OptionName::log:
            return Kind::log;
        default:
            return Kind::port;
    }
}

// The place, the rotator port and azel.dat each choose the position sent: the one given
// earlier, as "place on line 3", or empty.
std::string sourceClash(Kind kind, const std::map<Kind, std::size_t>& givenOn) {
    // azel is a tracker option, so its kind is computed rather than being a fixed enumerator.
    const Kind azel = kindOf(OptionName::azel);
    if (kind != Kind::place && kind != Kind::rotctld && kind != azel) {
        return {};
    }
    for (const auto& [other, what] :
         {std::pair{Kind::place, "place"}, std::pair{Kind::rotctld, "rotator port"},
          std::pair{azel, "azel file"}}) {
        if (const auto earlier = givenOn.find(other); other != kind && earlier != givenOn.end()) {
            return std::string(what) + " on line " + std::to_string(earlier->second);
        }
    }
    return {};
}

}  // namespace

std::string configFilePath() {
    const std::string folder = userConfigFolder();
    // An empty path stands for no file: readConfigFile returns an empty ConfigFile for it, and
    // save refuses it.
    return folder.empty() ? std::string() : folder + "/beamlink/beamlink.conf";
}

ConfigFile parseConfigText(std::string_view text, const std::string& fileName) {
    ConfigFile file;
    CommandLineOptions& o = file.options;
    std::map<Kind, std::size_t> givenOn;  // the line each kind was set on
    std::size_t targetLine = 0;
    std::size_t number = 0;
    for (const Line& line : splitLines(text)) {
        // Every line is counted, including blank and comment lines, so warning numbers match the
        // line numbers an editor shows.
        ++number;
        const auto setting = settingOf(line.body);
        if (!setting) {
            continue;
        }
        const auto warn = [&](const std::string& why) {
            file.warnings.push_back(fileName + ":" + std::to_string(number) + ": " + why +
                                    "; line ignored");
        };
        const std::string name(setting->name);
        if (!setting->value) {
            warn("expected name=value, such as locator=JO22nb");
            continue;
        }
        const auto option = optionNamed(name);
        if (!option) {
            warn("unknown setting '" + name + "'");
            continue;
        }
        const Kind kind = kindOf(*option);
        // When a kind repeats, the first value stays. A locator after a station is also a repeat,
        // reported as "the place".
        if (const auto earlier = givenOn.find(kind); earlier != givenOn.end()) {
            warn(std::string(kind == Kind::place ? "the place" : name) +
                 " was already given on line " + std::to_string(earlier->second));
            continue;
        }
        if (const std::string clash = sourceClash(kind, givenOn); !clash.empty()) {
            warn(name + " and the " + clash + " both choose the position sent");
            continue;
        }
        // A value that setOptionValue rejects is never entered in givenOn. A later valid line of
        // the same kind can therefore still be taken.
        const std::string why = setOptionValue(*option, *setting->value, o);
        if (!why.empty()) {
            std::string message = name;
            message.append(" '").append(*setting->value).append("': ").append(why);
            warn(message);
            continue;
        }
        givenOn[kind] = number;
        if (kind == Kind::target) {
            targetLine = number;
        } else if (kind == Kind::rotctld) {
            file.rotctldLine = number;
        }
    }
    // This check runs after the loop, so target may come before the place line. targetLine names
    // the line where it was given.
    if (o.target && !o.station) {
        o.target.reset();
        file.warnings.push_back(fileName + ":" + std::to_string(targetLine) +
                                ": target needs a place (station= or locator=); line ignored");
    }
    return file;
}

ConfigFile readConfigFile(const std::string& path) {
    if (path.empty()) {
        return {};
    }
    const SmallFile read = readSmallFile(path, kMaxConfigSize);
    // Only a refused read turns into a warning. Any other status is parsed as whatever text came
    // back.
    if (read.status == SmallFile::Status::refused) {
        ConfigFile skipped;
        skipped.warnings.push_back(path + ": skipped: " + read.why);
        return skipped;
    }
    return parseConfigText(read.text, path);
}

// Each tracker setting on the command line replaces the file's (azel.dat goes with the source).
static void takeTrackerSettings(TrackerSettings& o, const TrackerSettings& f) {
    // Only members the command line left unset are filled, so a command-line value always wins.
    const auto take = [](auto& mine, const auto& file) {
        if (!mine) {
            mine = file;
        }
    };
    take(o.park, f.park);
    take(o.moveRate, f.moveRate);
    take(o.azimuthOffset, f.azimuthOffset);
    take(o.elevationOffset, f.elevationOffset);
    take(o.azimuthLimits, f.azimuthLimits);
    take(o.elevationLimits, f.elevationLimits);
    take(o.azelBody, f.azelBody);
}

StartSettings combineSettings(const CommandLineOptions& commandLine, const ConfigFile& file,
                              bool placeAndBodyOnly) {
    StartSettings s;
    CommandLineOptions& o = s.options;
    const CommandLineOptions& f = file.options;
    o = commandLine;
    // If any one of these is on the command line, the file's place, rotator port and azel file are
    // all left out.
    const bool sourceOnCommandLine =
        commandLine.station || commandLine.rotctld || commandLine.tracker.azel;
    if (!sourceOnCommandLine) {
        o.station = f.station;
        o.locator = f.locator;
        if (!commandLine.target) {
            o.target = f.target;
        }
        // The file's rotator port is taken only when the file has no station, since a place and a
        // rotator port exclude each other. rotctldFromFile lets a port that fails to listen count
        // only as a warning.
        if (!placeAndBodyOnly && !f.station) {
            o.rotctld = f.rotctld;
            s.rotctldFromFile = o.rotctld.has_value();
        }
        if (!placeAndBodyOnly) {
            o.tracker.azel = f.tracker.azel;
        }
    } else if (commandLine.station && !commandLine.target && f.station) {
        // The body belongs with the place; a new place on the command line keeps the file's body.
        o.target = f.target;
    }
    if (!placeAndBodyOnly) {
        takeTrackerSettings(o.tracker, f.tracker);
        if (!o.port) {
            o.port = f.port;
        }
        if (!o.log) {
            o.log = f.log;
        }
    }
    // The target is checked against the merged place, so --target alone can use the place from the
    // file.
    if (commandLine.target && !o.station) {
        s.error =
            "--target needs the place it is seen from: give --station or --locator, or station= "
            "or locator= in beamlink.conf";
    }
    return s;
}

std::string configValueProblem(std::string_view value) {
    for (std::size_t i = 0; i < value.size(); ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        // This also refuses tab, because tab is below 0x20.
        if (c < 0x20 || c == 0x7f) {
            return "no line breaks or control characters";
        }
        // This follows withoutComment's rule, so the value reads back whole instead of being cut
        // at the '#'.
        if (c == '#' && i > 0 && (value[i - 1] == ' ' || value[i - 1] == '\t')) {
            return "no '#' after a blank (it would start a comment)";
        }
    }
    // trimmed would drop such spaces on reading, so the value would not read back the same.
    if (!value.empty() && (value.front() == ' ' || value.back() == ' ')) {
        return "no blanks at the start or end";
    }
    return {};
}

std::vector<OptionName> allOptionNames() {
    // The order of the returned list is also the order in which missing settings are appended.
    return {kWriteOrder.begin(), kWriteOrder.end()};
}

std::string updateConfigText(std::string_view text, const CommandLineOptions& settings,
                             const std::vector<OptionName>& names) {
    const auto touched = [&names](OptionName name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    std::string out;
    std::string newline = "\n";
    std::map<OptionName, bool> written;
    bool first = true;
    for (const Line& line : splitLines(text)) {
        // The first line end found sets the line end for appended settings. A file with no line
        // end at all uses "\n".
        if (first && !line.end.empty()) {
            newline = std::string(line.end);
        }
        first = false;
        const auto setting = settingOf(line.body);
        const auto option =
            setting && setting->value ? optionNamed(setting->name) : std::optional<OptionName>();
        // Comment lines, blank lines, lines without '=', unknown names and names not in `names`
        // are copied byte for byte.
        if (!option || !touched(*option)) {
            out.append(line.body).append(line.end);
            continue;
        }
        const auto value = optionValueText(*option, settings);
        // When a setting is now unset, its line is dropped. If an option appears on several lines,
        // only the first is rewritten and the later ones are dropped.
        if (value && !written[*option]) {
            written[*option] = true;
            out.append(optionText(*option)).append("=").append(*value).append(line.end);
        }
    }
    // The last line is given a line end first, so appended settings start on lines of their own.
    if (!out.empty() && out.back() != '\n') {
        out += newline;
    }
    for (const OptionName option : kWriteOrder) {
        if (!touched(option)) {
            continue;
        }
        // Touched settings that no existing line held are added here, in kWriteOrder.
        if (const auto value = optionValueText(option, settings); value && !written[option]) {
            out.append(optionText(option)).append("=").append(*value).append(newline);
        }
    }
    return out;
}

void saveConfigFile(const std::string& path, const CommandLineOptions& settings,
                    const std::vector<OptionName>& names) {
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (!folder.empty()) {
        // create_directories throws std::filesystem::filesystem_error, a std::system_error, if the
        // folder cannot be made.
        std::filesystem::create_directories(folder);
    }
    FileUpdate file(path, kLockWait);
    // The text being edited comes from the same FileUpdate that then replaces the file.
    file.replace(updateConfigText(file.read(kMaxConfigSize), settings, names));
}

}  // namespace beamlink
