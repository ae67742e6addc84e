// SPDX-License-Identifier: MIT
#include "WebServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <algorithm>
#include <array>

#include "StreamConnection.h"
#include "TokenFile.h"

namespace beamlink::web {
namespace {

std::string lowerText(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return text;
}

std::string machineName() {
    std::array<char, 256> name{};
    if (::gethostname(name.data(), name.size() - 1) != 0) {
        return {};
    }
    return lowerText(name.data());
}

// The numeric address of the connection's peer.
std::string peerAddress(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return {};
    }
    std::array<char, INET6_ADDRSTRLEN> text{};
    if (address.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        ::inet_ntop(AF_INET, &v4->sin_addr, text.data(), text.size());
    } else if (address.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, text.data(), text.size());
    }
    return text.data();
}

std::string readPage() {
    QFile file(QStringLiteral(":/beamlink/web/index.html"));
    if (!file.open(QIODevice::ReadOnly)) {
        return "<!doctype html><title>beamlink</title><p>The page is missing from this build.";
    }
    const QByteArray bytes = file.readAll();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace

// Takes each connection's descriptor before Qt makes a socket of it.
class WebServer::Listener : public QTcpServer {
public:
    explicit Listener(WebServer& owner) : owner_(owner) {}

protected:
    void incomingConnection(qintptr descriptor) override { owner_.accept(descriptor); }

private:
    WebServer& owner_;
};

WebServer::WebServer(WebBackend& backend, WebServerConfig config, QObject* parent)
    : QObject(parent),
      backend_(backend),
      config_(std::move(config)),
      page_(readPage()),
      listener_(std::make_unique<Listener>(*this)) {
    allowedHosts_ = {lowerText(config_.endpoint.address), "localhost", "127.0.0.1", "::1"};
    if (const std::string name = machineName(); !name.empty()) {
        allowedHosts_.push_back(name);
    }
    for (const std::string& name : config_.hostNames) {
        allowedHosts_.push_back(lowerText(name));
    }
    keepAlive_.setInterval(config_.keepAlive);
    QObject::connect(&keepAlive_, &QTimer::timeout, this, [this] { keepStreamsAlive(); });
}

WebServer::~WebServer() {
    listener_->close();
    for (auto& [connection, client] : clients_) {
        connection->onFinished = nullptr;
        connection->onReadable = nullptr;
        delete connection;
    }
}

std::optional<std::string> WebServer::listen() {
    const std::string where = "web port " + config_.endpoint.text();
    if (!config_.endpoint.loopback() && !config_.token) {
        return where +
               ": a token is needed on an address other than loopback; give web-token-file=";
    }
    if (config_.token && !usableToken(*config_.token)) {
        return where + ": the token is too short or holds characters a cookie cannot carry";
    }
    QHostAddress address;
    if (!address.setAddress(QString::fromStdString(config_.endpoint.address))) {
        return where + ": '" + config_.endpoint.address + "' is not an address";
    }
    // A burst of clients waits in the kernel's queue; those beyond the limit get a 503.
    listener_->setListenBacklogSize(static_cast<int>(config_.maxConnections) * 2);
    if (!listener_->listen(address, config_.endpoint.port)) {
        const QString reason = listener_->errorString();
        std::string remedy;
        if (listener_->serverError() == QAbstractSocket::AddressInUseError) {
            remedy = "; another program serves that port: choose another one";
        } else if (listener_->serverError() == QAbstractSocket::SocketAddressNotAvailableError) {
            remedy = "; the address is none of this machine's";
        }
        return where + ": cannot listen: " + reason.toStdString() + remedy;
    }
    return std::nullopt;
}

quint16 WebServer::port() const {
    return listener_->serverPort();
}

int WebServer::streamCount() const {
    return static_cast<int>(std::count_if(clients_.begin(), clients_.end(), [](const auto& entry) {
        return entry.second.streaming;
    }));
}

void WebServer::accept(qintptr descriptor) {
    const int fd = static_cast<int>(descriptor);
    if (clients_.size() >= config_.maxConnections) {
        // Said at once and closed; the descriptor never joins the event loop.
        const std::string busy =
            textResponse(503, "too many connections").bytes(std::chrono::system_clock::now());
        (void)::send(fd, busy.data(), busy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::close(fd);
        return;
    }
    const int sendBuffer = kSendBuffer;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof(sendBuffer));
    auto* connection = new StreamConnection(fd, this);
    Client client;
    client.peer = peerAddress(fd);
    client.peerLoopback = isLoopbackAddress(client.peer);
    client.deadline = new QTimer(connection);
    client.deadline->setSingleShot(true);
    // A client too slow with its request, or with taking its answer, is cut off.
    QObject::connect(client.deadline, &QTimer::timeout, this,
                     [connection] { connection->abort(); });
    client.deadline->start(config_.requestTimeout);
    clients_.emplace(connection, std::move(client));
    connection->onReadable = [this, connection] { readFrom(connection); };
    connection->onFinished = [this, connection] { drop(connection); };
}

void WebServer::readFrom(StreamConnection* connection) {
    const auto it = clients_.find(connection);
    if (it == clients_.end()) {
        return;
    }
    Client& client = it->second;
    if (client.streaming) {
        // A stream's client has nothing more to say; its end frees the slot at once instead of
        // at the next event or keep-alive.
        std::string ignored;
        const StreamConnection::Input input = connection->read(ignored, kReadChunk);
        if (input == StreamConnection::Input::peerClosed ||
            input == StreamConnection::Input::failed) {
            connection->abort();
        }
        return;
    }
    switch (connection->read(client.received, kReadChunk)) {
        case StreamConnection::Input::none:
            return;
        case StreamConnection::Input::failed:
        case StreamConnection::Input::peerClosed:
            // The request never became whole: nothing to answer.
            connection->abort();
            return;
        case StreamConnection::Input::data:
            break;
    }
    const HttpParse parse = parseHttpRequest(client.received, config_.limits);
    switch (parse.state) {
        case HttpParse::State::Incomplete:
            return;
        case HttpParse::State::Refused: {
            const int code = statusOf(parse.error);
            answer(connection, textResponse(code, std::string(reasonPhrase(code))));
            return;
        }
        case HttpParse::State::Complete:
            break;
    }
    // One request per connection: whatever follows it is not read, and a half-close after the
    // request changes nothing.
    connection->setReading(false);
    client.received.clear();
    // The request is in. Selecting a mode may take as long as an opening does (and may run the
    // event loop meanwhile); the clock starts again for the answer.
    client.deadline->stop();
    handle(connection, client, parse.request);
}

void WebServer::answer(StreamConnection* connection, const HttpResponse& response) {
    const auto it = clients_.find(connection);
    if (it != clients_.end()) {
        // The answer must be taken within the same time as the request came.
        it->second.deadline->start(config_.requestTimeout);
    }
    connection->setReading(false);
    connection->write(response.bytes(std::chrono::system_clock::now()));
    if (connection->ended()) {
        return;
    }
    if (connection->unsent() > config_.maxUnsent) {
        connection->abort();
        return;
    }
    connection->finish();
}

void WebServer::openStream(StreamConnection* connection, Client& client) {
    client.deadline->stop();
    const std::string json = toJson(backend_.status());
    // A change the owner has not said yet reaches the other streams first.
    if (json != lastJson_) {
        lastJson_ = json;
        broadcast(serverSentEvent("status", json));
    }
    client.streaming = true;
    connection->write(eventStreamHead(std::chrono::system_clock::now()) +
                      serverSentEvent("status", json));
    if (connection->ended()) {
        return;
    }
    connection->setReading(true);
    if (!keepAlive_.isActive()) {
        keepAlive_.start();
    }
}

void WebServer::statusChanged() {
    if (streamCount() == 0) {
        return;  // a stream that opens later gets the state as it is then
    }
    std::string json = toJson(backend_.status());
    if (json == lastJson_) {
        return;
    }
    lastJson_ = std::move(json);
    broadcast(serverSentEvent("status", lastJson_));
}

void WebServer::broadcast(const std::string& bytes) {
    std::vector<StreamConnection*> streams;
    for (const auto& [connection, client] : clients_) {
        if (client.streaming) {
            streams.push_back(connection);
        }
    }
    // Writing may end a connection, which drops it from clients_: walk a copy.
    for (StreamConnection* connection : streams) {
        if (clients_.find(connection) == clients_.end()) {
            continue;
        }
        connection->write(bytes);
        if (clients_.find(connection) != clients_.end() &&
            connection->unsent() > config_.maxUnsent) {
            connection->abort();
        }
    }
}

void WebServer::keepStreamsAlive() {
    if (streamCount() == 0) {
        keepAlive_.stop();
        return;
    }
    broadcast(std::string(eventStreamKeepAlive()));
}

void WebServer::drop(StreamConnection* connection) {
    const auto it = clients_.find(connection);
    if (it == clients_.end()) {
        return;
    }
    it->second.deadline->stop();
    clients_.erase(it);
    connection->onReadable = nullptr;
    connection->onFinished = nullptr;
    connection->deleteLater();
    if (streamCount() == 0) {
        keepAlive_.stop();
    }
}

}  // namespace beamlink::web
