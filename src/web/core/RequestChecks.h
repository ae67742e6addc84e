// SPDX-License-Identifier: MIT
#pragma once
// The checks every request passes before a route sees it: which names may appear in Host (no
// DNS rebinding), whether Origin is this server's, and the token a request presents. Pure.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "HttpRequest.h"

namespace beamlink::web {

// The cookie the page's login sets; its value is the token.
inline constexpr std::string_view kTokenCookie = "beamlink_token";

// Equal strings, taking the same time whatever the bytes are (only the length may show).
bool constantTimeEqual(std::string_view a, std::string_view b);

// The token in `Authorization: Bearer ...`, else in the token cookie; nullopt when neither.
std::optional<std::string> presentedToken(const HttpRequest& request);

// The host part of a Host header ("[::1]:8080" gives "::1"), lower-cased, with one trailing
// dot removed; nullopt when the header is malformed.
std::optional<std::string> hostName(std::string_view hostHeader);

// True when the Host header names one of `allowed` (lower-case names or numeric addresses),
// with any port.
bool hostAllowed(std::string_view hostHeader, const std::vector<std::string>& allowed);

// True when an Origin header ("http://host:port") names the same authority as the Host
// header. A default port may be written or left out on either side.
bool originMatchesHost(std::string_view origin, std::string_view hostHeader);

}  // namespace beamlink::web
