// SPDX-License-Identifier: MIT
#pragma once
// Response heads and bodies as bytes. Every response closes its connection (one request per
// connection), which keeps the server's state per connection to one request.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace beamlink::web {

std::string_view reasonPhrase(int status);

struct HttpResponse {
    int status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::vector<std::pair<std::string, std::string>> headers;  // beyond the fixed ones
    std::string body;

    std::string bytes() const;
};

HttpResponse textResponse(int status, std::string text);
HttpResponse jsonResponse(int status, std::string json);

// The head that opens an event stream; the connection stays open after it.
std::string eventStreamHead();
// One Server-Sent Event; `data` holds no line end (JSON text never does).
std::string serverSentEvent(std::string_view event, std::string_view data);
// A comment line that keeps proxies from closing an idle stream.
std::string_view eventStreamKeepAlive();

}  // namespace beamlink::web
