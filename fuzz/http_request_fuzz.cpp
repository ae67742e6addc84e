// SPDX-License-Identifier: MIT
// Bytes from a web client, as the server sees them arrive in pieces: the first answer that is not
// "more" is the one the whole bytes give, once refused stays refused, a complete request stays
// within the limits, and the checks that read it never fail on what it holds.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "HttpRequest.h"
#include "RequestChecks.h"
#include "WebStatus.h"

namespace {

void check(bool ok) {
    if (!ok) {
        __builtin_trap();
    }
}

using beamlink::web::HttpParse;

bool same(const HttpParse& a, const HttpParse& b) {
    if (a.state != b.state) {
        return false;
    }
    if (a.state == HttpParse::State::Refused) {
        return a.error == b.error;
    }
    if (a.state == HttpParse::State::Incomplete) {
        return true;
    }
    return a.consumed == b.consumed && a.request.method == b.request.method &&
           a.request.target == b.request.target && a.request.headers == b.request.headers &&
           a.request.body == b.request.body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte picks the size of the pieces and small limits, so every limit is met.
    const std::size_t chunk = 1 + (data[0] & 0x1F);
    beamlink::web::HttpLimits limits;
    if ((data[0] & 0x80) != 0) {
        limits = {64, 4, 128, 16};
    }
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    const HttpParse whole = beamlink::web::parseHttpRequest(bytes, limits);
    HttpParse first;
    bool seen = false;
    for (std::size_t at = chunk; !seen; at += chunk) {
        const std::size_t end = std::min(at, bytes.size());
        first = beamlink::web::parseHttpRequest(bytes.substr(0, end), limits);
        seen = first.state != HttpParse::State::Incomplete || end == bytes.size();
    }
    check(same(first, whole));

    if (whole.state != HttpParse::State::Complete) {
        return 0;
    }
    const auto& request = whole.request;
    check(whole.consumed <= bytes.size());
    check(same(beamlink::web::parseHttpRequest(bytes.substr(0, whole.consumed), limits), whole));
    check(request.target.size() + request.method.size() <= limits.requestLine);
    check(request.headers.size() <= limits.headerCount);
    check(request.body.size() <= limits.body);
    check(!request.path.empty() && request.path.front() == '/');
    for (const auto& [name, value] : request.headers) {
        check(!name.empty());
        check(std::none_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; }));
        check(value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
    }

    const std::string_view host = request.header("host").value_or("");
    (void)beamlink::web::hostAllowed(host, {"localhost", "127.0.0.1", "::1"});
    (void)beamlink::web::originMatchesHost(request.header("origin").value_or(""), host);
    (void)beamlink::web::queryValue(request.query, "lines");
    const auto token = beamlink::web::presentedToken(request);
    check(!token || token->find_first_of("\r\n") == std::string::npos);
    // Whatever a client sent, its JSON text holds no raw control character.
    const std::string json = beamlink::web::jsonString(request.target + request.body);
    check(std::none_of(json.begin(), json.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20; }));
    return 0;
}
