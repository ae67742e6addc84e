// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>

#include "HttpRequest.h"

namespace beamlink::web {
namespace {

const HttpLimits kLimits{};

// Every proper prefix must come back Incomplete. A parser that called the request complete too
// early, on the head alone or one byte short of the 16-byte body, fails at that length and the
// message names it.
TEST(HttpRequest, ParsesAWholeRequestAndNeedsEveryByteOfIt) {
    const std::string text =
        "POST /api/mode?x=1 HTTP/1.1\r\nHost: localhost:8080\r\nContent-Type: application/json"
        "\r\nContent-Length: 16\r\n\r\n{\"mode\":\"data\"} ";
    // n runs from 0, the empty input, to one byte short of the whole text, and never reaches the
    // whole text.
    for (std::size_t n = 0; n < text.size(); ++n) {
        ASSERT_EQ(parseHttpRequest(text.substr(0, n), kLimits).state, HttpParse::State::Incomplete)
            << "after " << n << " bytes";
    }
    // The start of a second request is appended, so consumed has to stop exactly where the first
    // body ends and leave the pipelined bytes for the next parse.
    const HttpParse parse = parseHttpRequest(text + "GET / HTTP/1.1\r\n", kLimits);
    ASSERT_EQ(parse.state, HttpParse::State::Complete);
    EXPECT_EQ(parse.consumed, text.size());
    EXPECT_EQ(parse.request.method, "POST");
    // The target is split at '?' into path and query, and neither keeps the '?'.
    EXPECT_EQ(parse.request.path, "/api/mode");
    EXPECT_EQ(parse.request.query, "x=1");
    // Headers are looked up by lower-case name even though they were sent as "Host" and
    // "Content-Type". The space after the colon is not part of the value.
    EXPECT_EQ(parse.request.header("host"), "localhost:8080");
    EXPECT_EQ(parse.request.header("content-type"), "application/json");
    // The body's trailing space is byte 16 of Content-Length 16, so the body is kept as sent and
    // never trimmed.
    EXPECT_EQ(parse.request.body, "{\"mode\":\"data\"} ");
}

TEST(HttpRequest, BareLineFeedsAndLeadingEmptyLinesAreTaken) {
    // The stray "\r\n\n" before the request line is skipped, and lines may end in a bare LF. The
    // value "  a " is trimmed on both sides to "a".
    const HttpParse parse = parseHttpRequest("\r\n\nGET / HTTP/1.0\nHost:  a \n\n", kLimits);
    ASSERT_EQ(parse.state, HttpParse::State::Complete);
    EXPECT_EQ(parse.request.header("host"), "a");
}

// The name becomes the gtest case name. The status is what statusOf maps the parse error to.
struct Refusal {
    const char* name;
    std::string text;
    int status;
};

class HttpRequestRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(HttpRequestRefusal, AnswersTheStatus) {
    const HttpParse parse = parseHttpRequest(GetParam().text, kLimits);
    ASSERT_EQ(parse.state, HttpParse::State::Refused);
    EXPECT_EQ(statusOf(parse.error), GetParam().status);
}

// Builds count header lines. For example, headers(2, 1) gives "X-0: v\r\nX-1: v\r\n". headers(20,
// 500) gives about 10 KB and ends without the blank line.
std::string headers(std::size_t count, std::size_t valueSize) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        out += "X-" + std::to_string(i) + ": " + std::string(valueSize, 'v') + "\r\n";
    }
    return out;
}

// Each case is parsed on its own, and the lambda names each instance after Refusal::name, so the
// names must be unique identifiers. NulInValue passes an explicit length of 26 because a literal
// would otherwise stop at the embedded NUL.
INSTANTIATE_TEST_SUITE_P(
    Cases, HttpRequestRefusal,
    ::testing::Values(
        // Limits are met on what arrived, before the line or the head is complete.
        Refusal{"LongLineUnfinished", "GET /" + std::string(4000, 'a'), 414},
        Refusal{"LongLine", "GET /" + std::string(4000, 'a') + " HTTP/1.1\r\n\r\n", 414},
        Refusal{"ManyHeaders", "GET / HTTP/1.1\r\n" + headers(40, 1) + "\r\n", 431},
        Refusal{"BigHeadersUnfinished", "GET / HTTP/1.1\r\nX: " + std::string(9000, 'v'), 431},
        Refusal{"BigHeaders", "GET / HTTP/1.1\r\n" + headers(20, 500), 431},
        Refusal{"BigBodyBeforeItComes", "POST / HTTP/1.1\r\nContent-Length: 5000\r\n\r\n", 413},
        Refusal{"HugeLength", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n",
                413},
        Refusal{"Chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 501},
        Refusal{"Version2", "GET / HTTP/2.0\r\n\r\n", 505},
        Refusal{"NoVersion", "GET /\r\n\r\n", 400},
        Refusal{"BadVersion", "GET / HTTQ/1.1\r\n\r\n", 400},
        Refusal{"SpaceInTarget", "GET /a b HTTP/1.1\r\n\r\n", 400},
        Refusal{"AbsoluteTarget", "GET http://x/ HTTP/1.1\r\n\r\n", 400},
        Refusal{"Asterisk", "OPTIONS * HTTP/1.1\r\n\r\n", 400},
        Refusal{"BadMethod", "G(T / HTTP/1.1\r\n\r\n", 400},
        Refusal{"FoldedHeader", "GET / HTTP/1.1\r\nX: a\r\n b\r\n\r\n", 400},
        Refusal{"NoColon", "GET / HTTP/1.1\r\nHost\r\n\r\n", 400},
        Refusal{"SpaceBeforeColon", "GET / HTTP/1.1\r\nHost : a\r\n\r\n", 400},
        Refusal{"NulInValue", std::string("GET / HTTP/1.1\r\nX: a\0b\r\n\r\n", 26), 400},
        Refusal{"BareCrInValue", "GET / HTTP/1.1\r\nX: a\rb\r\n\r\n", 400},
        Refusal{"TwoLengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
                400},
        Refusal{"SignedLength", "POST / HTTP/1.1\r\nContent-Length: +1\r\n\r\na", 400}),
    [](const ::testing::TestParamInfo<Refusal>& p) { return std::string(p.param.name); });

// Both the name and the value are percent-decoded. The first match wins, and a bare name gives an
// empty value. A broken escape, a longer name sharing the prefix, or an empty query gives nullopt.
TEST(HttpRequest, QueryValues) {
    EXPECT_EQ(queryValue("lines=20", "lines"), "20");
    EXPECT_EQ(queryValue("a=1&lines=3&lines=4", "lines"), "3");
    EXPECT_EQ(queryValue("l%69nes=%32%30", "lines"), "20");
    EXPECT_EQ(queryValue("lines", "lines"), "");
    EXPECT_EQ(queryValue("lines=%2", "lines"), std::nullopt);
    EXPECT_EQ(queryValue("linesx=1", "lines"), std::nullopt);
    EXPECT_EQ(queryValue("", "lines"), std::nullopt);
}

}  // namespace
}  // namespace beamlink::web
