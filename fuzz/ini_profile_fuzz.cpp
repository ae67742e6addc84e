// SPDX-License-Identifier: MIT
// Any INI text edited with the seven port-setting keys: every line of the old text must come
// through unchanged (apart from a line end added to a last line without one), the only other
// lines are the section header and the seven keys with their new values, and writing the same
// values again changes nothing, so the keys hold their new values where a reader looks.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "IniText.h"

namespace {

struct Line {
    std::string_view body;
    std::string_view end;
};

// Line ends are "\r\n", "\n" and a lone "\r".
std::vector<Line> splitLines(std::string_view text) {
    std::vector<Line> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t stop = at;
        while (stop < text.size() && text[stop] != '\r' && text[stop] != '\n') {
            ++stop;
        }
        std::size_t end = stop;
        if (end < text.size()) {
            end += text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1;
        }
        lines.push_back({text.substr(at, stop - at), text.substr(stop, end - stop)});
        at = end;
    }
    return lines;
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// Whether the line sets `key`: the text before the first '=', less blanks and tabs.
bool setsKey(std::string_view body, std::string_view key) {
    const auto equals = body.find('=');
    if (equals == std::string_view::npos) {
        return false;
    }
    std::string_view name = body.substr(0, equals);
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) {
        name.remove_prefix(1);
    }
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) {
        name.remove_suffix(1);
    }
    return sameNoCase(name, key);
}

void check(bool ok) {
    if (!ok) {
        __builtin_trap();
    }
}

const char* const kSections[] = {"ComPort1", "comport1", "COMPORT1", "Other"};
const char* const kValues[] = {"COM1", "", "9600", "a b", "x=y", "[ComPort1]", "; note", "Custom"};
const char* const kKeys[] = {"Port",     "BaudRate", "CustomBaudRate", "StopBits",
                             "DataBits", "Parity",   "FlowControl"};
constexpr std::size_t kKeyCount = sizeof kKeys / sizeof kKeys[0];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte picks the section's spelling and the values; the rest is the file.
    const std::string section = kSections[data[0] & 3];
    std::vector<std::pair<std::string, std::string>> writes;
    std::vector<std::string> entries;  // the lines the writes make
    for (std::size_t k = 0; k < kKeyCount; ++k) {
        writes.emplace_back(kKeys[k], kValues[((data[0] >> 2) + k) % 8]);
        entries.push_back(writes[k].first + "=" + writes[k].second);
    }
    const std::string header = "[" + section + "]";
    const std::string before(reinterpret_cast<const char*>(data + 1), size - 1);

    beamlink::IniText ini(before);
    for (const auto& [key, value] : writes) {
        ini.WriteString(section, key, value);
    }
    const std::string after = ini.text();

    const auto oldLines = splitLines(before);
    const auto newLines = splitLines(after);
    const std::string_view eol =
        !oldLines.empty() && !oldLines[0].end.empty() ? oldLines[0].end : "\n";
    std::size_t next = 0;  // the first old line not yet seen in the new text
    bool headerAdded = false;
    std::vector<bool> keyWritten(kKeyCount, false);
    for (std::size_t n = 0; n < newLines.size(); ++n) {
        const Line& line = newLines[n];
        const bool lastOld = next + 1 == oldLines.size();
        // A kept line keeps its end; only an old last line without one may gain one.
        auto endKept = [&](const Line& old) {
            return line.end == old.end || (lastOld && old.end.empty() && line.end == eol);
        };
        if (next < oldLines.size() && line.body == oldLines[next].body && endKept(oldLines[next])) {
            ++next;
            continue;
        }
        std::size_t k = 0;
        while (k < kKeyCount && line.body != entries[k]) {
            ++k;
        }
        if (k < kKeyCount) {
            check(!keyWritten[k]);
            keyWritten[k] = true;
            if (next < oldLines.size() && setsKey(oldLines[next].body, writes[k].first)) {
                check(endKept(oldLines[next]));  // replaced in place
                ++next;
                continue;
            }
        } else {
            check(line.body == header && !headerAdded);
            headerAdded = true;
        }
        // An added line: the file's own line end, or none as the new last line of a file
        // that ended without one. A lone CR where a line feed follows would merge with it,
        // so there the line above lends its end.
        check(line.end == eol || (line.end.empty() && n + 1 == newLines.size()) ||
              (eol == "\r" && n > 0 && line.end == newLines[n - 1].end));
    }
    check(next == oldLines.size());
    for (std::size_t k = 0; k < kKeyCount; ++k) {
        check(after.find(entries[k]) != std::string::npos);
    }

    beamlink::IniText again(after);
    for (const auto& [key, value] : writes) {
        again.WriteString(section, key, value);
    }
    check(again.text() == after);
    return 0;
}
