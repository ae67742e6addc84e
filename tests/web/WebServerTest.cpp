// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <memory>

#include "WebServer.h"
#include "WebTestSupport.h"

namespace beamlink::web {
namespace {

using namespace testing;

// Shared secret for the tests that need a token; startWithToken copies it into the config.
constexpr const char* kToken = "correct-horse-battery-staple";

// Each test owns one FakeBackend and one WebServer on the test's own thread. Requests go out from
// a helper thread while this thread runs the event loop, so the server can answer.
class WebServerTest : public ::testing::Test {
protected:
    // Port 0 makes the system pick a free port, which port() then reports. An ASSERT here leaves
    // only this helper, not the calling test.
    void start(WebServerConfig config = {}) {
        config.endpoint.port = 0;
        server_ = std::make_unique<WebServer>(backend_, std::move(config));
        const std::optional<std::string> error = server_->listen();
        ASSERT_FALSE(error) << *error;
        port_ = server_->port();
        // Every get and post puts this Host line first. It names the address and the chosen port
        // the client actually dials.
        host_ = "Host: 127.0.0.1:" + std::to_string(port_);
    }
    void startWithToken() {
        WebServerConfig config;
        config.token = kToken;
        start(config);
    }
    // Blocking on this thread would starve the server's event loop. So serving runs exchange on
    // another thread and pumps events here until the whole reply, read up to the close, arrives.
    Response ask(const std::string& bytes) {
        return serving([&] { return exchange(port_, bytes); });
    }
    Response get(const std::string& target, std::vector<std::string> headers = {}) {
        headers.insert(headers.begin(), host_);
        return ask(request("GET", target, headers));
    }
    // request() always adds Content-Length for POST, so an empty body is sent as "Content-Length:
    // 0".
    Response post(const std::string& target, const std::string& body,
                  std::vector<std::string> headers = {}) {
        headers.insert(headers.begin(), host_);
        return ask(request("POST", target, headers, body));
    }
    // Same scheme, host and port as host_, as a browser on the served page would send.
    std::string origin() const { return "Origin: http://127.0.0.1:" + std::to_string(port_); }

