// SPDX-License-Identifier: MIT
#pragma once
// The web port: the page, the JSON API and the event stream, on the main thread (connections in
// WebServer.cpp, the routes and their checks in WebRoutes.cpp). One request per connection; fixed
// routes only, no file is served from a path a client names. Every request passes the checks in
// RequestChecks.h (Host, Origin, token) and the limits below; see docs/web.md for the API.

#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BadTokenLimiter.h"
#include "HttpRequest.h"
#include "HttpResponse.h"
#include "WebBackend.h"
#include "WebEndpoint.h"

namespace beamlink {
class StreamConnection;
}

namespace beamlink::web {

struct WebServerConfig {
    WebEndpoint endpoint;  // port 0 takes any free port (tests)
    // Required on a non-loopback address; optional on loopback (then every request needs it).
    std::optional<std::string> token;
    // Further names the Host header may carry (a reverse proxy's public name).
    std::vector<std::string> hostNames;
    HttpLimits limits;
    std::size_t maxConnections = 64;
    // Head and body must be complete within this (event streams are exempt after their head);
    // an answer must also be taken by the client within it.
    std::chrono::milliseconds requestTimeout{5000};
    std::chrono::milliseconds keepAlive{15000};
    // A client that leaves more than this unread is cut off.
    std::size_t maxUnsent = 64 * 1024;
    std::size_t maxLogLines = 1000;
};

class WebServer : public QObject {
    Q_OBJECT

public:
    // The kernel's send buffer per client: small, so a client that stops reading is found
    // by maxUnsent within about that much more data.
    static constexpr int kSendBuffer = 16 * 1024;
    static constexpr std::size_t kReadChunk = 4096;

    WebServer(WebBackend& backend, WebServerConfig config, QObject* parent = nullptr);
    ~WebServer() override;

    // Starts serving; the reason as text when it cannot (no token on a non-loopback address, a
    // bad address, the port in use).
    std::optional<std::string> listen();
    quint16 port() const;

    // The owner calls this on every change of the status: each event stream gets one `status`
    // event when the JSON differs from the last one sent.
    void statusChanged();

    int connectionCount() const { return static_cast<int>(clients_.size()); }
    int streamCount() const;

private:
    class Listener;
    struct Client {
        std::string received;
        std::string peer;  // numeric address
        bool peerLoopback = false;
        bool streaming = false;
        QTimer* deadline = nullptr;  // a child of the connection, gone with it
    };

    void accept(qintptr descriptor);
    void readFrom(StreamConnection* connection);
    void drop(StreamConnection* connection);
    void handle(StreamConnection* connection, Client& client, const HttpRequest& request);
    void answer(StreamConnection* connection, const HttpResponse& response);
    void openStream(StreamConnection* connection, Client& client);
    void broadcast(const std::string& bytes);
    void keepStreamsAlive();

    HttpResponse page() const;
    HttpResponse status() const;
    HttpResponse selectMode(const HttpRequest& request);
    HttpResponse log(const HttpRequest& request) const;
    HttpResponse login(const HttpRequest& request, const Client& client);
    HttpResponse unauthorized(std::string text) const;

    WebBackend& backend_;
    WebServerConfig config_;
    std::vector<std::string> allowedHosts_;
    std::string page_;
    std::unique_ptr<Listener> listener_;
    std::map<StreamConnection*, Client> clients_;
    BadTokenLimiter badTokens_;
    std::string lastJson_;
    QTimer keepAlive_;
};

}  // namespace beamlink::web
