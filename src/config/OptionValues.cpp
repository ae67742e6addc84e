// SPDX-License-Identifier: MIT
#include "OptionValues.h"

#include <arpa/inet.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "CommandLine.h"
#include "LineSettings.h"
#include "Maidenhead.h"
#include "WebSettings.h"

namespace beamlink {

namespace {

// One entry per OptionName enumerator, giving the long name used on the command line and as the
// key in beamlink.conf. optionNamed and optionText both search it from the front, so lookups do
// not depend on the order of the entries.
constexpr std::array<std::pair<OptionName, std::string_view>, 23> kNames = {{
    {OptionName::port, "port"},
    {OptionName::station, "station"},
    {OptionName::locator, "locator"},
    {OptionName::target, "target"},
    {OptionName::rotctld, "rotctld"},
    {OptionName::log, "log"},
    {OptionName::park, "park"},
    {OptionName::moveRate, "move-rate"},
    {OptionName::azimuthOffset, "azimuth-offset"},
    {OptionName::elevationOffset, "elevation-offset"},
    {OptionName::azimuthLimits, "azimuth-limits"},
    {OptionName::elevationLimits, "elevation-limits"},
    {OptionName::azel, "azel"},
    {OptionName::azelBody, "azel-body"},
    {OptionName::baud, "baud"},
    {OptionName::dataBits, "data-bits"},
    {OptionName::parity, "parity"},
    {OptionName::stopBits, "stop-bits"},
    {OptionName::flow, "flow"},
    {OptionName::web, "web"},
    {OptionName::webTokenFile, "web-token-file"},
    {OptionName::webHost, "web-host"},
    {OptionName::mode, "mode"},
}};

// In the order of the radio group's entries they select.
constexpr std::array<std::pair<StartMode, std::string_view>, 4> kModeNames = {{
    {StartMode::none, "none"},
    {StartMode::data, "data"},
    {StartMode::control, "control"},
    {StartMode::time, "time"},
}};

// A whole finite decimal number with '.' whatever the locale.
std::optional<double> number(std::string_view text) {
    // std::from_chars does not accept a leading '+', so one is dropped here and "+5" reads as 5.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    // Text that does not start with a sign, a digit or '.' is refused before parsing. This rejects
    // leading blanks (" 5"), which from_chars would also refuse, and words such as "inf" or "nan",
    // which from_chars would accept. A leading '.' is allowed, so ".5" reads as 0.5.
    if (text.empty() || !(text.front() == '-' || text.front() == '.' ||
                          (text.front() >= '0' && text.front() <= '9'))) {
        return std::nullopt;
    }
    double value = 0;
    // from_chars ignores the locale, which is how '.' stays the decimal point on any system.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed, so "5x" is refused. An out-of-range value fails with an
    // error. "-inf" and "-nan" get past the first-character check because they start with '-', and
    // isfinite refuses them here.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// Always returns at least one part: empty text gives one empty part, "a,,b" gives "a", "" and "b",
// and a trailing separator gives a trailing empty part.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(separator, start);
        // When no separator is left, a length of npos takes the rest of the text.
        parts.push_back(text.substr(start, at == std::string_view::npos ? at : at - start));
        if (at == std::string_view::npos) {
            return parts;
        }
        start = at + 1;
    }
}

// "52.2, 5.1, 30" gives latitude 52.2, longitude 5.1 and height 30 m. Only blanks before the
// second and third parts are dropped, so a trailing blank makes number() fail.
std::optional<Station> parseStation(std::string_view text) {
    auto parts = split(text, ',');
    // As people write a list: "52.2, 5.1".
    for (std::size_t i = 1; i < parts.size(); ++i) {
        while (!parts[i].empty() && parts[i].front() == ' ') {
            parts[i].remove_prefix(1);
        }
    }
    if (parts.size() < 2 || parts.size() > 3) {
        return std::nullopt;
    }
    const auto lat = number(parts[0]);
    const auto lon = number(parts[1]);
    // A missing height counts as 0, which optionValueText relies on when it leaves a zero height
    // out.
    const auto height = parts.size() == 3 ? number(parts[2]) : std::optional<double>(0.0);
    if (!lat || !lon || !height || *lat < -90 || *lat > 90 || *lon < -180 || *lon > 180 ||
        *height < -1000 || *height > 100000) {
        return std::nullopt;
    }
    return Station{*lat, *lon, *height};
}

// Only literal IPv4 or IPv6 addresses and "localhost" pass; other host names are refused. The
// 16-byte buffer holds an IPv6 address.
bool isAddress(const std::string& host) {
    unsigned char buffer[16];
    return host == "localhost" || inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
           inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

std::optional<RotctldAddress> parseRotctld(std::string_view text) {
    RotctldAddress address;
    std::string_view portText = text;
    // The last colon separates the port, so an IPv6 host can keep its own colons: "[::1]:4533"
    // gives host "::1" and port 4533. Text without a colon is read as a bare port, and the host is
    // left as the struct sets it.
    const std::size_t colon = text.rfind(':');
    if (colon != std::string_view::npos) {
        std::string_view host = text.substr(0, colon);
        portText = text.substr(colon + 1);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
            host = host.substr(1, host.size() - 2);
        }
        address.host = std::string(host);
        // inet_pton reads c_str(), which would stop at an embedded NUL, so a host containing one
        // is refused outright.
        if (host.find('\0') != std::string_view::npos || !isAddress(address.host)) {
            return std::nullopt;
        }
    }
    unsigned port = 0;
    const auto [end, error] =
        std::from_chars(portText.data(), portText.data() + portText.size(), port);
    // An empty port (as in "host:"), trailing text, a sign, 0, or anything above 65535 is refused.
    if (portText.empty() || error != std::errc() || end != portText.data() + portText.size() ||
        port < 1 || port > 65535) {
        return std::nullopt;
    }
    address.port = static_cast<std::uint16_t>(port);
    return address;
}

// Shortest text that reads back as the same double.
std::string numberText(double value) {
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    // to_chars gives the shortest text that parses back to the same double. Only its error branch
    // gives "0".
    return error == std::errc() ? std::string(buffer, end) : std::string("0");
}

}  // namespace