    // It is declared before server_, so it is destroyed after the server.
    FakeBackend backend_;
    std::unique_ptr<WebServer> server_;
    quint16 port_ = 0;
    std::string host_;
};

TEST_F(WebServerTest, FixedRoutesOnly) {
    // With three log lines, lines=2 gives logTail's from = 3 - 2 = 1, so the answer is
    // "two\nthree\n".
    backend_.log = std::vector<std::string>{"one", "two", "three"};
    start();
    const Response page = get("/");
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(page.hasHeader("Content-Type: text/html; charset=utf-8"));
    EXPECT_NE(page.body.find("EventSource"), std::string::npos);
    // exchange reads until the server closes. Without this header, each reply would wait out
    // readToEnd's 5 s limit.
    EXPECT_TRUE(page.hasHeader("Connection: close"));

    const Response status = get("/api/status");
    EXPECT_EQ(status.status, 200);
    EXPECT_TRUE(status.hasHeader("Content-Type: application/json"));
    EXPECT_TRUE(QJsonDocument::fromJson(QByteArray::fromStdString(status.body)).isObject());

    EXPECT_EQ(get("/api/log?lines=2").body, "two\nthree\n");
    EXPECT_EQ(get("/api/log").body, "one\ntwo\nthree\n");
    struct Case {
        std::string method;
        std::string target;
        int status;
    };
    // Only exact paths match. Trailing slashes, "..", percent-encoded dots and a doubled slash all
    // give 404. A known path with the wrong method gives 405. Zero, negative or non-numeric line
    // counts give 400.
    for (const Case& c : std::initializer_list<Case>{
             {"GET", "/api/log?lines=0", 400},
             {"GET", "/api/log?lines=x", 400},
             {"GET", "/api/log?lines=-1", 400},
             {"GET", "/nothing", 404},
             {"GET", "/index.html", 404},
             {"GET", "/api/status/", 404},
             {"GET", "/api/../api/status", 404},
             {"GET", "/../../etc/passwd", 404},
             {"GET", "/%2e%2e/etc/passwd", 404},
             {"GET", "//etc/passwd", 404},
             {"POST", "/", 405},
             {"HEAD", "/", 405},
             {"GET", "/api/mode", 405},
             {"DELETE", "/api/status", 405},
             {"POST", "/api/events", 405},
         }) {
        const Response response = ask(request(c.method, c.target, {host_}));
        EXPECT_EQ(response.status, c.status) << c.method << " " << c.target;
    }
    EXPECT_TRUE(ask(request("POST", "/", {host_})).hasHeader("Allow: GET"));
    // None of the requests above may reach the backend's select.
    EXPECT_TRUE(backend_.selected.empty());

    // With no log, logTail returns nullopt, and the route answers 404 instead of an empty body.
    backend_.log.reset();
    EXPECT_EQ(get("/api/log?lines=5").status, 404);
}

TEST_F(WebServerTest, ModeSelectsAndAnswersTheNewStatus) {
    start();
    // The answer carries the status after the change. FakeBackend sets link to open for any mode
    // but none, hence "open".
    const Response data = post("/api/mode", R"({"mode":"control"})", {origin()});
    EXPECT_EQ(data.status, 200);
    const QJsonObject after =
        QJsonDocument::fromJson(QByteArray::fromStdString(data.body)).object();
    EXPECT_EQ(after.value(QStringLiteral("mode")).toString(), QStringLiteral("control"));
    EXPECT_EQ(after.value(QStringLiteral("link")).toString(), QStringLiteral("open"));

    // The time update is a request; without Origin from loopback is fine (curl on the mast).
    EXPECT_EQ(post("/api/mode", R"({"mode": "time"})").status, 200);
    // FakeBackend records Time as asked, though it then reports the mode as data.
    ASSERT_EQ(backend_.selected, (std::vector<WebMode>{WebMode::Control, WebMode::Time}));

    // Unknown mode, wrong case, a number, an array, form encoding, an empty body and cut-off JSON
    // must each be refused with 400.
    for (const std::string body : {R"({"mode":"com"})", R"({"mode":"Data"})", R"({"mode":1})",
                                   R"(["data"])", "mode=data", "", R"({"mode":"data")"}) {
        EXPECT_EQ(post("/api/mode", body, {origin()}).status, 400) << body;
    }
    EXPECT_EQ(backend_.selected.size(), 2u) << "nothing refused reaches the station";

    // With failOpening set, FakeBackend still moves current.mode, sets link closed and returns
    // openingFailed with this text. The server must answer 502 with the text verbatim.
    backend_.failOpening = "Failed to open port: no such device (win error code: 2)";
    const Response failed = post("/api/mode", R"({"mode":"data"})", {origin()});
    EXPECT_EQ(failed.status, 502);
    const QJsonObject error =
        QJsonDocument::fromJson(QByteArray::fromStdString(failed.body)).object();
    EXPECT_EQ(error.value(QStringLiteral("error")).toString().toStdString(), *backend_.failOpening);
    EXPECT_EQ(
        error.value(QStringLiteral("status")).toObject().value(QStringLiteral("mode")).toString(),
        QStringLiteral("data"))
        << "the selection moved, as with a click";
}

// An opening takes up to 5 s and runs the event loop meanwhile; the request was whole, so the
// request's time limit does not cut its answer off.
TEST_F(WebServerTest, ASlowOpeningStillGetsItsAnswer) {
    // select spends 700 ms in a nested event loop, more than twice the 300 ms limit, so the timer
    // surely fires during the opening.
    WebServerConfig config;
    config.requestTimeout = 300ms;
    start(config);
    backend_.duringSelect = [] { serveFor(700ms); };
    EXPECT_EQ(post("/api/mode", R"({"mode":"data"})", {origin()}).status, 200);
    EXPECT_EQ(backend_.selected, std::vector<WebMode>{WebMode::Data});
}

TEST_F(WebServerTest, StatusJsonCarriesEveryFieldWhateverTheLocale) {
    // Copied into a string, because the pointer setlocale returns may be overwritten by the next
    // setlocale call.
    const std::string previous = setlocale(LC_ALL, nullptr);
    bool comma = false;
    // Locale names differ between systems, so several spellings are tried. The first one whose
    // decimal point is a comma is kept.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE"}) {
        if (setlocale(LC_ALL, name) != nullptr && localeconv()->decimal_point[0] == ',') {
            comma = true;
            break;
        }
    }
    WebStatus& s = backend_.current;
    s.mode = WebMode::Control;
    s.timePending = true;
    s.link = WebLink::Lost;
    s.cts = true;
    s.port = "rfc2217://127.0.0.1:7000";
    s.sent = {123.25, -1.5};
    // The 123 ms part must come out as ".123" in "at". The rotator's whole-second time, by
    // contrast, comes out as ".000".
    s.antenna = WebAntenna{{120.5, 0.75}, UtcTime{} + std::chrono::milliseconds(1765621709123)};
    // This value is checked in the raw text on a later line, so the exact digits written are
    // compared, not a parsed number.
    s.records = 9007199254740993ULL;
    // Quotes, a newline, an invalid UTF-8 byte and "</script>" test escaping. The \xff byte is
    // expected back as U+FFFD.
    s.warnings = {"CTS has not moved for 30 s: \"check\" the cable\n", "bad \xff byte",
                  "</script>"};
    s.rotator = WebRotator{2, UtcTime{} + std::chrono::seconds(1765621700)};
    s.statusText = "COM1 lost · CTS on";
    const std::string json = toJson(s);
    // The locale is restored before any check, so a failed ASSERT cannot leave the comma locale
    // set for later tests.
    setlocale(LC_ALL, previous.c_str());
    if (!comma) {
        std::cout << "[ note     ] no locale with a decimal comma; JSON checked in the C locale\n";
    }
    // The raw text holds no "</", yet the parsed warning still reads "</script>". The slash must
    // be escaped in a way JSON reading undoes, so the text cannot close an HTML script element.
    EXPECT_EQ(json.find("</"), std::string::npos);

