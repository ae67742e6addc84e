// SPDX-License-Identifier: MIT
#include "RotctldServer.h"

#include <algorithm>
#include <exception>
#include <iostream>

#include "StreamConnection.h"

namespace beamlink {

// Takes each connection's descriptor before Qt makes a socket of it.
class RotctldServer::Listener : public QTcpServer {
public:
    explicit Listener(RotctldServer& owner) : owner_(owner) {}

protected:
    void incomingConnection(qintptr descriptor) override { owner_.accept(descriptor); }

private:
    RotctldServer& owner_;
};

RotctldServer::RotctldServer(RotatorTarget& target, std::string info, QObject* parent)
    : QObject(parent),
      target_(target),
      info_(std::move(info)),
      server_(std::make_unique<Listener>(*this)) {}

RotctldServer::~RotctldServer() {
    server_->close();
    for (auto& [connection, client] : clients_) {
        connection->onFinished = nullptr;
        delete connection;
    }
}

bool RotctldServer::listen(const QHostAddress& address, quint16 port, QString& error) {
    // A burst of clients connecting at once waits in the kernel's queue, not refused.
    server_->setListenBacklogSize(kMaxClients);
    if (!server_->listen(address, port)) {
        error = server_->errorString();
        return false;
    }
    return true;
}

bool RotctldServer::adopt(int listeningSocket, QString& error) {
    if (!server_->setSocketDescriptor(listeningSocket)) {
        error = server_->errorString();
        return false;
    }
    return true;
}

quint16 RotctldServer::port() const {
    return server_->serverPort();
}

QHostAddress RotctldServer::address() const {
    return server_->serverAddress();
}

void RotctldServer::accept(qintptr descriptor) {
    if (clientCount() >= kMaxClients) {
        makeRoom();
    }
    auto* connection = new StreamConnection(static_cast<int>(descriptor), this);
    clients_.emplace(connection, Client{std::make_unique<RotatorSession>(info_), ++heard_});
    connection->onReadable = [this, connection] { readFrom(connection); };
    connection->onFinished = [this, connection] { drop(connection); };
}

// The client heard from longest ago goes; an idle client never locks the port.
void RotctldServer::makeRoom() {
    const auto idlest = std::min_element(clients_.begin(), clients_.end(), [](auto& a, auto& b) {
        return a.second.lastHeard < b.second.lastHeard;
    });
    if (idlest == clients_.end()) {
        return;
    }
    StreamConnection* connection = idlest->first;
    connection->abort();  // drops it through onFinished
    ++evicted_;
    ++evictedUnsaid_;
    const auto now = Clock::now();
    if (!roomSaidAt_ || now - *roomSaidAt_ >= kRoomNoticePeriod) {
        roomSaidAt_ = now;
        std::cerr << "beamlink: rotator port: all " << kMaxClients
                  << " client slots taken; the client idle longest was dropped to make room ("
                  << evictedUnsaid_ << " since last said)" << std::endl;
        evictedUnsaid_ = 0;
    }
}

void RotctldServer::readFrom(StreamConnection* connection) {
    const auto it = clients_.find(connection);
    if (it == clients_.end()) {
        return;
    }
    Client& client = it->second;
    std::string bytes;
    const StreamConnection::Input input = connection->read(bytes, kReadChunk);
    switch (input) {
        case StreamConnection::Input::none:
            return;
        case StreamConnection::Input::failed:
            connection->abort();
            return;
        case StreamConnection::Input::peerClosed:
            // Every line before the end was read and answered already; the answers go out,
            // then the connection ends.
            connection->finish();
            return;
        case StreamConnection::Input::data:
            break;
    }
    client.lastHeard = ++heard_;
    // Stamped before it is carried out, so what the command shows already counts it.
    if (std::find(bytes.begin(), bytes.end(), '\n') != bytes.end() ||
        std::find(bytes.begin(), bytes.end(), '\r') != bytes.end()) {
        lastCommandAt_ = Clock::now();
    }
    std::string answer;
    try {
        answer = client.session->receive(bytes, target_);
    } catch (const std::exception& error) {
        // Nothing a client sends may take the window's event loop down; its connection ends.
        std::cerr << "beamlink: rotator client dropped: " << error.what() << std::endl;
        connection->abort();
        return;
    }
    // The target may run a nested event loop in which this client went.
    const auto still = clients_.find(connection);
    if (still == clients_.end()) {
        return;
    }
    const bool closed = still->second.session->closed();
    // A write the peer refuses ends the connection, and drops the client, at once.
    connection->write(answer);
    if (clients_.find(connection) == clients_.end()) {
        return;
    }
    if (connection->unsent() > kMaxUnsent) {
        connection->abort();
    } else if (closed) {
        connection->finish();
    }
}

void RotctldServer::drop(StreamConnection* connection) {
    const auto it = clients_.find(connection);
    if (it == clients_.end()) {
        return;
    }
    clients_.erase(it);
    connection->onReadable = nullptr;
    connection->onFinished = nullptr;
    connection->deleteLater();
}

}  // namespace beamlink
