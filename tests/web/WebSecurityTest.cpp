// SPDX-License-Identifier: MIT
// The hostile cases: tokens, the rate limit, foreign sites and names, oversized and slow
// requests, too many connections, clients that stop reading or half-close.
#include <gtest/gtest.h>
#include <sched.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>

#include "WebServer.h"
#include "WebTestSupport.h"

namespace beamlink::web {
namespace {

using namespace testing;

constexpr const char* kToken = "correct-horse-battery-staple";

class WebSecurityTest : public ::testing::Test {
protected:
    void start(WebServerConfig config = {}) {
        if (config.endpoint.address.empty()) {
            config.endpoint.address = "127.0.0.1";
        }
        config.endpoint.port = 0;
        address_ = config.endpoint.address;
        server_ = std::make_unique<WebServer>(backend_, std::move(config));
        const std::optional<std::string> error = server_->listen();
        ASSERT_FALSE(error) << *error;
        port_ = server_->port();
        host_ = "Host: " + address_ + ":" + std::to_string(port_);
    }
    WebServerConfig withToken() {
        WebServerConfig config;
        config.token = kToken;
        return config;
    }
    Response ask(const std::string& bytes) {
        return serving([&] { return exchange(port_, bytes, address_.c_str()); });
    }
    Response get(const std::string& target, std::vector<std::string> headers = {}) {
        headers.insert(headers.begin(), host_);
        return ask(request("GET", target, headers));
    }
    Response post(const std::string& target, const std::string& body,
                  std::vector<std::string> headers = {}) {
        headers.insert(headers.begin(), host_);
        return ask(request("POST", target, headers, body));
    }
    // The connections left once the server has had its turn (bounded).
    int settledConnections() {
        const auto until = Clock::now() + 2s;
        while (server_->connectionCount() > 0 && Clock::now() < until) {
            serveFor(10ms);
        }
        return server_->connectionCount();
    }

