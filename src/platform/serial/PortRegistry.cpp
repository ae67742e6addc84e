// SPDX-License-Identifier: MIT
#include "PortRegistry.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <ostream>

#include "PortList.h"
#include "PortName.h"
#include "SmallFile.h"

namespace beamlink {

namespace {

// A registry is a short list of names; anything larger is not one.
constexpr std::size_t kMaxRegistrySize = 64 * 1024;
// Longer names are rejected by malformed().
constexpr std::size_t kMaxNameLength = 255;

bool lessNoCase(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) <
               std::tolower(static_cast<unsigned char>(y));
    });
}

// Only spaces, tabs and carriage returns are trimmed, so lines ending in CRLF read the same as LF
// lines. Other control characters stay and are then rejected by malformed().
std::string trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

// `prefix` must be lower case; only the characters of `text` are lowered.
bool startsWithNoCase(const std::string& text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char p, char c) {
               return p == std::tolower(static_cast<unsigned char>(c));
           });
}

// Why a name cannot be a port, or nullptr when it can.
const char* malformed(const std::string& name) {
    // The length is checked before the character scan. Callers pass only non-empty names, since
    // name.back() is read below: readRegisteredPorts skips empty lines and listByIdPorts always
    // passes a full path.
    if (name.size() > kMaxNameLength) {
        return "name too long";
    }
    for (unsigned char c : name) {
        // A space is rejected along with control characters, so a name is one token: "COM 1" is
        // skipped.
        if (c < 0x20 || c == 0x7f || c == ' ') {
            return "blank or control character in name";
        }
    }
    // Any name that starts with rfc2217: must parse fully, so a typo is warned about instead of
    // being treated as a /dev path by devicePathOf.
    if (startsWithNoCase(name, "rfc2217:") && !networkPortOf(name)) {
        return "network port needs rfc2217://HOST:PORT";
    }
    // A trailing '/' means a directory, which a port name cannot be.
    if (name.back() == '/') {
        return "names a directory";
    }
    return nullptr;
}

}  // namespace

// The per-user file is listed only when a config folder is known; the system file is always
// listed.
std::vector<std::string> PortSources::defaultRegistryFiles() {
    std::vector<std::string> files;
    if (const std::string config = userConfigFolder(); !config.empty()) {
        files.push_back(config + "/beamlink/ports");
    }
    files.emplace_back("/etc/beamlink/ports");
    return files;
}

// Entries are checked as full paths, so the directory counts toward the 255-character limit. A
// directory that cannot be opened gives an empty list, and a failing readdir simply ends it.
std::vector<std::string> listByIdPorts(const std::string& dir) {
    std::unique_ptr<DIR, int (*)(DIR*)> stream(::opendir(dir.c_str()), ::closedir);
    if (!stream) {
        return {};
    }
    std::vector<std::string> ports;
    while (const dirent* entry = ::readdir(stream.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && !malformed(dir + "/" + name)) {
            ports.push_back(dir + "/" + name);
        }
    }
    return ports;
}

std::vector<std::string> readRegisteredPorts(const std::string& file, std::ostream& warnings) {
    // Non-blocking and regular files only, so a FIFO or device put there cannot stall the dialog.
    const SmallFile read = readSmallFile(file, kMaxRegistrySize);
    // Any status other than a full read yields no ports and no warning.
    if (read.status != SmallFile::Status::read) {
        return {};
    }
    const std::string& text = read.text;
    std::vector<std::string> ports;
    std::size_t lineNumber = 0;
    // Lines are counted from 1 for the warning. A last line without '\n' is still read, and a
    // trailing '\n' adds no empty line, because `start` then reaches text.size().
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        ++lineNumber;
        std::string_view line(text.data() + start, end - start);
        start = end + 1;
        // Everything from the first '#' on is dropped, so "COM3  # desk" yields "COM3" and a '#'
        // can never be part of a name.
        line = line.substr(0, line.find('#'));
        const std::string name = trimmed(line);
        if (name.empty()) {
            continue;
        }
        if (const char* why = malformed(name)) {
            // For example: "beamlink: /etc/beamlink/ports:4: port skipped (names a directory)".
            warnings << "beamlink: " << file << ":" << lineNumber << ": port skipped (" << why
                     << ")\n";
            continue;
        }
        ports.push_back(name);
    }
    return ports;
}

// "com1" and "COM1" tie without case, then plain order puts "COM1" first, so both stay in a fixed
// order.
void sortPortNames(std::vector<std::string>& names) {
    // Ties broken by plain order so the list never depends on where a name came from.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return lessNoCase(a, b) || (!lessNoCase(b, a) && a < b);
    });
}

std::vector<std::string> listAllPorts(const PortSources& sources,
                                      const std::vector<std::string>& startPorts,
                                      std::ostream& warnings) {
    // A source that cannot be read adds nothing; the other sources are still listed.
    std::vector<std::string> ports = listSerialPorts(sources.sysClassTty);
    const auto add = [&ports](const std::vector<std::string>& more) {
        ports.insert(ports.end(), more.begin(), more.end());
    };
    add(listByIdPorts(sources.byIdDir));
    for (const auto& file : sources.registryFiles) {
        add(readRegisteredPorts(file, warnings));
    }
    for (const auto& port : startPorts) {
        // Start ports skip the malformed() check that registry lines get; only empty ones are left
        // out.
        if (!port.empty()) {
            ports.push_back(port);
        }
    }
    sortPortNames(ports);
    // unique removes only exactly equal neighbours, which the strict sort has made adjacent. Names
    // differing only in case both remain.
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
    return ports;
}

}  // namespace beamlink
