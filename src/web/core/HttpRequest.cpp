// SPDX-License-Identifier: MIT
#include "HttpRequest.h"

#include <algorithm>
#include <charconv>

namespace beamlink::web {
namespace {

// Method and header names must consist only of these characters: digits, letters and the listed
// marks.
bool isTokenChar(char c) {
    // RFC 9110 tchar.
    static constexpr std::string_view kSpecial = "!#$%&'*+-.^_`|~";
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           kSpecial.find(c) != std::string_view::npos;
}

// An empty name is never a token.
bool isToken(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

// Visible ASCII in a request target; no spaces, no controls.
bool isTargetChar(char c) {
    // Excludes space (0x20), DEL (0x7F) and every byte at 0x80 and above.
    return c > 0x20 && c < 0x7F;
}

// Field values: visible characters, spaces and tabs, and obs-text; never CR, LF or NUL.
bool isFieldValueChar(char c) {
    // Taken as unsigned so bytes of 0x80 and above count as obs-text rather than as negative
    // values below 0x20.
    const auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u != 0x7F);
}

// Strips only spaces and tabs, the whitespace allowed around a field value.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// ASCII-only lowering; the bytes of other characters pass unchanged.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return out;
}

HttpParse refused(HttpParseError error) {
    HttpParse parse;
    parse.state = HttpParse::State::Refused;
    parse.error = error;
    return parse;
}

// A line ends with CRLF; a bare LF is taken too (RFC 9112 allows it), a bare CR is not.
struct Line {
    // The line without its CR or LF.
    std::string_view text;
    std::size_t next = 0;  // offset after the line end
};

// nullopt means no LF has arrived yet. For "Host: x\r\n", text is "Host: x" and next points past
// the LF. The end > from test keeps a lone "\n" from looking before the line.
std::optional<Line> lineAt(std::string_view data, std::size_t from) {
    const std::size_t lf = data.find('\n', from);
    if (lf == std::string_view::npos) {
        return std::nullopt;
    }
    std::size_t end = lf;
    if (end > from && data[end - 1] == '\r') {
        --end;
    }
    return Line{data.substr(from, end - from), lf + 1};
}

// Returns -1 for any character that is not a hex digit, which percentDecode treats as malformed.
int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// '+' becomes a space and %XY becomes one byte: "a%20b+c" gives "a b c". A '%' without two hex
// digits after it, as in "a%2" or "%zz", fails the whole text.
std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] != '%') {
            out += text[i];
        } else {
            if (i + 2 >= text.size()) {
                return std::nullopt;
            }
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high < 0 || low < 0) {
                return std::nullopt;
            }
            out += static_cast<char>(high * 16 + low);
            i += 2;
        }
    }
    return out;
}

}  // namespace

// Returns the first header with that name; the name must be given lowercase, since stored names
// are lowercased.
std::optional<std::string_view> HttpRequest::header(std::string_view lowerName) const {
    for (const auto& [name, value] : headers) {
        if (name == lowerName) {
            return std::string_view(value);
        }
    }
    return std::nullopt;
}

// The final return covers a value outside the listed cases.
int statusOf(HttpParseError error) {
    switch (error) {
        case HttpParseError::BadRequest:
            return 400;
        case HttpParseError::UriTooLong:
            return 414;
        case HttpParseError::HeadersTooLarge:
            return 431;
        case HttpParseError::BodyTooLarge:
            return 413;
        case HttpParseError::NotImplemented:
            return 501;
        case HttpParseError::VersionNotSupported:
            return 505;
    }
    return 400;
}