std::optional<double> optionNumber(std::string_view text) {
    return number(text);
}

std::string optionNumberText(double value) {
    return numberText(value);
}

// The match is exact and case-sensitive.
std::optional<StartMode> startModeNamed(std::string_view name) {
    for (const auto& [mode, text] : kModeNames) {
        if (text == name) {
            return mode;
        }
    }
    return std::nullopt;
}

std::string_view startModeText(StartMode mode) {
    // Indexes kModeNames by the enum's value, so that table has to stay in the order of StartMode.
    return kModeNames[static_cast<std::size_t>(mode)].second;
}

// The name is matched exactly, without dashes, so "--port" finds nothing.
std::optional<OptionName> optionNamed(std::string_view name) {
    for (const auto& [option, text] : kNames) {
        if (text == name) {
            return option;
        }
    }
    return std::nullopt;
}

std::string_view optionText(OptionName name) {
    for (const auto& [option, text] : kNames) {
        if (option == name) {
            return text;
        }
    }
    // An empty view for a value outside the table.
    return {};
}

// Each case parses the value before it assigns anything, so a refused value leaves `o` as it was.
// Groups of options are passed to the setter for their own struct.
std::string setOptionValue(OptionName name, std::string_view value, CommandLineOptions& o) {
    switch (name) {
        case OptionName::port:
            if (value.empty() || value.find('\0') != std::string_view::npos) {
                return "needs a port name";
            }
            o.port = std::string(value);
            return {};
        case OptionName::station: {
            const auto station = parseStation(value);
            if (!station) {
                return "expected LAT,LON[,HEIGHT] in degrees (-90..90, -180..180) and metres";
            }
            o.station = station;
            // A station given as coordinates drops any locator, so optionValueText writes station=
            // and not locator=.
            o.locator.reset();
            return {};
        }
        case OptionName::locator: {
            const auto centre = locatorCentre(value);
            if (!centre) {
                return "not a Maidenhead locator: " + locatorProblem(value);
            }
            // A locator sets the station to the square's centre at height 0 and also keeps the
            // locator text. Keeping the text is what makes optionValueText write locator= instead
            // of the derived coordinates.
            o.station = Station{centre->latitude, centre->longitude, 0.0};
            o.locator = std::string(value);
            return {};
        }
        case OptionName::target: {
            const auto body = bodyFromName(value);
            if (!body) {
                return "expected moon, sun, cas-a, cyg-a, tau-a or vir-a";
            }
            o.target = body;
            return {};
        }
        case OptionName::rotctld: {
            const auto address = parseRotctld(value);
            if (!address) {
                return "expected [ADDRESS:]PORT with an IP address and a port 1..65535";
            }
            o.rotctld = address;
            return {};
        }
        case OptionName::log:
            if (value.empty() || value.find('\0') != std::string_view::npos) {
                return "needs a file name";
            }
            o.log = std::string(value);
            return {};
        case OptionName::park:
        case OptionName::moveRate:
        case OptionName::azimuthOffset:
        case OptionName::elevationOffset:
        case OptionName::azimuthLimits:
        case OptionName::elevationLimits:
        case OptionName::azel:
        case OptionName::azelBody:
            return setTrackerValue(name, value, o.tracker);
        case OptionName::baud:
        case OptionName::dataBits:
        case OptionName::parity:
        case OptionName::stopBits:
        case OptionName::flow:
            return setLineValue(name, value, o.line);
        case OptionName::web:
        case OptionName::webTokenFile:
        case OptionName::webHost:
            return setWebValue(name, value, o.web);
        case OptionName::mode:
            if (const auto mode = startModeNamed(value)) {
                o.mode = mode;
                return {};
            }
            return "expected none, data, control or time";
    }
    // Reached only for a value outside the enumerators, since the switch has a case for each of
    // them.
    return "unknown setting";
}

