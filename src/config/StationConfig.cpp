// SPDX-License-Identifier: MIT
#include "StationConfig.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "FileUpdate.h"
#include "SmallFile.h"

namespace beamlink {

namespace {

// The order in which missing settings are appended to the file, and the set that allOptionNames
// returns. The line, web and mode options are not in it, so updateConfigText never writes them and
// writeRank sorts them after the listed ones.
constexpr std::array kWriteOrder = {
    OptionName::port,          OptionName::station,        OptionName::locator,
    OptionName::target,        OptionName::rotctld,        OptionName::log,
    OptionName::azel,          OptionName::azelBody,       OptionName::park,
    OptionName::moveRate,      OptionName::azimuthOffset,  OptionName::elevationOffset,
    OptionName::azimuthLimits, OptionName::elevationLimits};
// How long saveConfigFile waits for the file; saveConfigEdit takes its wait from the caller.
constexpr std::chrono::milliseconds kLockWait{2000};
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

// The byte-order mark some editors put first, kept apart so a save can put it back.
std::string_view withoutMark(std::string_view text) {
    return text.starts_with(kUtf8Mark) ? text.substr(kUtf8Mark.size()) : text;
}

// A line that opens with a mark of its own reads as the file's mark once the lines before it are
// gone, and then as another line than it was: such a file gets a mark of its own first.
void keepLineMark(std::string& out, bool fileMark) {
    // `fileMark` tells whether the text being rewritten began with a mark, in which case one was
    // already put in front of `out`.
    if (!fileMark && out.starts_with(kUtf8Mark)) {
        out.insert(0, kUtf8Mark);
    }
}

// Index of the first byte that does not belong to well-formed UTF-8, or npos.
std::size_t firstNonUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        std::size_t more = 0;
        unsigned min = 0;
        unsigned code = 0;
        // ASCII bytes stand alone.
        if (b < 0x80) {
            ++i;
            continue;
        }
        // 0xC0 and 0xC1 are left out because they could only start overlong two-byte forms.
        if (b >= 0xC2 && b <= 0xDF) {
            more = 1;
            min = 0x80;
            code = b & 0x1Fu;
        } else if (b >= 0xE0 && b <= 0xEF) {
            more = 2;
            min = 0x800;
            code = b & 0x0Fu;
        } else if (b >= 0xF0 && b <= 0xF4) {
            more = 3;
            min = 0x10000;
            code = b & 0x07u;
        } else {
            return i;
        }
        // The lead byte needs `more` bytes after it; a sequence cut off by the end of the text is
        // reported at its lead byte.
        if (i + more >= text.size()) {
            return i;
        }
        for (std::size_t k = 1; k <= more; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80) {
                return i;
            }
            // Each continuation byte adds six bits to the code point.
            code = (code << 6) | (c & 0x3Fu);
        }
        // Refuses overlong forms (E0 80 80 would give 0, which is below 0x800), values past
        // U+10FFFF, and UTF-16 surrogates. In each case the position of the lead byte is returned.
        if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return i;
        }
        i += more + 1;
    }
    return std::string_view::npos;
}

struct Line {
    std::string_view body;  // without its line end
    std::string_view end;   // "\n", "\r\n", or empty on the last line
};