    QJsonParseError error{};
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << json;
    EXPECT_EQ(o.value(QStringLiteral("mode")).toString(), QStringLiteral("control"));
    EXPECT_TRUE(o.value(QStringLiteral("timePending")).toBool());
    EXPECT_EQ(o.value(QStringLiteral("link")).toString(), QStringLiteral("lost"));
    EXPECT_TRUE(o.value(QStringLiteral("cts")).toBool());
    EXPECT_EQ(o.value(QStringLiteral("port")).toString(),
              QStringLiteral("rfc2217://127.0.0.1:7000"));
    const QJsonObject sent = o.value(QStringLiteral("sent")).toObject();
    EXPECT_EQ(sent.value(QStringLiteral("az")).toDouble(), 123.25);
    EXPECT_EQ(sent.value(QStringLiteral("el")).toDouble(), -1.5);
    // Read from the text, because a comma locale would write 123,25 here, and that is not valid
    // JSON.
    EXPECT_NE(json.find("\"az\":123.25"), std::string::npos) << json;
    const QJsonObject antenna = o.value(QStringLiteral("antenna")).toObject();
    EXPECT_EQ(antenna.value(QStringLiteral("az")).toDouble(), 120.5);
    EXPECT_EQ(antenna.value(QStringLiteral("el")).toDouble(), 0.75);
    EXPECT_EQ(antenna.value(QStringLiteral("at")).toString(),
              QStringLiteral("2025-12-13T10:28:29.123Z"));
    EXPECT_NE(json.find("\"records\":9007199254740993"), std::string::npos);
    const QJsonArray warnings = o.value(QStringLiteral("warnings")).toArray();
    ASSERT_EQ(warnings.size(), 3);
    EXPECT_EQ(warnings[0].toString(),
              QStringLiteral("CTS has not moved for 30 s: \"check\" the cable\n"));
    EXPECT_EQ(warnings[1].toString(), QStringLiteral("bad \ufffd byte"));
    EXPECT_EQ(warnings[2].toString(), QStringLiteral("</script>"));
    const QJsonObject rotator = o.value(QStringLiteral("rotator")).toObject();
    EXPECT_EQ(rotator.value(QStringLiteral("clients")).toInt(), 2);
    EXPECT_EQ(rotator.value(QStringLiteral("lastCommand")).toString(),
              QStringLiteral("2025-12-13T10:28:20.000Z"));
    EXPECT_EQ(o.value(QStringLiteral("statusText")).toString(),
              QString::fromUtf8("COM1 lost · CTS on"));

