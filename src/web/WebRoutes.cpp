// SPDX-License-Identifier: MIT
// The web port's routes: the checks every request passes, then the fixed table of handlers.
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <algorithm>
#include <array>
#include <charconv>

#include "RequestChecks.h"
#include "StreamConnection.h"
#include "WebServer.h"

namespace beamlink::web {
namespace {

// Picks the handler in the switch at the end of handle(); a request reaches it only after every
// check there has passed.
enum class RouteId { Page, Status, Mode, Events, Log, Login };

// One row of the route table: a request matches only when both method and path are exactly equal,
// so "/api/status/" or "get" finds nothing.
struct Route {
    std::string_view method;
    std::string_view path;
    RouteId id;
    bool needsToken;  // the page itself holds nothing; it asks for the token on a 401
};

// Each path appears in one row only, so when a path is known but the method is not, the 405 lookup
// finds exactly one method to name in Allow.
constexpr std::array<Route, 6> kRoutes{{
    {"GET", "/", RouteId::Page, false},
    {"GET", "/api/status", RouteId::Status, true},
    {"POST", "/api/mode", RouteId::Mode, true},
    {"GET", "/api/events", RouteId::Events, true},
    {"GET", "/api/log", RouteId::Log, true},
    {"POST", "/api/login", RouteId::Login, false},
}};

// Builds {"error":"…","status":{…}}: the error text is quoted by jsonString, while statusJson is
// spliced in as it is and must already be JSON.
std::string errorJson(std::string_view error, const std::string& statusJson) {
    return "{\"error\":" + jsonString(error) + ",\"status\":" + statusJson + "}";
}

}  // namespace

// Checks run in a fixed order, each answering and returning on failure: bad-token wait, Host,
// Origin, route, token, then a POST without Origin. The wait comes first, so a blocked address
// gets 429 on every route, including login.
void WebServer::handle(StreamConnection* connection, Client& client, const HttpRequest& request) {
    const auto now = BadTokenLimiter::Clock::now();
    if (const auto waiting = badTokens_.waiting(client.peer, now)) {
        // Rounded up so a wait of 0.2 s is sent as Retry-After: 1, never 0.
        const auto seconds = std::chrono::ceil<std::chrono::seconds>(*waiting).count();
        HttpResponse response = textResponse(429, "too many bad tokens; wait a minute");
        response.headers.emplace_back("Retry-After", std::to_string(seconds));
        answer(connection, response);
        return;
    }
    // Header names are stored lowercased by the parser, so the lookup uses "host".
    const std::optional<std::string_view> host = request.header("host");
    if (!host) {
        answer(connection, textResponse(400, "a Host header is needed"));
        return;
    }
    if (!hostAllowed(*host, allowedHosts_)) {
        // A name that resolves here but is not ours: a DNS rebinding page, or a wrong proxy.
        answer(connection, textResponse(421, "this server does not answer for that host name"));
        return;
    }
    const std::optional<std::string_view> origin = request.header("origin");
    // A missing Origin passes here; such requests are limited further down, for POSTs only.
    if (origin && !originMatchesHost(*origin, *host)) {
        answer(connection, textResponse(403, "requests from another site are refused"));
        return;
    }

    const auto samePath = [&](const Route& route) { return route.path == request.path; };
    const auto route = std::find_if(kRoutes.begin(), kRoutes.end(), [&](const Route& r) {
        return samePath(r) && r.method == request.method;
    });
    // The path is known but the method is not: for example, GET /api/mode gets 405 with Allow:
    // POST. An unknown path gets 404.
    if (route == kRoutes.end()) {
        const auto other = std::find_if(kRoutes.begin(), kRoutes.end(), samePath);
        if (other == kRoutes.end()) {
            answer(connection, textResponse(404, "no such page"));
            return;
        }
        HttpResponse response = textResponse(405, "method not allowed");
        response.headers.emplace_back("Allow", std::string(other->method));
        answer(connection, response);
        return;
    }

    bool tokenShown = false;
    // With no token configured, tokenShown stays false for every route. A missing token is not
    // counted as a bad guess; only a wrong one is.
    if (config_.token && route->needsToken) {
        const std::optional<std::string> presented = presentedToken(request);
        if (!presented) {
            answer(connection, unauthorized("a token is needed"));
            return;
        }
        if (!constantTimeEqual(*presented, *config_.token)) {
            badTokens_.recordBad(client.peer, now);
            answer(connection, unauthorized("bad token"));
            return;
        }
        tokenShown = true;
    }
    // A browser always names the site of a request that changes something; without an Origin
    // (curl, scripts) such a request proves itself with the token or comes from this machine.
    if (request.method == "POST" && route->id != RouteId::Login && !origin && !tokenShown &&
        !client.peerLoopback) {
        answer(connection, textResponse(403, "a request without Origin needs the token"));
        return;
    }

    // Every RouteId has a case, and each one returns.
    switch (route->id) {
        case RouteId::Page:
            answer(connection, page());
            return;
        case RouteId::Status:
            answer(connection, status());
            return;
        case RouteId::Mode: {
            // The station may run the event loop while it selects, in which this client can go.
            const QPointer<StreamConnection> alive(connection);
            const HttpResponse response = selectMode(request);
            if (alive && clients_.find(connection) != clients_.end()) {
                answer(connection, response);
            }
            return;
        }
        case RouteId::Events:
            openStream(connection, client);
            return;
        case RouteId::Log:
            answer(connection, log(request));
            return;
        case RouteId::Login:
            answer(connection, login(request, client));
            return;
    }
}

// Every 401 names the Bearer scheme, so the page knows to ask for the token.
HttpResponse WebServer::unauthorized(std::string text) const {
    HttpResponse response = textResponse(401, std::move(text));
    response.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"beamlink\"");
    return response;
}