    FakeBackend backend_;
    std::unique_ptr<WebServer> server_;
    std::string address_;
    quint16 port_ = 0;
    std::string host_;
};

TEST_F(WebSecurityTest, WithATokenEveryApiRequestCarriesIt) {
    start(withToken());
    const std::string bearer = std::string("Authorization: Bearer ") + kToken;
    const Response none = get("/api/status");
    EXPECT_EQ(none.status, 401);
    EXPECT_TRUE(none.hasHeader("WWW-Authenticate: Bearer"));
    EXPECT_EQ(get("/api/status", {"Authorization: Bearer wrong-token-0123456789"}).status, 401);
    EXPECT_EQ(get("/api/status", {std::string("Authorization: Bearer ") + kToken + "x"}).status,
              401);
    EXPECT_EQ(get("/api/status", {bearer}).status, 200);
    EXPECT_EQ(get("/api/events?x", {"Cookie: beamlink_token=nope"}).status, 401);
    EXPECT_EQ(post("/api/mode", R"({"mode":"data"})").status, 401);
    EXPECT_TRUE(backend_.selected.empty());
    EXPECT_EQ(post("/api/mode", R"({"mode":"data"})", {bearer}).status, 200);
    // The page holds nothing and asks for the token itself.
    EXPECT_EQ(get("/").status, 200);

    // The page's login: a bad token is refused, the right one sets a cookie script cannot read.
    EXPECT_EQ(post("/api/login", R"({"token":"wrong-token-0123456789"})").status, 401);
    const Response login = post("/api/login", std::string(R"({"token":")") + kToken + "\"}");
    EXPECT_EQ(login.status, 204);
    const std::string cookie =
        std::string("Set-Cookie: beamlink_token=") + kToken + "; Path=/; HttpOnly; SameSite=Strict";
    EXPECT_TRUE(login.hasHeader(cookie)) << login.head;
    EXPECT_EQ(get("/api/status", {std::string("Cookie: a=1; beamlink_token=") + kToken}).status,
              200);
}

TEST_F(WebSecurityTest, TenBadTokensWithinAMinuteWaitAMinute) {
    start(withToken());
    for (int i = 0; i < 10; ++i) {
        const Response bad =
            i % 2 ? get("/api/status", {"Authorization: Bearer guess-" + std::to_string(i)})
                  : post("/api/login", R"({"token":"guess"})");
        ASSERT_EQ(bad.status, 401) << i;
    }
    const Response waiting = get("/api/status", {std::string("Authorization: Bearer ") + kToken});
    EXPECT_EQ(waiting.status, 429);
    EXPECT_TRUE(waiting.hasHeader("Retry-After: 60")) << waiting.head;
    EXPECT_EQ(get("/").status, 429) << "the address waits, whatever it asks";
}

TEST_F(WebSecurityTest, ForeignSitesAndNamesAreRefused) {
    start();
    const std::string ours = "Origin: http://" + address_ + ":" + std::to_string(port_);
    EXPECT_EQ(get("/api/status", {"Origin: http://evil.example"}).status, 403);
    EXPECT_EQ(post("/api/mode", R"({"mode":"control"})", {"Origin: http://evil.example"}).status,
              403);
    EXPECT_EQ(post("/api/mode", R"({"mode":"control"})", {"Origin: null"}).status, 403);
    EXPECT_TRUE(backend_.selected.empty());
    EXPECT_EQ(post("/api/mode", R"({"mode":"control"})", {ours}).status, 200);

    // DNS rebinding: a name that points here but is not ours.
    const auto withHost = [&](const std::string& host) {
        return ask(request("GET", "/api/status", {host})).status;
    };
    EXPECT_EQ(withHost("Host: evil.example:" + std::to_string(port_)), 421);
    EXPECT_EQ(withHost("Host: 127.0.0.1.evil.example"), 421);
    EXPECT_EQ(ask("GET /api/status HTTP/1.1\r\n\r\n").status, 400);
    EXPECT_EQ(withHost("Host: localhost:1"), 200);
    EXPECT_EQ(withHost("Host: LOCALHOST"), 200);
}

TEST_F(WebSecurityTest, OversizedRequestsAreRefused) {
    start();
    EXPECT_EQ(get("/" + std::string(3000, 'a')).status, 414);
    std::vector<std::string> many;
    for (int i = 0; i < 40; ++i) {
        many.push_back("X-H" + std::to_string(i) + ": 1");
    }
    EXPECT_EQ(get("/api/status", many).status, 431);
    EXPECT_EQ(get("/api/status", {"X-Big: " + std::string(9000, 'b')}).status, 431);
    EXPECT_EQ(post("/api/mode", R"({"mode":"data"})" + std::string(2000, ' ')).status, 413);
    // Refused as soon as the length is known, without waiting for the body.
    EXPECT_EQ(
        ask("POST /api/mode HTTP/1.1\r\n" + host_ + "\r\nContent-Length: 1000000\r\n\r\n").status,
        413);
    EXPECT_EQ(ask("POST /api/mode HTTP/1.1\r\n" + host_ +
                  "\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n")
                  .status,
              501);
    EXPECT_TRUE(backend_.selected.empty());
    EXPECT_EQ(settledConnections(), 0);
}

// A request whose head and body are not complete within the time is cut off, a trickle of bytes
// included; an event stream is exempt once its head is in.
TEST_F(WebSecurityTest, SlowRequestsAreCutOffStreamsAreNot) {
    WebServerConfig config;
    config.requestTimeout = 300ms;
    start(config);
    const auto result = serving([&] {
        RawClient silent(port_);
        silent.send("GET /api/status HTTP/1.1\r\n");
        RawClient trickle(port_);
        RawClient body(port_);
        body.send("POST /api/mode HTTP/1.1\r\n" + host_ +
                  "\r\nContent-Length: 20\r\n\r\n{\"mode\"");
        RawClient stream(port_);
        stream.send(request("GET", "/api/events", {host_}));
        const auto start = Clock::now();
        const std::string full = "GET /api/status HTTP/1.1\r\n" + host_ + "\r\n\r\n";
        std::size_t sent = 0;
        while (Clock::now() - start < 1s && sent < full.size()) {
            trickle.send(full.substr(sent++, 1));
            std::this_thread::sleep_for(40ms);
        }
        const std::string silentGot = silent.readToEnd(2000ms);
        const bool silentClosed = silent.closed();
        const auto closedAfter = Clock::now() - start;
        const std::string trickleGot = trickle.readToEnd(2000ms);
        const bool trickleClosed = trickle.closed();
        const std::string bodyGot = body.readToEnd(2000ms);
        const bool bodyClosed = body.closed();
        std::string streamGot;
        stream.readUntilText(streamGot, "\n\n");
        streamGot += stream.readFor(100ms);
        int streams = 0;
        onServerThread(server_.get(), [&] { streams = server_->streamCount(); });
        return std::make_tuple(silentGot, silentClosed, closedAfter, trickleGot, trickleClosed,
                               bodyGot, bodyClosed, streamGot, stream.closed(), streams);
    });
    const auto& [silentGot, silentClosed, closedAfter, trickleGot, trickleClosed, bodyGot,
                 bodyClosed, streamGot, streamClosed, streams] = result;
    EXPECT_TRUE(silentClosed);
    EXPECT_EQ(silentGot, "");
    EXPECT_LT(closedAfter, 3000ms) << "cut at the configured time, not the default 5 s";
    EXPECT_TRUE(trickleClosed);
    EXPECT_EQ(trickleGot, "");
    EXPECT_TRUE(bodyClosed);
    EXPECT_EQ(bodyGot, "");
    EXPECT_TRUE(backend_.selected.empty());
    EXPECT_FALSE(streamClosed);
    EXPECT_EQ(Response(streamGot).status, 200);
    EXPECT_EQ(streams, 1);
}

TEST_F(WebSecurityTest, AtMost64ConnectionsAreServed) {
    start();
    const auto statuses = serving([&] {
        std::vector<std::unique_ptr<RawClient>> clients;
        for (int i = 0; i < 100; ++i) {
            clients.push_back(std::make_unique<RawClient>(port_));
        }
        std::this_thread::sleep_for(300ms);  // the server takes them in
        for (auto& client : clients) {
            client->send(request("GET", "/api/status", {host_}));
        }
        std::vector<int> out;
        for (auto& client : clients) {
            out.push_back(Response(client->readToEnd(3000ms)).status);
        }
        return out;
    });
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 64);
    // The others are told at once, or find the connection closed.
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 503) +
                  std::count(statuses.begin(), statuses.end(), 0),
              36);
    EXPECT_EQ(settledConnections(), 0);
    EXPECT_EQ(get("/api/status").status, 200) << "slots free again";
}

