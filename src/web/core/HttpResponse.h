// SPDX-License-Identifier: MIT
#pragma once
// Response heads and bodies as bytes. Every response closes its connection (one request per
// connection), which keeps the server's state per connection to one request.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace beamlink::web {

std::string_view reasonPhrase(int status);

// "Sun, 13 Dec 2026 11:48:29 GMT": the Date header, from which the page learns how far its own
// clock is from the station's (a mast without a time source keeps its own time).
std::string httpDate(std::chrono::system_clock::time_point at);

struct HttpResponse {
    int status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::vector<std::pair<std::string, std::string>> headers;  // beyond the fixed ones
    std::string body;

    // The head (with `Date` when given) and the body.
    std::string bytes(std::optional<std::chrono::system_clock::time_point> date = {}) const;
};

HttpResponse textResponse(int status, std::string text);
HttpResponse jsonResponse(int status, std::string json);

// The head that opens an event stream; the connection stays open after it.
std::string eventStreamHead(std::chrono::system_clock::time_point date);
// One Server-Sent Event; `data` holds no line end (JSON text never does).
std::string serverSentEvent(std::string_view event, std::string_view data);
// A comment line that keeps proxies from closing an idle stream.
std::string_view eventStreamKeepAlive();

}  // namespace beamlink::web
