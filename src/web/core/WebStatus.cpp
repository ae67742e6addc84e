// SPDX-License-Identifier: MIT
#include "WebStatus.h"

#include <array>
#include <charconv>
#include <cmath>
#include <ctime>

namespace beamlink::web {
namespace {

// Indexed by the enum's value, so the order must match WebMode's enumerators: parseWebMode casts
// an index back to WebMode and formatWebMode indexes with the cast enum.
constexpr std::array<std::string_view, 4> kModeNames{"none", "data", "control", "time"};
// Same order as WebLink's enumerators; at() in formatWebLink throws std::out_of_range for a value
// outside them.
constexpr std::array<std::string_view, 3> kLinkNames{"closed", "open", "lost"};

// Shortest text that reads back to the same double; to_chars never follows the locale.
std::string number(double value) {
    // NaN and the infinities have no JSON spelling, so they become null rather than text a JSON
    // parser would reject.
    if (!std::isfinite(value)) {
        return "null";
    }
    std::array<char, 32> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    // result.ptr marks the end of the written characters, so the buffer needs no terminating zero.
    return std::string(buffer.data(), result.ptr);
}

// Length of the valid UTF-8 sequence at the start of text, 0 when it is not one.
std::size_t utf8Length(std::string_view text) {
    // byte(0) reads without a size check, so text must not be empty; jsonString calls this only
    // while its text is non-empty.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    char32_t value = 0;
    // Leads C0 and C1 could only encode ASCII in two bytes, so two-byte leads start at C2; leads
    // above F4 would start values past U+10FFFF.
    if (lead < 0x80) {
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid, and jsonString then replaces only its
    // lead byte.
    if (text.size() < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return 0;
        }
        // Each continuation byte adds six bits: E2 82 AC gives 0x2, then (0x2<<6)|0x02 = 0x82,
        // then (0x82<<6)|0x2C = 0x20AC.
        value = (value << 6) | (byte(i) & 0x3F);
    }
    // Two-byte overlongs are already kept out by the C2 bound; here E0 80 80 decodes to 0, which
    // is below 0x800 and refused.
    const bool overlong = (length == 3 && value < 0x800) || (length == 4 && value < 0x10000);
    // UTF-16 surrogate code points, such as ED A0 80, are not allowed in UTF-8.
    const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
    if (overlong || surrogate || value > 0x10FFFF) {
        return 0;
    }
    return length;
}

}  // namespace

// Exact, case-sensitive match: "Data" or " data" gives nullopt.
std::optional<WebMode> parseWebMode(std::string_view text) {
    for (std::size_t i = 0; i < kModeNames.size(); ++i) {
        if (text == kModeNames[i]) {
            return static_cast<WebMode>(i);
        }
    }
    return std::nullopt;
}

std::string_view formatWebMode(WebMode mode) {
    return kModeNames.at(static_cast<std::size_t>(mode));
}

std::string_view formatWebLink(WebLink link) {
    return kLinkNames.at(static_cast<std::size_t>(link));
}

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    // Room for the common case of text that needs no escapes.
    out.reserve(text.size() + 2);
    while (!text.empty()) {
        const unsigned char c = static_cast<unsigned char>(text.front());
        // Taken before the escape checks: every ASCII byte has length 1, so the single-byte
        // branches below see whole characters and only valid multi-byte sequences reach the final
        // append.
        const std::size_t length = utf8Length(text);
        if (length == 0) {
            // Each invalid byte is replaced on its own: E2 82 followed by 'A' gives two U+FFFD
            // escapes and then A, because the 82 also fails as a lead.
            out += "\\ufffd";
            text.remove_prefix(1);
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else if (c == '<') {
            // Never "</script>" in a page that might inline the text.
            out += "\\u003c";
        } else {
            out.append(text.substr(0, length));
        }
        text.remove_prefix(length);
    }
    out += '"';
    return out;
}

std::string isoUtc(UtcTime at) {
    using namespace std::chrono;
    const auto ms = floor<milliseconds>(at.time_since_epoch()).count();
    // Division rounded toward the earlier second, so millis stays 0..999: ms = -1 gives seconds -1
    // and millis 999, i.e. 1969-12-31T23:59:59.999Z.
    const std::time_t seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    const int millis = static_cast<int>(ms - static_cast<long long>(seconds) * 1000);
    std::tm utc{};
    // The reentrant POSIX form, which fills the caller's struct instead of a shared one.
    gmtime_r(&seconds, &utc);
    std::array<char, 40> buffer{};
    const std::size_t n = std::strftime(buffer.data(), buffer.size(), "%Y-%m-%dT%H:%M:%S", &utc);
    std::array<char, 8> fraction{};
    // millis is 0..999, so this writes ".ddd" and Z, six characters that fit the buffer with its
    // terminator.
    std::snprintf(fraction.data(), fraction.size(), ".%03dZ", millis);
    std::string text(buffer.data(), n);
    text += fraction.data();
    return text;
}

// Built by appending only: g++ 12 at -O3 warns falsely (-Wrestrict) on "literal" + std::string.
std::string toJson(const WebStatus& status) {
    std::string out = "{";
    // A comma goes before every field but the first: until then out holds only the opening brace.
    const auto field = [&out](const char* name, const std::string& value) {
        if (out.size() > 1) {
            out += ',';
        }
        out += '"';
        out += name;
        out += "\":";
        out += value;
    };
    const auto flag = [](bool on) { return std::string(on ? "true" : "false"); };
    // Leaves the object open so the antenna can add its "at" member; the sent position is closed
    // with '}' by its caller.
    const auto position = [](double az, double el) {
        std::string p = "{\"az\":";
        p += number(az);
        p += ",\"el\":";
        p += number(el);
        return p;
    };
    field("mode", jsonString(formatWebMode(status.mode)));
    field("timePending", flag(status.timePending));
    field("link", jsonString(formatWebLink(status.link)));
    field("cts", flag(status.cts));
    field("port", jsonString(status.port));
    field("sent", position(status.sent.az, status.sent.el) + '}');
    // A missing antenna or rotator is written as null, so the object has the same keys every time.
    if (status.antenna) {
        std::string antenna = position(status.antenna->position.az, status.antenna->position.el);
        antenna += ",\"at\":";
        antenna += jsonString(isoUtc(status.antenna->at));
        antenna += '}';
        field("antenna", antenna);
    } else {
        field("antenna", "null");
    }
    field("records", std::to_string(status.records));
    std::string warnings = "[";
    for (std::size_t i = 0; i < status.warnings.size(); ++i) {
        if (i > 0) {
            warnings += ',';
        }
        warnings += jsonString(status.warnings[i]);
    }
    warnings += ']';
    field("warnings", warnings);
    if (status.rotator) {
        std::string rotator = "{\"clients\":";
        rotator += std::to_string(status.rotator->clients);
        rotator += ",\"lastCommand\":";
        // An absent last command time is written as null.
        rotator += status.rotator->lastCommand ? jsonString(isoUtc(*status.rotator->lastCommand))
                                               : std::string("null");
        rotator += '}';
        field("rotator", rotator);
    } else {
        field("rotator", "null");
    }
    field("statusText", jsonString(status.statusText));
    out += '}';
    return out;
}

}  // namespace beamlink::web
