// SPDX-License-Identifier: MIT
#include "RequestChecks.h"

#include <algorithm>
#include <charconv>

namespace beamlink::web {
namespace {

// ASCII-only lower-casing, independent of the process locale; bytes outside A to Z pass unchanged.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return out;
}

// Strips only spaces and tabs from both ends; other whitespace stays.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// A Host or Origin authority split into its name and its optional port.
struct Authority {
    std::string host;         // lower-case, brackets removed
    std::optional<int> port;  // when written
};

// Upper-case letters are absent because callers check the host only after lower-casing it.
bool validHostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

// Parses "host", "host:port", "[addr]" or "[addr]:port". "[::1]:8080" gives host "::1" and port
// 8080; "Example.COM." gives host "example.com" and no port. A colon with nothing after it, a port
// above 65535 or text trailing the port is refused; port 0 is accepted.
std::optional<Authority> parseAuthority(std::string_view text) {
    Authority authority;
    std::string_view portText;
    bool hasPort = false;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        authority.host = lower(text.substr(1, close - 1));
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                return std::nullopt;
            }
            portText = rest.substr(1);
            hasPort = true;
        }
        // Inside brackets only hex digits, ':' and '.' may appear after lower-casing, and an empty
        // "[]" is refused.
        if (authority.host.empty() ||
            !std::all_of(authority.host.begin(), authority.host.end(), [](char c) {
                return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == ':' || c == '.';
            })) {
            return std::nullopt;
        }
    } else {
        // The first colon splits host from port, so an unbracketed "a:b:c" leaves port text "b:c",
        // which from_chars does not consume fully, and it is refused.
        const std::size_t colon = text.find(':');
        authority.host = lower(text.substr(0, colon));
        if (colon != std::string_view::npos) {
            portText = text.substr(colon + 1);
            hasPort = true;
        }
        // One trailing dot is dropped so "host." and "host" compare equal; "." alone becomes empty
        // and is refused.
        if (!authority.host.empty() && authority.host.back() == '.') {
            authority.host.pop_back();
        }
        if (authority.host.empty() ||
            !std::all_of(authority.host.begin(), authority.host.end(), validHostChar)) {
            return std::nullopt;
        }
    }
    if (hasPort) {
        int port = 0;
        const auto result =
            std::from_chars(portText.data(), portText.data() + portText.size(), port);
        if (portText.empty() || result.ec != std::errc{} ||
            result.ptr != portText.data() + portText.size() || port < 0 || port > 65535) {
            return std::nullopt;
        }
        authority.port = port;
    }
    return authority;
}

}  // namespace

// The result starts at 1 when the lengths differ, so strings of unequal length never match even if
// every compared byte agrees. b is read cyclically, index modulo its size, so the loop always
// covers all of a, and an empty b is compared as zero bytes.
bool constantTimeEqual(std::string_view a, std::string_view b) {
    // Every byte of `a` is looked at whatever the lengths, and no branch depends on content.
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const unsigned char other = b.empty() ? 0 : static_cast<unsigned char>(b[i % b.size()]);
        difference |= static_cast<unsigned char>(static_cast<unsigned char>(a[i]) ^ other);
    }
    return difference == 0;
}

std::optional<std::string> presentedToken(const HttpRequest& request) {
    // The Authorization header wins; a scheme other than Bearer, matched case-insensitively, falls
    // through to the cookie search.
    if (const auto authorization = request.header("authorization")) {
        const std::string_view value = trim(*authorization);
        // Since the value is trimmed, a size over 7 means at least one non-blank byte follows
        // "bearer ".
        if (value.size() > 7 && lower(value.substr(0, 7)) == "bearer ") {
            return std::string(trim(value.substr(7)));
        }
    }
    // Every Cookie header is scanned and the first pair named kTokenCookie wins; "beamlink_token="
    // with no value yields an empty string, not nullopt.
    for (const auto& [name, value] : request.headers) {
        if (name != "cookie") {
            continue;
        }
        std::string_view rest = value;
        while (!rest.empty()) {
            const std::size_t semicolon = rest.find(';');
            const std::string_view pair = trim(rest.substr(0, semicolon));
            const std::size_t eq = pair.find('=');
            if (eq != std::string_view::npos && trim(pair.substr(0, eq)) == kTokenCookie) {
                return std::string(trim(pair.substr(eq + 1)));
            }
            if (semicolon == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(semicolon + 1);
        }
    }
    return std::nullopt;
}

std::optional<std::string> hostName(std::string_view hostHeader) {
    const std::optional<Authority> authority = parseAuthority(trim(hostHeader));
    if (!authority) {
        return std::nullopt;
    }
    return authority->host;
}

// The comparison is exact, so entries in `allowed` must be lower-case and carry no port or
// brackets, e.g. "::1" rather than "[::1]".
bool hostAllowed(std::string_view hostHeader, const std::vector<std::string>& allowed) {
    const std::optional<std::string> name = hostName(hostHeader);
    return name && std::find(allowed.begin(), allowed.end(), *name) != allowed.end();
}

bool originMatchesHost(std::string_view origin, std::string_view hostHeader) {
    origin = trim(origin);
    const std::size_t schemeEnd = origin.find("://");
    if (schemeEnd == std::string_view::npos) {
        return false;  // "null" and anything else that names no site
    }
    const std::string scheme = lower(origin.substr(0, schemeEnd));
    int defaultPort = 0;
    if (scheme == "http") {
        defaultPort = 80;
    } else if (scheme == "https") {
        defaultPort = 443;
    } else {
        return false;
    }
    const std::optional<Authority> from = parseAuthority(origin.substr(schemeEnd + 3));
    const std::optional<Authority> host = parseAuthority(trim(hostHeader));
    if (!from || !host || from->host != host->host) {
        return false;
    }
    return from->port.value_or(defaultPort) == host->port.value_or(defaultPort);
}

}  // namespace beamlink::web