// Empty text gives no lines, and a final "\n" does not add an empty line: "a\r\nb\n" gives
// {"a","\r\n"} and {"b","\n"}. A '\r' that is not followed by '\n' stays in the body.
std::vector<Line> splitLines(std::string_view text) {
    std::vector<Line> lines;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view body = text.substr(0, nl);
        std::string_view end;
        if (nl != std::string_view::npos) {
            end = text.substr(nl, 1);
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
    // '\r' counts as a blank too, so a stray carriage return at either end of a line is dropped.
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
        // "port=x # note" is cut at the '#', while "log=/tmp/a#b" keeps its '#'.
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

std::optional<Setting> settingOf(std::string_view line) {
    line = trimmed(withoutComment(line));
    if (line.empty()) {
        return std::nullopt;
    }
    // The first '=' splits the line, so a value may itself contain '='. A line such as "foo" with
    // no '=' gives a name and no value.
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
        return Setting{line, std::nullopt};
    }
    return Setting{trimmed(line.substr(0, eq)), trimmed(line.substr(eq + 1))};
}

// The kinds that override each other: station and locator are both the place. The tracker
// settings, the line settings, the web settings and the mode are kinds of their own, past
// `tracker`, one per option.
enum class Kind { port, place, target, rotctld, log, tracker };

Kind kindOf(OptionName name) {
    if (isTrackerOption(name) || isLineOption(name) || isWebOption(name) ||
        name == OptionName::mode) {
        // Each of these options gets its own key, Kind::tracker plus the option's index. Since
        // park's index is 6, these keys start at 11 and cannot collide with the five fixed kinds;
        // Kind::tracker itself is never returned.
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
    // azel has no fixed kind, so its key is looked up the same way parseConfigText does it.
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
    // An empty folder gives an empty path, which readServiceSettings and readConfigFile treat as
    // no file to read.
    return folder.empty() ? std::string() : folder + "/beamlink/beamlink.conf";
}

ConfigFile parseConfigText(std::string_view text, const std::string& fileName, Program which) {
    ConfigFile file;
    // The window goes on without the line, the service does not start: it says only why.
    const std::string_view ignored = which == Program::window ? "; line ignored" : "";
    // A file with an encoding problem gives no options at all, only that one warning.
    if (const std::string problem = configEncodingProblem(text); !problem.empty()) {
        file.warnings.push_back(fileName + (which == Program::window ? ": skipped: " : ": ") +
                                problem);
        return file;
    }
    // The mark is stripped only after the encoding check, and then it plays no part in the line
    // numbers.
    text = withoutMark(text);
    CommandLineOptions& o = file.options;
    std::map<Kind, std::size_t> givenOn;  // the line each kind was set on
    std::size_t targetLine = 0;
    std::size_t number = 0;
    for (const Line& line : splitLines(text)) {
        ++number;
        const auto setting = settingOf(line.body);
        if (!setting) {
            continue;
        }
        const auto warn = [&](const std::string& why) {
            file.warnings.push_back(fileName + ":" + std::to_string(number) + ": " + why +
                                    std::string(ignored));
        };
        const std::string name(setting->name);
        // A line without '=' is refused even if it is a known name.
        if (!setting->value) {
            warn("expected name=value, such as locator=JO22nb");
            continue;
        }
        const auto option = optionNamed(name);
        if (!option) {
            warn("unknown setting '" + name + "'");
            continue;
        }
        // One file may serve both programs; the window always starts in "No external unit".
        if (*option == OptionName::mode && which == Program::window) {
            continue;
        }
        const Kind kind = kindOf(*option);
        // The first line of a kind wins and later ones are reported: station= followed by locator=
        // gives "the place was already given on line N".
        if (const auto earlier = givenOn.find(kind); earlier != givenOn.end()) {
            warn(std::string(kind == Kind::place ? "the place" : name) +
                 " was already given on line " + std::to_string(earlier->second));
            continue;
        }
        if (const std::string clash = sourceClash(kind, givenOn); !clash.empty()) {
            warn(name + " and the " + clash + " both choose the position sent");
            continue;
        }
        // A value that is refused leaves the option unset and its kind free, so a later line of
        // the same kind can still take effect.
        const std::string why = setOptionValue(*option, *setting->value, o);
        if (!why.empty()) {
            std::string message = name;
            message.append(" '").append(*setting->value).append("': ").append(why);
            warn(message);
            continue;
        }
        // Only lines that were used are recorded, and these records are what the duplicate and
        // clash checks above see.
        givenOn[kind] = number;
        if (kind == Kind::target) {
            targetLine = number;
        } else if (kind == Kind::rotctld) {
            file.rotctldLine = number;
        }
    }
    // A body needs a place to be seen from; without one it is dropped, and the warning points at
    // the target's line.
    if (o.target && !o.station) {
        o.target.reset();
        file.warnings.push_back(fileName + ":" + std::to_string(targetLine) +
                                ": target needs a place (station= or locator=)" +
                                std::string(ignored));
    }
    return file;
}

ConfigFile readConfigFile(const std::string& path) {
    if (path.empty()) {
        return {};
    }
    const SmallFile read = readSmallFile(path, kMaxConfigSize);
    // Only a refused read is reported; for any other status the text that was read is parsed.
    if (read.status == SmallFile::Status::refused) {
        ConfigFile skipped;
        skipped.warnings.push_back(path + ": skipped: " + read.why);
        return skipped;
    }
    return parseConfigText(read.text, path);
}

// Each tracker setting on the command line replaces the file's (azel.dat goes with the source).
static void takeTrackerSettings(TrackerSettings& o, const TrackerSettings& f) {
    // Fills only the settings the command line left unset. azel is not taken here; combineSettings
    // takes it together with the other position sources.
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

// Each line setting on the command line replaces the file's, one by one.
static void takeLineSettings(LineSettings& o, const LineSettings& f) {
    const auto take = [](auto& mine, const auto& file) {
        if (!mine) {
            mine = file;
        }
    };
    take(o.baud, f.baud);
    take(o.dataBits, f.dataBits);
    take(o.parity, f.parity);
    take(o.stopBits, f.stopBits);
    take(o.flow, f.flow);
}

StartSettings combineSettings(const CommandLineOptions& commandLine, const ConfigFile& file,
                              bool placeAndBodyOnly) {
    StartSettings s;
    CommandLineOptions& o = s.options;
    const CommandLineOptions& f = file.options;
    o = commandLine;
    // The command line counts as choosing the source if it gives a place, a rotator port or an
    // azel file.
    const bool sourceOnCommandLine =
        commandLine.station || commandLine.rotctld || commandLine.tracker.azel;
    // Only when the command line chooses no source does the file's source come in. The locator is
    // copied along with the station, so it is written back the same way.
    if (!sourceOnCommandLine) {
        o.station = f.station;
        o.locator = f.locator;
        if (!commandLine.target) {
            o.target = f.target;
        }
        // The file's rotator port is taken only when the file has no station, so at most one
        // source comes from the file.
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
    // When placeAndBodyOnly is true, everything that is not the place or the body is left as the
    // command line gave it.
    if (!placeAndBodyOnly) {
        takeTrackerSettings(o.tracker, f.tracker);
        takeLineSettings(o.line, f.line);
        takeWebSettings(o.web, f.web);
        if (!o.mode) {
            o.mode = f.mode;
        }
        if (!o.port) {
            o.port = f.port;
        }
        if (!o.log) {
            o.log = f.log;
        }
    }
    // Because the file's target needs the file's place, only a target given on the command line
    // can be left without a place at this point.
    if (commandLine.target && !o.station) {
        s.error =
            "--target needs the place it is seen from: give --station or --locator, or station= "
            "or locator= in beamlink.conf";
    }
    return s;
}

// Checks a value before it is written to the file, so it reads back unchanged. A blank at either
// end would be trimmed, a '#' after a blank ("a #b") would start a comment, and a control
// character (a tab included) or a line break would break the line.
std::string configValueProblem(std::string_view value) {
    for (std::size_t i = 0; i < value.size(); ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        if (c < 0x20 || c == 0x7f) {
            return "no line breaks or control characters";
        }
        if (c == '#' && i > 0 && (value[i - 1] == ' ' || value[i - 1] == '\t')) {
            return "no '#' after a blank (it would start a comment)";
        }
    }
    if (!value.empty() && (value.front() == ' ' || value.back() == ' ')) {
        return "no blanks at the start or end";
    }
    return {};
}

std::vector<OptionName> allOptionNames() {
    return {kWriteOrder.begin(), kWriteOrder.end()};
}

// Rewrites only the options in `names`; every other line, comments and unknown names included, is
// copied byte for byte.
std::string updateConfigText(std::string_view text, const CommandLineOptions& settings,
                             const std::vector<OptionName>& names) {
    const auto touched = [&names](OptionName name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    std::string out;
    if (text.starts_with(kUtf8Mark)) {
        out.append(kUtf8Mark);
    }
    // The file's own line end, taken from its first line that has one; "\n" when it has none.
    std::string newline = "\n";
    std::map<OptionName, bool> written;
    bool first = true;
    for (const Line& line : splitLines(withoutMark(text))) {
        if (first && !line.end.empty()) {
            newline = std::string(line.end);
        }
        first = false;
        const auto setting = settingOf(line.body);
        const auto option =
            setting && setting->value ? optionNamed(setting->name) : std::optional<OptionName>();
        if (!option || !touched(*option)) {
            out.append(line.body).append(line.end);
            continue;
        }
        // The first line of a touched option gets the current value, in the form the option is
        // written. Later lines of that option, and every line of an option that is now unset, are
        // dropped.
        const auto value = optionValueText(*option, settings);
        if (value && !written[*option]) {
            written[*option] = true;
            out.append(optionText(*option)).append("=").append(*value).append(line.end);
        }
    }
    // Ends the last line before appending, unless the output is empty or only the mark.
    if (!out.empty() && out.back() != '\n' && out != kUtf8Mark) {
        out += newline;
    }
    // Touched options that were not in the file are appended in kWriteOrder. A touched name
    // outside kWriteOrder is updated if it is already in the file but never added.
    for (const OptionName option : kWriteOrder) {
        if (!touched(option)) {
            continue;
        }
        if (const auto value = optionValueText(option, settings); value && !written[option]) {
            out.append(optionText(option)).append("=").append(*value).append(newline);
        }
    }
    keepLineMark(out, text.starts_with(kUtf8Mark));
    return out;
}

namespace {

// Names that cannot stand beside each other in the file: a place and the other place, a place
// and the rotator port.
constexpr std::pair<std::string_view, std::string_view> kExcludes[] = {
    {"station", "locator"}, {"station", "rotctld"}, {"locator", "rotctld"}};

std::optional<std::string> valueOf(const ConfigValues& values, const std::string& name) {
    const auto it = values.find(name);
    return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
}

// Where a name not in the file yet goes: the known ones in the usual order, then the others.
std::size_t writeRank(const std::string& name) {
    for (std::size_t i = 0; i < kWriteOrder.size(); ++i) {
        if (optionText(kWriteOrder[i]) == name) {
            return i;
        }
    }
    return kWriteOrder.size();
}

}  // namespace

std::string configEncodingProblem(std::string_view text) {
    // A UTF-16 byte-order mark at the start, either byte order, or any NUL byte is reported as
    // UTF-16.
    if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF") ||
        text.find('\0') != std::string_view::npos) {
        return "UTF-16 text (or other text with NUL bytes), not UTF-8: save it as UTF-8";
    }
    if (const std::size_t at = firstNonUtf8(text); at != std::string_view::npos) {
        // The byte position is counted from 1.
        return "not UTF-8 text (byte " + std::to_string(at + 1) + "): save it as UTF-8";
    }
    return {};
}

ConfigValues configValues(std::string_view text) {
    ConfigValues values;
    for (const Line& line : splitLines(withoutMark(text))) {
        if (const auto setting = settingOf(line.body); setting && setting->value) {
            // emplace keeps the first occurrence of a name, in step with parseConfigText, where
            // the first line wins. Names are not checked against the known options.
            values.emplace(std::string(setting->name), std::string(*setting->value));
        }
    }
    return values;
}

ConfigValues settingValues(const CommandLineOptions& settings,
                           const std::vector<OptionName>& names) {
    ConfigValues values;
    for (const OptionName name : names) {
        // Unset options are left out, so a missing name means "not set".
        if (const auto value = optionValueText(name, settings)) {
            values.emplace(std::string(optionText(name)), *value);
        }
    }
    return values;
}

ConfigMerge mergeConfigText(std::string_view disk, const ConfigEdit& edit, bool overwrite) {
    ConfigMerge merge;
    // What the operator edited: name -> new value, none to take the line out.
    std::map<std::string, std::optional<std::string>> changes;
    // Walks both maps so that a name present only in `shown`, which the operator removed, also
    // becomes a change, with none as its value.
    for (const ConfigValues* side : {&edit.shown, &edit.chosen}) {
        for (const auto& [name, value] : *side) {
            const auto chosen = valueOf(edit.chosen, name);
            if (valueOf(edit.shown, name) != chosen) {
                changes[name] = chosen;
            }
        }
    }
    const ConfigValues now = configValues(disk);
    for (const auto& [name, chosen] : changes) {
        const auto onDisk = valueOf(now, name);
        // A conflict arises when the file changed on disk since `base` was read, to something
        // other than what the operator chose. The same change made on both sides is no conflict.
        if (onDisk != valueOf(edit.base, name) && onDisk != chosen) {
            merge.conflicts.push_back({name, onDisk, chosen});
        }
    }
    if (!merge.conflicts.empty() && !overwrite) {
        // With conflicts and no overwrite, the text is left empty and only the conflicts are
        // returned.
        return merge;
    }
    // Iterates over a copy because the loop adds entries to `changes`. Choosing locator=JO22nb,
    // for example, takes out the station= and rotctld= lines unless those were edited themselves.
    for (const auto& [name, value] : std::map(changes)) {
        if (!value) {
            continue;
        }
        for (const auto& [a, b] : kExcludes) {
            const std::string_view other = name == a ? b : name == b ? a : std::string_view();
            if (!other.empty() && !changes.contains(std::string(other))) {
                changes[std::string(other)] = std::nullopt;
            }
        }
    }

    std::string& out = merge.text;
    if (disk.starts_with(kUtf8Mark)) {
        out.append(kUtf8Mark);
    }
    std::string newline = "\n";
    bool first = true;
    std::map<std::string, bool> written;
    for (const Line& line : splitLines(withoutMark(disk))) {
        if (first && !line.end.empty()) {
            newline = std::string(line.end);
        }
        first = false;
        const auto setting = settingOf(line.body);
        const auto change =
            setting && setting->value ? changes.find(std::string(setting->name)) : changes.end();
        if (change == changes.end()) {
            out.append(line.body).append(line.end);
            continue;
        }
        // A change to none drops the line, and `written` keeps a name to one line.
        if (change->second && !written[change->first]) {
            written[change->first] = true;
            out.append(change->first).append("=").append(*change->second).append(line.end);
        }
    }
    if (!out.empty() && out.back() != '\n' && out != kUtf8Mark) {
        out += newline;
    }
    std::vector<std::pair<std::string, std::string>> added;
    for (const auto& [name, value] : changes) {
        if (value && !written[name]) {
            added.emplace_back(name, *value);
        }
    }
    // New names are appended in the usual order.
    std::stable_sort(added.begin(), added.end(), [](const auto& x, const auto& y) {
        return writeRank(x.first) < writeRank(y.first);
    });
    for (const auto& [name, value] : added) {
        out.append(name).append("=").append(value).append(newline);
    }
    keepLineMark(out, disk.starts_with(kUtf8Mark));
    return merge;
}

std::vector<ConfigConflict> saveConfigEdit(const std::string& path, const ConfigEdit& edit,
                                           bool overwrite, std::chrono::milliseconds lockWait,
                                           const std::function<bool()>& wanted) {
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (!folder.empty()) {
        // create_directories throws std::filesystem::error if the folder cannot be made.
        std::filesystem::create_directories(folder);
    }
    FileUpdate file(path, lockWait);
    // `wanted` is asked once the FileUpdate has been made; a false answer ends the save without
    // writing anything and reports no conflicts.
    if (wanted && !wanted()) {
        return {};
    }
    const std::string disk = file.read(kMaxConfigSize);
    if (const std::string problem = configEncodingProblem(disk); !problem.empty()) {
        // A file on disk that is not UTF-8 text is not rewritten; the error says so.
        throw std::runtime_error("the file is " + problem + "; it was left as it is");
    }
    ConfigMerge merge = mergeConfigText(disk, edit, overwrite);
    if (!merge.conflicts.empty() && !overwrite) {
        return merge.conflicts;
    }
    // Written only when there are no conflicts, or when overwrite is set.
    file.replace(merge.text);
    return {};
}

void saveConfigFile(const std::string& path, const CommandLineOptions& settings,
                    const std::vector<OptionName>& names) {
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (!folder.empty()) {
        std::filesystem::create_directories(folder);
    }
    FileUpdate file(path, kLockWait);
    // No three-way merge: the named options are written from `settings` over whatever the file
    // holds.
    file.replace(updateConfigText(file.read(kMaxConfigSize), settings, names));
}

}  // namespace beamlink
