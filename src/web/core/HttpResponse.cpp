// SPDX-License-Identifier: MIT
#include "HttpResponse.h"

#include <array>
#include <cstdio>
#include <ctime>

namespace beamlink::web {
namespace {

// One row of the status table: a code and the phrase written after it in the status line.
struct Reason {
    int status;
    std::string_view text;
};

// Statuses the server answers with and their phrases; reasonPhrase searches these rows in order.
constexpr std::array<Reason, 20> kReasons{{
    {200, "OK"},
    {204, "No Content"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {421, "Misdirected Request"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {505, "HTTP Version Not Supported"},
}};

// Headers every answer carries: nothing cached, nothing framed or sniffed, nothing loaded from
// elsewhere (the page has its script and style inline).
constexpr std::string_view kFixedHeaders =
    "Cache-Control: no-store\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "X-Frame-Options: DENY\r\n"
    "Referrer-Policy: no-referrer\r\n"
    "Content-Security-Policy: default-src 'none'; script-src 'unsafe-inline'; "
    "style-src 'unsafe-inline'; connect-src 'self'; img-src 'self' data:; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'\r\n";

}  // namespace

// Linear search over the table; an unlisted code such as 418 gives "Unknown", so the status line
// still has three parts.
std::string_view reasonPhrase(int status) {
    for (const Reason& reason : kReasons) {
        if (reason.status == status) {
            return reason.text;
        }
    }
    return "Unknown";
}

// Formats in UTC with fixed English day and month names; a time point at the Unix epoch gives
// "Thu, 01 Jan 1970 00:00:00 GMT", 29 characters, well inside the 40-byte buffer.
std::string httpDate(std::chrono::system_clock::time_point at) {
    static constexpr std::array<std::string_view, 7> kDays{"Sun", "Mon", "Tue", "Wed",
                                                           "Thu", "Fri", "Sat"};
    static constexpr std::array<std::string_view, 12> kMonths{
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    std::array<char, 40> text{};
    // Names from tables: strftime's %a and %b would follow the process locale.
    std::snprintf(text.data(), text.size(), "%.3s, %02d %.3s %04d %02d:%02d:%02d GMT",
                  kDays.at(static_cast<std::size_t>(utc.tm_wday)).data(), utc.tm_mday,
                  kMonths.at(static_cast<std::size_t>(utc.tm_mon)).data(), utc.tm_year + 1900,
                  utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text.data();
}

// The head runs: status line, optional Date, Content-Type, Content-Length, Connection, the fixed
// headers, the caller's extra headers, then the blank line before the body. Content-Length comes
// from body.size(), so it counts bytes, not characters.
std::string HttpResponse::bytes(std::optional<std::chrono::system_clock::time_point> date) const {
    std::string out =
        "HTTP/1.1 " + std::to_string(status) + " " + std::string(reasonPhrase(status)) + "\r\n";
    if (date) {
        out += "Date: " + httpDate(*date) + "\r\n";
    }
    out += "Content-Type: " + contentType + "\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += "Connection: close\r\n";
    out += kFixedHeaders;
    for (const auto& [name, value] : headers) {
        out += name + ": " + value + "\r\n";
    }
    out += "\r\n";
    out += body;
    return out;
}

HttpResponse textResponse(int status, std::string text) {
    HttpResponse response;
    response.status = status;
    response.body = std::move(text);
    // A newline is added only to non-empty text that lacks one: "busy" becomes "busy\n" and
    // bytes() then reports Content-Length 5, while an empty body stays empty.
    if (!response.body.empty() && response.body.back() != '\n') {
        response.body += '\n';
    }
    return response;
}

// The JSON is sent as given, with no newline added, unlike textResponse.
HttpResponse jsonResponse(int status, std::string json) {
    HttpResponse response;
    response.status = status;
    response.contentType = "application/json";
    response.body = std::move(json);
    return response;
}

// Unlike bytes(), this head carries no Content-Length, so the body has no fixed end and events can
// follow it until the connection closes.
std::string eventStreamHead(std::chrono::system_clock::time_point date) {
    std::string out = "HTTP/1.1 200 OK\r\n";
    out += "Date: " + httpDate(date) + "\r\n";
    out += "Content-Type: text/event-stream\r\n";
    out += "Connection: close\r\n";
    out += kFixedHeaders;
    // nginx would otherwise hold events back in its buffer.
    out += "X-Accel-Buffering: no\r\n\r\n";
    return out;
}

// Frames one event as an event line, a data line and a blank line that ends it; ("status", "{}")
// gives "event: status\ndata: {}\n\n".
std::string serverSentEvent(std::string_view event, std::string_view data) {
    std::string out = "event: ";
    out += event;
    out += "\ndata: ";
    out += data;
    out += "\n\n";
    return out;
}

// A line starting with ':' is a comment in the event-stream format, so clients ignore it while the
// connection still sees traffic.
std::string_view eventStreamKeepAlive() {
    return ": keep-alive\n\n";
}

}  // namespace beamlink::web
