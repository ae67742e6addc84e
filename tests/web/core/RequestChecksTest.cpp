// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "BadTokenLimiter.h"
#include "RequestChecks.h"
#include "WebEndpoint.h"

namespace beamlink::web {
namespace {

// The host is matched against each allowed name without regard to case, and one trailing dot is
// dropped. A port, if present, must be digits within 1..65535, and an IPv6 host must be bracketed
// and closed. Suffixes, subdomains, '@', spaces and an empty host are all refused.
TEST(RequestChecks, HostMustNameOneOfOurs) {
    const std::vector<std::string> ours{"10.1.2.3", "localhost", "mast", "::1"};
    struct Case {
        const char* host;
        bool allowed;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"10.1.2.3:8080", true},
             {"10.1.2.3", true},
             {"LOCALHOST:1", true},
             {"localhost.:8080", true},
             {"mast:8080", true},
             {"[::1]:8080", true},
             {"evil.example:8080", false},
             {"mast.evil.example", false},
             {"10.1.2.3:x", false},
             {"10.1.2.3:99999", false},
             {"[::1", false},
             {"", false},
             {"local host", false},
             {"localhost@evil", false},
         }) {
        EXPECT_EQ(hostAllowed(c.host, ours), c.allowed) << c.host;
    }
}

TEST(RequestChecks, OriginMustBeTheHostsOwn) {
    struct Case {
        const char* origin;
        const char* host;
        bool matches;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"http://localhost:8080", "localhost:8080", true},
             {"http://LocalHost:8080", "localhost:8080", true},
             {"http://mast", "mast:80", true},
             {"https://shack.example", "shack.example", true},
             {"https://shack.example:443", "shack.example", true},
             {"http://[::1]:8080", "[::1]:8080", true},
             {"http://localhost:8081", "localhost:8080", false},
             {"http://evil.example:8080", "localhost:8080", false},
             {"null", "localhost:8080", false},
             {"file://", "localhost:8080", false},
             {"ftp://localhost:8080", "localhost:8080", false},
             {"http://localhost:8080/path", "localhost:8080", false},
         }) {
        EXPECT_EQ(originMatchesHost(c.origin, c.host), c.matches) << c.origin << " " << c.host;
    }
}

// A bearer token in Authorization is preferred over the cookie. The scheme is read in any case and
// extra spaces are skipped. The cookie value is trimmed, and the cookie name must match exactly,
// so "beamlink_tokenx" and a Basic header give nothing.
TEST(RequestChecks, TokenFromBearerOrCookie) {
    HttpRequest request;
    EXPECT_EQ(presentedToken(request), std::nullopt);
    request.headers = {{"cookie", "a=b; beamlink_token=cookie-token ; c=d"}};
    EXPECT_EQ(presentedToken(request), "cookie-token");
    request.headers.emplace_back("authorization", "bearer  header-token");
    EXPECT_EQ(presentedToken(request), "header-token");
    request.headers = {{"authorization", "Basic abc"}, {"cookie", "beamlink_tokenx=1"}};
    EXPECT_EQ(presentedToken(request), std::nullopt);
}

// Inputs of different lengths are never equal, and that includes empty against non-empty. Two
// empty strings are equal.
TEST(RequestChecks, ConstantTimeEqual) {
    EXPECT_TRUE(constantTimeEqual("abcdef", "abcdef"));
    EXPECT_FALSE(constantTimeEqual("abcdef", "abcdeg"));
    EXPECT_FALSE(constantTimeEqual("abcdef", "abcdefabcdef"));
    EXPECT_FALSE(constantTimeEqual("abc", ""));
    EXPECT_FALSE(constantTimeEqual("", "abc"));
    EXPECT_TRUE(constantTimeEqual("", ""));
}