// Gives none for an option that `o` does not hold, so callers can tell "not set" apart from a
// value.
std::optional<std::string> optionValueText(OptionName name, const CommandLineOptions& o) {
    switch (name) {
        case OptionName::port:
            return o.port;
        case OptionName::station: {
            // A station that came from a locator is not written as coordinates; the locator case
            // writes it.
            if (!o.station || o.locator) {
                return std::nullopt;
            }
            // Built by appending: g++ 12 at -O3 warns falsely (-Wrestrict) on "," + a string.
            std::string text = numberText(o.station->latitude);
            text.append(",").append(numberText(o.station->longitude));
            // A height of 0 is left out, which reads back as 0 through parseStation.
            if (o.station->height != 0) {
                text.append(",").append(numberText(o.station->height));
            }
            return text;
        }
        case OptionName::locator:
            // The locator text counts only while a station is set.
            return o.station ? o.locator : std::nullopt;
        case OptionName::target:
            return o.target ? std::optional<std::string>(std::string(bodyName(*o.target)))
                            : std::nullopt;
        case OptionName::rotctld: {
            if (!o.rotctld) {
                return std::nullopt;
            }
            if (o.rotctld->host == "127.0.0.1") {
                return std::to_string(o.rotctld->port);
            }
            // An IPv6 host contains ':', so it is bracketed to make parseRotctld's last-colon
            // split land on the port: host "::1" with port 4533 is written as "[::1]:4533".
            const bool bracketed = o.rotctld->host.find(':') != std::string::npos;
            std::string text = bracketed ? "[" : "";
            text.append(o.rotctld->host).append(bracketed ? "]:" : ":");
            return text.append(std::to_string(o.rotctld->port));
        }
        case OptionName::log:
            return o.log;
        case OptionName::park:
        case OptionName::moveRate:
        case OptionName::azimuthOffset:
        case OptionName::elevationOffset:
        case OptionName::azimuthLimits:
        case OptionName::elevationLimits:
        case OptionName::azel:
        case OptionName::azelBody:
            return trackerValueText(name, o.tracker);
        case OptionName::baud:
        case OptionName::dataBits:
        case OptionName::parity:
        case OptionName::stopBits:
        case OptionName::flow:
            return lineValueText(name, o.line);
        case OptionName::web:
        case OptionName::webTokenFile:
        case OptionName::webHost:
            return webValueText(name, o.web);
        case OptionName::mode:
            return o.mode ? std::optional<std::string>(std::string(startModeText(*o.mode)))
                          : std::nullopt;
    }
    return std::nullopt;
}

}  // namespace beamlink
