// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <clocale>

#include "HttpResponse.h"

namespace beamlink::web {
namespace {

using namespace std::chrono;

// The date must not follow the C locale. Setting German names only matters where that locale is
// installed, and if it is not, setlocale fails and the format is still checked. The locale is
// restored before asserting, so a failure cannot leave it set for later tests. The 999 ms are
// dropped, not rounded up to the next second.
TEST(HttpResponse, DateIsEnglishGmtWhateverTheLocale) {
    const std::string previous = setlocale(LC_ALL, nullptr);
    setlocale(LC_ALL, "de_DE.UTF-8");  // when installed: day and month names would be German
    const auto at = system_clock::time_point{} + seconds(1765621709) + milliseconds(999);
    const std::string date = httpDate(at);
    setlocale(LC_ALL, previous.c_str());
    EXPECT_EQ(date, "Sat, 13 Dec 2025 10:28:29 GMT");
    EXPECT_EQ(httpDate(system_clock::time_point{}), "Thu, 01 Jan 1970 00:00:00 GMT");
}

TEST(HttpResponse, HeadCarriesLengthCloseAndTheFixedHeaders) {
    // textResponse adds a newline to the body, so the 12 bytes of "no such page" give
    // Content-Length 13.
    HttpResponse response = textResponse(404, "no such page");
    response.headers.emplace_back("Allow", "GET");
    const std::string bytes = response.bytes(system_clock::time_point{});
    const std::size_t end = bytes.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    // end + 2 keeps the last header's CRLF, so every header line can be searched for whole with
    // its own CRLF.
    const std::string head = bytes.substr(0, end + 2);
    EXPECT_EQ(bytes.substr(end + 4), "no such page\n");
    EXPECT_EQ(head.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u);
    for (const char* line : {"Date: Thu, 01 Jan 1970 00:00:00 GMT\r\n", "Content-Length: 13\r\n",
                             "Connection: close\r\n", "Cache-Control: no-store\r\n",
                             "X-Content-Type-Options: nosniff\r\n", "Allow: GET\r\n",
                             "Content-Security-Policy: default-src 'none';"}) {
        EXPECT_NE(head.find(line), std::string::npos) << line;
    }
    // bytes() with no time writes no Date header at all.
    EXPECT_EQ(textResponse(200, "").bytes().find("Date:"), std::string::npos);
}

// An event ends with a blank line. A keep-alive starts with ':', which makes it a comment the
// browser ignores. The stream head has no Content-Length because the body never ends, but it still
// closes with the blank line.
TEST(HttpResponse, EventsAreFramedForEventSource) {
    EXPECT_EQ(serverSentEvent("status", "{\"a\":1}"), "event: status\ndata: {\"a\":1}\n\n");
    EXPECT_EQ(eventStreamKeepAlive().front(), ':');
    const std::string head = eventStreamHead(system_clock::time_point{});
    EXPECT_NE(head.find("Content-Type: text/event-stream\r\n"), std::string::npos);
    EXPECT_EQ(head.find("Content-Length"), std::string::npos);
    EXPECT_EQ(head.substr(head.size() - 4), "\r\n\r\n");
}

}  // namespace
}  // namespace beamlink::web
