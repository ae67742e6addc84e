// SPDX-License-Identifier: MIT
#pragma once
// The web port's `[ADDRESS:]PORT` as the option and the `web=` key give it: an IPv4 or
// bracketed IPv6 address (127.0.0.1 when none is given) and a port 1..65535.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace beamlink::web {

struct WebEndpoint {
    std::string address = "127.0.0.1";  // numeric, without brackets
    std::uint16_t port = 0;
    bool ipv6 = false;

    // 127.0.0.0/8 and ::1 (and ::ffff:127.x): only this machine can connect.
    bool loopback() const;
    // "127.0.0.1:8080" or "[::1]:8080".
    std::string text() const;
};

// The endpoint, or what is wrong with the text.
std::variant<WebEndpoint, std::string> parseWebEndpoint(std::string_view text);

// True for a numeric address in 127.0.0.0/8, ::1 or ::ffff:127.0.0.0/104.
bool isLoopbackAddress(std::string_view numeric);

}  // namespace beamlink::web
