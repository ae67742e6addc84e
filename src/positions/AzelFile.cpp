// SPDX-License-Identifier: MIT
#include "AzelFile.h"

#include <charconv>
#include <cmath>
#include <vector>

namespace beamlink {

namespace {

// The return after the switch covers values outside the three enumerators.
std::string_view label(AzelLine line) {
    switch (line) {
        case AzelLine::moon:
            return "Moon";
        case AzelLine::sun:
            return "Sun";
        case AzelLine::source:
            return "Source";
    }
    return "Moon";
}

// Empty fields are kept: "a,,b" gives "a", "" and "b", and a line with no comma gives one field.
// "12:00:00,123.4,045.6,Moon" gives four.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    while (true) {
        const std::size_t comma = line.find(',');
        out.push_back(line.substr(0, comma));
        if (comma == std::string_view::npos) {
            return out;
        }
        line.remove_prefix(comma + 1);
    }
}

// The trailing '\r' is stripped as well, so lines ending in CRLF still compare equal to the label.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

// A decimal number as WSJT-X pads it: zeros in front, also in front of a minus sign.
std::optional<long double> paddedNumber(std::string_view text) {
    text = trimmed(text);
    // "0-5.3" becomes "-5.3", and "00045.6" becomes "045.6", whose remaining zero from_chars
    // accepts; one character is always left, so "000" becomes "0".
    while (text.size() > 1 && text.front() == '0' && (text[1] == '0' || text[1] == '-')) {
        text.remove_prefix(1);
    }
    // This rejects '+', letters and an empty field before they reach from_chars.
    if (text.empty() || !(text.front() == '-' || text.front() == '.' ||
                          (text.front() >= '0' && text.front() <= '9'))) {
        return std::nullopt;
    }
    long double value = 0;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    // The whole field must be used: "45.6x" is rejected and not read as 45.6.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// Only the shape "hh:mm:ss" with digits is checked, not the ranges, so "99:99:99" passes.
bool isTime(std::string_view text) {
    text = trimmed(text);
    if (text.size() != 8 || text[2] != ':' || text[5] != ':') {
        return false;
    }
    for (const std::size_t i : {0u, 1u, 3u, 4u, 6u, 7u}) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
    }
    return true;
}

}  // namespace

AzelRead readAzelText(std::string_view text, AzelLine wanted) {
    AzelRead read;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        // A last line without its line end may still be being written, except that WSJT-X
        // ends its last line (not one we read) without one.
        const bool ended = nl != std::string_view::npos;
        const std::string_view line = text.substr(0, nl);
        // Without a line end, the rest of the text is taken as the last line.
        text.remove_prefix(ended ? nl + 1 : text.size());
        const auto f = fields(line);
        // Lines with a different field count or label, such as the Doppler line, are skipped.
        if (f.size() != 4 || trimmed(f[3]) != label(wanted)) {
            continue;
        }
        const auto az = paddedNumber(f[1]);
        const auto el = paddedNumber(f[2]);
        // The first line with the wanted label decides: if it is unended or out of range, the
        // result is halfWritten and no later line is tried.
        if (!ended || !isTime(f[0]) || !az || !el || *az < 0 || *az > 360 || *el < -90 ||
            *el > 90) {
            return read;
        }
        read.status = AzelRead::Status::ok;
        // 360 is folded to 0 so that the azimuth stays in [0, 360).
        read.position = AzEl{*az == 360 ? 0 : *az, *el};
        return read;
    }
    // No line with the wanted label also gives halfWritten.
    return read;
}

}  // namespace beamlink
