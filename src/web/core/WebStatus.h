// SPDX-License-Identifier: MIT
#pragma once
// The station's state as the web port shows it, filled by the engine on every change. Plain
// types, no Qt: the JSON text is built here so every view and test reads the same fields.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace beamlink::web {

using UtcTime = std::chrono::system_clock::time_point;

// The entries the page can ask for; Time is a request only (it ends on Data), never selected.
enum class WebMode { None, Data, Control, Time };

std::optional<WebMode> parseWebMode(std::string_view text);
std::string_view formatWebMode(WebMode mode);

enum class WebLink { Closed, Open, Lost };

std::string_view formatWebLink(WebLink link);

struct WebPosition {
    double az = 0;
    double el = 0;

    bool operator==(const WebPosition&) const = default;
};

struct WebAntenna {
    WebPosition position;
    UtcTime at;  // when the report came; the page works out its age

    bool operator==(const WebAntenna&) const = default;
};

struct WebRotator {
    int clients = 0;
    std::optional<UtcTime> lastCommand;

    bool operator==(const WebRotator&) const = default;
};

struct WebStatus {
    WebMode mode = WebMode::None;
    bool timePending = false;
    WebLink link = WebLink::Closed;
    bool cts = false;
    std::string port;
    WebPosition sent;
    std::optional<WebAntenna> antenna;
    std::uint64_t records = 0;
    std::vector<std::string> warnings;
    std::optional<WebRotator> rotator;  // only when a rotator port is served
    std::string statusText;             // the status line as the window shows it

    bool operator==(const WebStatus&) const = default;
};

// One JSON object; numbers with '.' whatever the process locale, times as ISO 8601 UTC with
// milliseconds.
std::string toJson(const WebStatus& status);

// JSON string literal of any bytes, quotes included: control characters escaped, invalid UTF-8
// replaced by U+FFFD so the text always parses.
std::string jsonString(std::string_view text);
std::string isoUtc(UtcTime at);

}  // namespace beamlink::web