// The page bytes are read once at construction and copied into each response.
HttpResponse WebServer::page() const {
    HttpResponse response;
    response.contentType = "text/html; charset=utf-8";
    response.body = page_;
    return response;
}

HttpResponse WebServer::status() const {
    return jsonResponse(200, toJson(backend_.status()));
}

// A body that is not JSON, not an object, or whose "mode" is not a string or not a known name gets
// the same 400. The parse error itself is not reported.
HttpResponse WebServer::selectMode(const HttpRequest& request) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(
        QByteArray(request.body.data(), static_cast<qsizetype>(request.body.size())), &error);
    const QJsonValue value =
        document.isObject() ? document.object().value(QStringLiteral("mode")) : QJsonValue();
    const std::optional<WebMode> mode =
        value.isString() ? parseWebMode(value.toString().toStdString()) : std::nullopt;
    if (!mode) {
        return textResponse(400,
                            "the body is {\"mode\": M} with M one of none, data, control, time");
    }
    const ModeOutcome outcome = backend_.select(*mode);
    // The owner says the change too; the stream sends it once either way.
    statusChanged();
    // The status is read after the selection, so every reply, even a failed one, carries the state
    // the change left behind.
    const std::string json = toJson(backend_.status());
    if (outcome.kind == ModeOutcome::Kind::OpeningFailed) {
        return jsonResponse(502, errorJson(outcome.error, json));
    }
    if (outcome.kind == ModeOutcome::Kind::Busy) {
        return jsonResponse(409, errorJson(outcome.error, json));
    }
    return jsonResponse(200, json);
}

HttpResponse WebServer::log(const HttpRequest& request) const {
    // Used when the query has no "lines".
    std::size_t lines = 100;
    if (const std::optional<std::string> text = queryValue(request.query, "lines")) {
        std::size_t parsed = 0;
        const auto result = std::from_chars(text->data(), text->data() + text->size(), parsed);
        // For example, "lines=" or "lines=5x" or "lines=0" gives 400, while "lines=5000" with a
        // limit of 1000 is cut to 1000 rather than refused.
        if (text->empty() || result.ec != std::errc{} ||
            result.ptr != text->data() + text->size() || parsed == 0) {
            return textResponse(
                400, "lines is a whole number from 1 to " + std::to_string(config_.maxLogLines));
        }
        lines = std::min(parsed, config_.maxLogLines);
    }
    // nullopt means no log is kept at all; an empty log is a 200 with an empty body.
    const std::optional<std::vector<std::string>> tail = backend_.logTail(lines);
    if (!tail) {
        return textResponse(404, "no exchange log is kept (start with --log FILE)");
    }
    std::string body;
    for (const std::string& line : *tail) {
        body += line;
        body += '\n';
    }
    HttpResponse response;
    response.body = std::move(body);
    return response;
}

// With no token configured there is nothing to log in to: 204 with no cookie. A body without a
// string "token" gets 400 and is not counted as a bad guess.
HttpResponse WebServer::login(const HttpRequest& request, const Client& client) {
    if (!config_.token) {
        HttpResponse response;
        response.status = 204;
        return response;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(
        QByteArray(request.body.data(), static_cast<qsizetype>(request.body.size())), &error);
    const QJsonValue value =
        document.isObject() ? document.object().value(QStringLiteral("token")) : QJsonValue();
    if (!value.isString()) {
        return textResponse(400, "the body is {\"token\": T}");
    }
    if (!constantTimeEqual(value.toString().toStdString(), *config_.token)) {
        badTokens_.recordBad(client.peer, BadTokenLimiter::Clock::now());
        return unauthorized("bad token");
    }
    HttpResponse response;
    response.status = 204;
    // The cookie carries the token itself; HttpOnly keeps scripts from reading it, and
    // SameSite=Strict keeps other sites' requests from sending it.
    response.headers.emplace_back("Set-Cookie", std::string(kTokenCookie) + "=" + *config_.token +
                                                    "; Path=/; HttpOnly; SameSite=Strict");
    return response;
}

}  // namespace beamlink::web
