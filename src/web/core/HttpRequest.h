// SPDX-License-Identifier: MIT
#pragma once
// A small HTTP/1.x request parser for the web port: pure, no Qt and no I/O, so it can be fuzzed.
// It takes the bytes received so far and says whether a whole request is there, more is needed,
// or the request is refused (with the status to answer). Limits are checked on what has arrived,
// so a client never makes the server hold more than the limits allow.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace beamlink::web {

struct HttpLimits {
    std::size_t requestLine = 2048;  // method, target and version with the line end
    std::size_t headerCount = 32;
    std::size_t headerBytes = 8192;  // every header line together
    std::size_t body = 1024;         // the mode and login bodies are a few dozen bytes
};

struct HttpRequest {
    std::string method;
    std::string target;  // as sent: path and query
    std::string path;
    std::string query;                                         // after '?', without it
    std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
    std::string body;

    // The first header of that (lower-case) name.
    std::optional<std::string_view> header(std::string_view lowerName) const;
};

enum class HttpParseError {
    BadRequest,           // 400: malformed line, header or length
    UriTooLong,           // 414
    HeadersTooLarge,      // 431
    BodyTooLarge,         // 413
    NotImplemented,       // 501: a transfer coding (chunked) we do not take
    VersionNotSupported,  // 505
};

int statusOf(HttpParseError error);

struct HttpParse {
    enum class State { Incomplete, Complete, Refused };
    State state = State::Incomplete;
    HttpRequest request;                                // when Complete
    std::size_t consumed = 0;                           // bytes of the request, when Complete
    HttpParseError error = HttpParseError::BadRequest;  // when Refused
};

HttpParse parseHttpRequest(std::string_view received, const HttpLimits& limits);

// The value of `name` in a query such as "lines=20&x=1", percent-decoded; nullopt if absent or
// badly encoded.
std::optional<std::string> queryValue(std::string_view query, std::string_view name);

}  // namespace beamlink::web