TEST_F(WebSecurityTest, AClientThatStopsReadingIsCutOff) {
    start();
    backend_.current.warnings = {std::string(1000, 'w')};
    const auto result = serving([&] {
        RawClient stuck(port_, "127.0.0.1", 4096);
        stuck.send(request("GET", "/api/events", {host_}));
        RawClient reader(port_);
        reader.send(request("GET", "/api/events", {host_}));
        std::string readerGot;
        reader.readUntilText(readerGot, "\n\n");
        // The reading client drains on a thread of its own, however busy the machine is.
        std::atomic<bool> draining{true};
        std::thread drain([&] {
            while (draining) {
                readerGot += reader.readFor(20ms);
            }
        });
        std::this_thread::sleep_for(100ms);
        int streamsWhileStuck = 0;
        int changes = 0;
        for (; changes < 400; ++changes) {
            int streams = 0;
            onServerThread(server_.get(), [&] {
                backend_.current.records = static_cast<std::uint64_t>(changes + 1);
                server_->statusChanged();
                streams = server_->streamCount();
            });
            if (streams < 2) {
                break;
            }
            streamsWhileStuck = streams;
        }
        std::this_thread::sleep_for(300ms);
        int streamsAfter = 0;
        onServerThread(server_.get(), [&] { streamsAfter = server_->streamCount(); });
        draining = false;
        drain.join();
        const std::string stuckGot = stuck.readToEnd(3000ms);
        return std::make_tuple(changes, streamsWhileStuck, stuckGot.size(), stuck.closed(),
                               readerGot, streamsAfter);
    });
    const auto& [changes, streamsWhileStuck, stuckBytes, stuckClosed, readerGot, streamsAfter] =
        result;
    EXPECT_EQ(streamsWhileStuck, 2);
    EXPECT_LT(changes, 400) << "the stuck client was never cut off";
    // Not before 64 KiB waited beyond what the kernel holds.
    EXPECT_GT(static_cast<std::size_t>(changes) * 1100, std::size_t{64 * 1024});
    EXPECT_TRUE(stuckClosed);
    EXPECT_LT(stuckBytes, static_cast<std::size_t>(changes) * 1100);
    EXPECT_EQ(streamsAfter, 1) << "the reading client stays";
    EXPECT_NE(readerGot.find("\"records\":" + std::to_string(changes + 1)), std::string::npos);
}

