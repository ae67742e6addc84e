// SPDX-License-Identifier: MIT
#include "RotctldServer.h"

#include <QTcpSocket>
#include <QTimer>
#include <exception>
#include <iostream>

namespace beamlink {

namespace {

// A closing client gets this long to take its last answer.
constexpr int kLingerMs = 2000;

}  // namespace

RotctldServer::RotctldServer(RotatorTarget& target, std::string info, QObject* parent)
    : QObject(parent), target_(target), info_(std::move(info)) {
    QObject::connect(&server_, &QTcpServer::newConnection, this, [this] { acceptClients(); });
}

RotctldServer::~RotctldServer() {
    for (auto& [socket, session] : clients_) {
        socket->disconnect(this);
        socket->abort();
        delete socket;
    }
}

bool RotctldServer::listen(const QHostAddress& address, quint16 port, QString& error) {
    server_.setMaxPendingConnections(kMaxClients);
    if (!server_.listen(address, port)) {
        error = server_.errorString();
        return false;
    }
    return true;
}

quint16 RotctldServer::port() const {
    return server_.serverPort();
}

QHostAddress RotctldServer::address() const {
    return server_.serverAddress();
}

void RotctldServer::acceptClients() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        if (clientCount() >= kMaxClients) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Bounds what one event reads, so a flood costs the window little at a time.
        socket->setReadBufferSize(kReadChunk);
        clients_.emplace(socket, std::make_unique<RotatorSession>(info_));
        QObject::connect(socket, &QTcpSocket::readyRead, this,
                         [this, socket] { readFrom(socket); });
        QObject::connect(socket, &QTcpSocket::disconnected, this, [this, socket] { drop(socket); });
        QObject::connect(socket, &QTcpSocket::errorOccurred, this, [this, socket] {
            if (socket->state() != QAbstractSocket::ConnectedState) {
                drop(socket);
            }
        });
        if (socket->bytesAvailable() > 0) {
            readFrom(socket);
        }
    }
}

void RotctldServer::readFrom(QTcpSocket* socket) {
    const auto it = clients_.find(socket);
    if (it == clients_.end()) {
        return;
    }
    RotatorSession& session = *it->second;
    const QByteArray bytes = socket->read(kReadChunk);
    std::string answer;
    try {
        answer = session.receive(
            std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), target_);
    } catch (const std::exception& error) {
        // Nothing a client sends may take the window's event loop down; its connection ends.
        std::cerr << "beamlink: rotator client dropped: " << error.what() << std::endl;
        drop(socket);
        return;
    }
    if (!answer.empty()) {
        socket->write(answer.data(), static_cast<qint64>(answer.size()));
    }
    if (socket->bytesToWrite() > kMaxUnsent) {
        drop(socket);
        return;
    }
    if (session.closed()) {
        socket->disconnectFromHost();
        QTimer::singleShot(kLingerMs, socket, [socket] { socket->abort(); });
        return;
    }
    // More may wait beyond what one event takes: come back after other events ran.
    if (socket->bytesAvailable() > 0) {
        QTimer::singleShot(0, this, [this, socket] { readFrom(socket); });
    }
}

void RotctldServer::drop(QTcpSocket* socket) {
    const auto it = clients_.find(socket);
    if (it == clients_.end()) {
        return;
    }
    clients_.erase(it);
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

}  // namespace beamlink
