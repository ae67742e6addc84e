// SPDX-License-Identifier: MIT
#include "WebEndpoint.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

namespace beamlink::web {
namespace {

// Built by appending: g++ 12 at -O3 warns falsely (-Wrestrict) on "'" + std::string.
std::string quoted(std::string_view text) {
    // Wraps text in single quotes for the error messages below.
    std::string out(1, '\'');
    out += text;
    out += '\'';
    return out;
}

// Accepts only a complete decimal number from 1 to 65535; a sign, spaces, trailing text or 0 is
// refused.
std::optional<std::uint16_t> parsePort(std::string_view text) {
    unsigned value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || result.ec != std::errc{} || result.ptr != text.data() + text.size() ||
        value < 1 || value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

}  // namespace

bool isLoopbackAddress(std::string_view numeric) {
    const std::string text(numeric);
    in_addr v4{};
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        if (IN6_IS_ADDR_LOOPBACK(&v6)) {
            return true;
        }
        return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
    }
    return false;
}

bool WebEndpoint::loopback() const {
    return isLoopbackAddress(address);
}

std::string WebEndpoint::text() const {
    return (ipv6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

// Returns the endpoint or a message for the operator. Text with no colon at all is taken whole as
// the port and leaves the address empty, so "8080" gives port 8080.
std::variant<WebEndpoint, std::string> parseWebEndpoint(std::string_view text) {
    WebEndpoint endpoint;
    std::string_view portText = text;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        // The closing bracket must be followed directly by ':', so "[::1]" without a port is
        // refused here.
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            return std::string("an IPv6 address is written [ADDRESS]:PORT");
        }
        endpoint.address = std::string(text.substr(1, close - 1));
        endpoint.ipv6 = true;
        portText = text.substr(close + 2);
        in6_addr v6{};
        if (::inet_pton(AF_INET6, endpoint.address.c_str(), &v6) != 1) {
            return quoted(endpoint.address) + " is not an IPv6 address";
        }
    } else if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
        endpoint.address = std::string(text.substr(0, colon));
        portText = text.substr(colon + 1);
        in_addr v4{};
        if (endpoint.address.find(':') != std::string::npos) {
            return std::string("an IPv6 address is written [ADDRESS]:PORT");
        }
        if (::inet_pton(AF_INET, endpoint.address.c_str(), &v4) != 1) {
            return quoted(endpoint.address) +
                   " is not an IPv4 address (a numeric address, not a host name)";
        }
    }
    const std::optional<std::uint16_t> port = parsePort(portText);
    if (!port) {
        return quoted(portText) + " is not a port (1 to 65535)";
    }
    endpoint.port = *port;
    return endpoint;
}

}  // namespace beamlink::web