// The parse keeps no state between calls; it rescans everything received so far. A default-built
// HttpParse is returned when the bytes end before the request does.
HttpParse parseHttpRequest(std::string_view received, const HttpLimits& limits) {
    // Robustness: empty lines before the request line are skipped (RFC 9112 2.2).
    std::size_t start = 0;
    while (start < received.size() && (received[start] == '\r' || received[start] == '\n')) {
        ++start;
        // A long run of leading blank lines counts against the request-line limit, so it cannot be
        // sent without end.
        if (start > limits.requestLine) {
            return refused(HttpParseError::BadRequest);
        }
    }
    const std::optional<Line> requestLine = lineAt(received, start);
    if (!requestLine) {
        // No line end has arrived yet but the limit is already passed: refused now rather than
        // waiting for more bytes.
        if (received.size() - start > limits.requestLine) {
            return refused(HttpParseError::UriTooLong);
        }
        return {};
    }
    // The length includes the line end.
    if (requestLine->next - start > limits.requestLine) {
        return refused(HttpParseError::UriTooLong);
    }

    HttpRequest request;
    {
        const std::string_view line = requestLine->text;
        // The target is what lies between the first and last space. "GET /a b HTTP/1.1" gives the
        // target "/a b", which fails isTargetChar and gets 400.
        const std::size_t firstSpace = line.find(' ');
        const std::size_t lastSpace = line.rfind(' ');
        if (firstSpace == std::string_view::npos || lastSpace == firstSpace) {
            return refused(HttpParseError::BadRequest);
        }
        const std::string_view method = line.substr(0, firstSpace);
        const std::string_view target = line.substr(firstSpace + 1, lastSpace - firstSpace - 1);
        const std::string_view version = line.substr(lastSpace + 1);
        if (!isToken(method) || target.empty() ||
            !std::all_of(target.begin(), target.end(), isTargetChar)) {
            return refused(HttpParseError::BadRequest);
        }
        // The version must be exactly HTTP/d.d. "HTTP/1.0" passes, "HTTP/2.0" gets 505, and
        // "HTTP/1.10" gets 400.
        if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || version[6] != '.' ||
            version[5] < '0' || version[5] > '9' || version[7] < '0' || version[7] > '9') {
            return refused(HttpParseError::BadRequest);
        }
        if (version[5] != '1') {
            return refused(HttpParseError::VersionNotSupported);
        }
        // Origin form only: the routes are paths, never a full URL or '*'.
        if (target.front() != '/') {
            return refused(HttpParseError::BadRequest);
        }
        request.method = method;
        request.target = target;
        // The path ends at the first '?'; everything after it is the raw query, still
        // percent-encoded.
        const std::size_t question = target.find('?');
        request.path = target.substr(0, question);
        if (question != std::string_view::npos) {
            request.query = target.substr(question + 1);
        }
    }

    // headerBytes counts every header line with its line end, including the blank line that ends
    // the head.
    std::size_t at = requestLine->next;
    std::size_t headerBytes = 0;
    for (;;) {
        const std::optional<Line> line = lineAt(received, at);
        if (!line) {
            // The head is not finished but is already too large: refused at once.
            if (headerBytes + (received.size() - at) > limits.headerBytes) {
                return refused(HttpParseError::HeadersTooLarge);
            }
            return {};
        }
        headerBytes += line->next - at;
        at = line->next;
        if (headerBytes > limits.headerBytes) {
            return refused(HttpParseError::HeadersTooLarge);
        }
        if (line->text.empty()) {
            break;
        }
        // Checked before each header is added, so a head with more than headerCount headers is
        // refused.
        if (request.headers.size() >= limits.headerCount) {
            return refused(HttpParseError::HeadersTooLarge);
        }
        const std::string_view text = line->text;
        // No obsolete line folding: a continuation line starts with whitespace.
        if (text.front() == ' ' || text.front() == '\t') {
            return refused(HttpParseError::BadRequest);
        }
        const std::size_t colon = text.find(':');
        // The name must end right at the colon: "Host : x" has a space in its name and gets 400.
        if (colon == std::string_view::npos || !isToken(text.substr(0, colon))) {
            return refused(HttpParseError::BadRequest);
        }
        const std::string_view value = trim(text.substr(colon + 1));
        if (!std::all_of(value.begin(), value.end(), isFieldValueChar)) {
            return refused(HttpParseError::BadRequest);
        }
        // Repeated headers are all kept, in order; header() returns the first.
        request.headers.emplace_back(lower(text.substr(0, colon)), std::string(value));
    }

    // Bodies come with a Content-Length only; a transfer coding would need a second parser
    // for a body of a few dozen bytes, and two framings invite request smuggling.
    if (request.header("transfer-encoding")) {
        // Any Transfer-Encoding header is refused, whatever its value.
        return refused(HttpParseError::NotImplemented);
    }
    std::size_t length = 0;
    bool haveLength = false;
    // Every Content-Length must agree: "5" twice is accepted, "5" and "6" gets 400. Without any,
    // the body is empty.
    for (const auto& [name, value] : request.headers) {
        if (name != "content-length") {
            continue;
        }
        std::size_t parsed = 0;
        const auto result = std::from_chars(value.data(), value.data() + value.size(), parsed);
        if (value.empty() || result.ec != std::errc{} ||
            result.ptr != value.data() + value.size()) {
            if (result.ec == std::errc::result_out_of_range) {
                // A length too big for size_t counts as too large a body, not as malformed.
                return refused(HttpParseError::BodyTooLarge);
            }
            return refused(HttpParseError::BadRequest);
        }
        if (haveLength && parsed != length) {
            return refused(HttpParseError::BadRequest);
        }
        length = parsed;
        haveLength = true;
    }
    // Checked before waiting for the body, so a huge declared length is refused without reading
    // it.
    if (length > limits.body) {
        return refused(HttpParseError::BodyTooLarge);
    }
    if (received.size() - at < length) {
        return {};
    }
    // Bytes after the body are not part of the request; consumed marks where it ends.
    request.body = received.substr(at, length);
    HttpParse parse;
    parse.state = HttpParse::State::Complete;
    parse.request = std::move(request);
    parse.consumed = at + length;
    return parse;
}

// Returns the decoded value of the first pair whose decoded name matches. For "a=1&lines=20" and
// "lines", it gives "20". A pair "lines" with no '=' gives an empty value, and a value that fails
// to decode gives nullopt, the same as an absent name.
std::optional<std::string> queryValue(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const std::size_t eq = pair.find('=');
        const std::optional<std::string> key = percentDecode(pair.substr(0, eq));
        // A pair whose name fails to decode is skipped, not treated as an error.
        if (key && *key == name) {
            return percentDecode(eq == std::string_view::npos ? std::string_view{}
                                                              : pair.substr(eq + 1));
        }
        if (amp == std::string_view::npos) {
            break;
        }
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

}  // namespace beamlink::web