// Nine failures at 5 s steps (0..40 s) do not block. The tenth at 50 s puts ten inside 60 s and
// starts a full 60 s wait from 50 s: still waiting at 109 s and free at 110 s. The count is kept
// per address.
TEST(BadTokenLimiter, TenBadWithinAMinuteWaitAMinute) {
    using namespace std::chrono_literals;
    BadTokenLimiter limiter;
    const auto t0 = BadTokenLimiter::Clock::time_point{} + 1000h;
    for (int i = 0; i < 9; ++i) {
        limiter.recordBad("10.0.0.9", t0 + i * 5s);
    }
    EXPECT_EQ(limiter.waiting("10.0.0.9", t0 + 45s), std::nullopt);
    limiter.recordBad("10.0.0.9", t0 + 50s);
    EXPECT_EQ(limiter.waiting("10.0.0.9", t0 + 50s), std::chrono::nanoseconds(60s));
    EXPECT_EQ(limiter.waiting("10.0.0.8", t0 + 50s), std::nullopt);  // others unaffected
    EXPECT_TRUE(limiter.waiting("10.0.0.9", t0 + 109s).has_value());
    EXPECT_EQ(limiter.waiting("10.0.0.9", t0 + 110s), std::nullopt);

    // Ten spread over more than a minute never block.
    for (int i = 0; i < 30; ++i) {
        // At 7 s steps, any ten failures span 63 s, so the minute never holds ten of them.
        limiter.recordBad("10.0.0.7", t0 + i * 7s);
        ASSERT_EQ(limiter.waiting("10.0.0.7", t0 + i * 7s), std::nullopt) << i;
    }
}

// Flooding three times kMaxTracked other addresses forces entries out, and the address already
// waiting must not be among them.
TEST(BadTokenLimiter, ManyAddressesStayBounded) {
    using namespace std::chrono_literals;
    BadTokenLimiter limiter;
    const auto t0 = BadTokenLimiter::Clock::time_point{} + 1000h;
    for (int i = 0; i < 10; ++i) {
        limiter.recordBad("blocked", t0);
    }
    for (std::size_t i = 0; i < 3 * BadTokenLimiter::kMaxTracked; ++i) {
        limiter.recordBad("a" + std::to_string(i), t0 + 1s);
    }
    // The address that earned its wait keeps it.
    EXPECT_TRUE(limiter.waiting("blocked", t0 + 2s).has_value());
}

TEST(WebEndpoint, ParsesAddressAndPort) {
    struct Case {
        const char* text;
        const char* address;  // nullptr: refused
        int port;
        bool loopback;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"8080", "127.0.0.1", 8080, true},
             {"127.0.0.2:80", "127.0.0.2", 80, true},
             {"0.0.0.0:8080", "0.0.0.0", 8080, false},
             {"10.1.2.3:65535", "10.1.2.3", 65535, false},
             {"[::1]:8080", "::1", 8080, true},
             {"[fe80::1]:8080", "fe80::1", 8080, false},
             {"0", nullptr, 0, false},
             {"65536", nullptr, 0, false},
             {"", nullptr, 0, false},
             {"localhost:8080", nullptr, 0, false},
             {"::1:8080", nullptr, 0, false},
             {"[::1]8080", nullptr, 0, false},
             {"10.1.2.3:", nullptr, 0, false},
             {"10.1.2.3:80x", nullptr, 0, false},
         }) {
        const auto parsed = parseWebEndpoint(c.text);
        if (!c.address) {
            EXPECT_TRUE(std::holds_alternative<std::string>(parsed)) << c.text;
            continue;
        }
        // On failure the parser's own message is printed next to the input.
        ASSERT_TRUE(std::holds_alternative<WebEndpoint>(parsed))
            << c.text << ": " << std::get<std::string>(parsed);
        const WebEndpoint& endpoint = std::get<WebEndpoint>(parsed);
        EXPECT_EQ(endpoint.address, c.address);
        EXPECT_EQ(endpoint.port, c.port);
        EXPECT_EQ(endpoint.loopback(), c.loopback) << c.text;
    }
}

}  // namespace
}  // namespace beamlink::web