    // Empty optionals must appear as JSON null, not be left out.
    s.antenna.reset();
    s.rotator.reset();
    const QJsonObject empty =
        QJsonDocument::fromJson(QByteArray::fromStdString(toJson(s))).object();
    EXPECT_TRUE(empty.value(QStringLiteral("antenna")).isNull());
    EXPECT_TRUE(empty.value(QStringLiteral("rotator")).isNull());
}

// One `status` event per change, nothing when nothing changed, a comment to keep proxies open.
TEST_F(WebServerTest, EventStreamSendsOneEventPerChange) {
    WebServerConfig config;
    // 1500 ms is well within the 3000 ms wait below for the keep-alive comment.
    config.keepAlive = 1500ms;
    start(config);
    // onServerThread posts to this object with a blocking queued call. The call runs on this
    // thread while serving pumps events, so backend_ is only ever touched on the server's thread.
    QObject* context = server_.get();
    const auto result = serving([&] {
        RawClient client(port_);
        client.send(request("GET", "/api/events", {host_}));
        std::string first;
        // The first read holds the response head plus the initial event, up to its blank line.
        client.readUntilText(first, "\n\n");
        const std::string quiet = client.readFor(250ms);
        onServerThread(context, [&] { server_->statusChanged(); });  // no change
        const std::string unchanged = client.readFor(250ms);
        // One real change and two statusChanged calls. The second call finds nothing new, so
        // exactly one event should follow.
        onServerThread(context, [&] {
            backend_.current.cts = true;
            server_->statusChanged();
            server_->statusChanged();
        });
        std::string changed;
        client.readUntilText(changed, "\n\n");
        std::string kept;
        client.readUntilText(kept, ": keep-alive\n\n", 3000ms);
        return std::vector<std::string>{first, quiet, unchanged, changed, kept};
    });
    const Response head(result[0]);
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.hasHeader("Content-Type: text/event-stream"));
    EXPECT_EQ(head.body.rfind("event: status\ndata: {", 0), 0u) << head.body;
    EXPECT_EQ(result[1], "");
    EXPECT_EQ(result[2], "");
    EXPECT_EQ(result[3].rfind("event: status\ndata: {", 0), 0u) << result[3];
    EXPECT_NE(result[3].find("\"cts\":true"), std::string::npos);
    // Searching from position 1 skips the event at the start. Any later "event:" would mean a
    // second event.
    EXPECT_EQ(result[3].find("event:", 1), std::string::npos) << "one event for one change";
    EXPECT_NE(result[4].find(": keep-alive\n\n"), std::string::npos);
    EXPECT_EQ(result[4].find("event:"), std::string::npos);
}

// IPv6 loopback: the address in brackets in Host and Origin, the peer counted as this machine.
TEST_F(WebServerTest, ServesOnIpv6Loopback) {
    // Built without start(), because start() writes an IPv4 Host line. Here both Host and Origin
    // use the bracketed [::1] form.
    WebServerConfig config;
    config.endpoint.address = "::1";
    config.endpoint.ipv6 = true;
    server_ = std::make_unique<WebServer>(backend_, config);
    if (const auto error = server_->listen()) {
        GTEST_SKIP() << "no IPv6 loopback here: " << *error;
    }
    const std::string port = std::to_string(server_->port());
    const auto ask6 = [&](const std::string& bytes) {
        return serving([&] { return exchange(server_->port(), bytes, "::1"); });
    };
    EXPECT_EQ(ask6(request("GET", "/api/status", {"Host: [::1]:" + port})).status, 200);
    EXPECT_EQ(
        ask6(request("POST", "/api/mode", {"Host: [::1]:" + port}, R"({"mode":"data"})")).status,
        200)
        << "no Origin, from loopback";
    EXPECT_EQ(
        ask6(request("POST", "/api/mode", {"Host: [::1]:" + port, "Origin: http://[::1]:" + port},
                     R"({"mode":"none"})"))
            .status,
        200);
    // An Origin naming another IPv6 address is refused with 403, even on a GET.
    EXPECT_EQ(
        ask6(request("GET", "/api/status", {"Host: [::1]:" + port, "Origin: http://[::2]:" + port}))
            .status,
        403);
    // The 403 request changed nothing: only the two accepted POSTs reached select.
    EXPECT_EQ(backend_.selected, (std::vector<WebMode>{WebMode::Data, WebMode::None}));
}

TEST_F(WebServerTest, ListenErrorsAreSaid) {
    // This holds a localhost port, so a second bind to it must fail. The error must name the port
    // and the cause.
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost));
    WebServerConfig config;
    config.endpoint.port = taken.serverPort();
    WebServer inUse(backend_, config);
    const auto busy = inUse.listen();
    ASSERT_TRUE(busy);
    EXPECT_NE(busy->find("another program serves that port"), std::string::npos) << *busy;
    EXPECT_NE(busy->find(std::to_string(taken.serverPort())), std::string::npos);

    // A non-loopback address with no token must be refused, with "token" in the message.
    config.endpoint.address = "10.254.0.1";
    WebServer open(backend_, config);
    const auto noToken = open.listen();
    ASSERT_TRUE(noToken);
    EXPECT_NE(noToken->find("token"), std::string::npos) << *noToken;

    // A return value from listen() means failure. Only the presence of some error is checked here.
    config.token = "short";
    config.endpoint.address = "127.0.0.1";
    WebServer weak(backend_, config);
    ASSERT_TRUE(weak.listen());
}

}  // namespace
}  // namespace beamlink::web
