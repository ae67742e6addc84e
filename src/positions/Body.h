// SPDX-License-Identifier: MIT
#pragma once
// The bodies a station can point at: the moon, the sun for sun noise, and the strong radio
// sources stations check their receive system on. Names as the command line and the
// configuration file spell them.

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace beamlink {

enum class Body { moon, sun, casA, cygA, tauA, virA };

inline constexpr std::array<std::pair<Body, std::string_view>, 6> kBodyNames = {{
    {Body::moon, "moon"},
    {Body::sun, "sun"},
    {Body::casA, "cas-a"},
    {Body::cygA, "cyg-a"},
    {Body::tauA, "tau-a"},
    {Body::virA, "vir-a"},
}};

inline std::string_view bodyName(Body body) {
    for (const auto& [b, name] : kBodyNames) {
        if (b == body) {
            return name;
        }
    }
    return "moon";
}

// Any case, as locators: "Sun", "SUN", "Cas-A".
inline std::optional<Body> bodyFromName(std::string_view name) {
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    for (const auto& [b, n] : kBodyNames) {
        if (n.size() == name.size() &&
            std::equal(n.begin(), n.end(), name.begin(),
                       [&](char x, char y) { return lower(x) == lower(y); })) {
            return b;
        }
    }
    return std::nullopt;
}

}  // namespace beamlink