// A stream whose client went frees its slot at once, not at the next event or keep-alive.
TEST_F(WebSecurityTest, AClosedStreamFreesItsSlot) {
    start();
    serving([&] {
        RawClient stream(port_);
        stream.send(request("GET", "/api/events", {host_}));
        std::string got;
        stream.readUntilText(got, "\n\n");
    });
    // Well before the keep-alive (15 s) would find it gone.
    EXPECT_EQ(settledConnections(), 0);
}

TEST_F(WebSecurityTest, AHalfClosedClientGetsItsAnswer) {
    start();
    const auto answers = serving([&] {
        std::vector<Response> out;
        for (const std::string& bytes :
             {request("GET", "/api/status", {host_}),
              request("POST", "/api/mode", {host_}, R"({"mode":"data"})"),
              request("GET", "/", {host_})}) {
            RawClient client(port_);
            client.send(bytes);
            client.shutdownWrite();
            out.emplace_back(client.readToEnd());
        }
        return out;
    });
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].status, 200);
    EXPECT_EQ(answers[1].status, 200);
    EXPECT_EQ(answers[2].status, 200);
    EXPECT_EQ(backend_.selected, std::vector<WebMode>{WebMode::Data});
    EXPECT_GT(answers[2].body.size(), 1000u);
}

// An address other than loopback, in a network namespace of this test's own (never the
// machine's interfaces): no start without a token, and with one, nothing without it.
TEST_F(WebSecurityTest, NonLoopbackAddressNeedsTheToken) {
    if (::unshare(CLONE_NEWNET) != 0 ||
        std::system("ip link set lo up && ip addr add 10.77.0.1/32 dev lo") != 0) {
        GTEST_SKIP() << "needs a network namespace of its own (root)";
    }
    WebServerConfig config;
    config.endpoint.address = "10.77.0.1";
    {
        WebServer open(backend_, config);
        const auto refused = open.listen();
        ASSERT_TRUE(refused);
        EXPECT_NE(refused->find("token"), std::string::npos);
    }
    config.token = kToken;
    start(config);
    const std::string bearer = std::string("Authorization: Bearer ") + kToken;
    EXPECT_EQ(get("/api/status").status, 401);
    EXPECT_EQ(post("/api/mode", R"({"mode":"data"})").status, 401);
    EXPECT_EQ(get("/").status, 200);
    EXPECT_EQ(get("/api/status", {bearer}).status, 200);
    EXPECT_EQ(post("/api/mode", R"({"mode":"data"})", {bearer}).status, 200);
    EXPECT_EQ(backend_.selected, std::vector<WebMode>{WebMode::Data});
}

}  // namespace
}  // namespace beamlink::web
