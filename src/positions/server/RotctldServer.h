// SPDX-License-Identifier: MIT
#pragma once
// Serves Hamlib's rotator network protocol on a TCP port, on the main thread: any number of
// clients up to a bound, each with its own session. A client whose answers pile up unread is
// dropped, so a stuck client never holds up the window.

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <map>
#include <memory>
#include <string>

#include "RotatorProtocol.h"

class QTcpSocket;

namespace beamlink {

class RotctldServer : public QObject {
    Q_OBJECT

public:
    static constexpr int kMaxClients = 16;
    // Bytes read per event from one client, and answers allowed to wait unread.
    static constexpr qint64 kReadChunk = 4096;
    static constexpr qint64 kMaxUnsent = 64 * 1024;

    RotctldServer(RotatorTarget& target, std::string info, QObject* parent = nullptr);
    ~RotctldServer() override;

    // False with a message when the address cannot be bound.
    bool listen(const QHostAddress& address, quint16 port, QString& error);
    quint16 port() const;
    QHostAddress address() const;
    int clientCount() const { return static_cast<int>(clients_.size()); }

private:
    void acceptClients();
    void readFrom(QTcpSocket* socket);
    void drop(QTcpSocket* socket);

    RotatorTarget& target_;
    std::string info_;
    QTcpServer server_;
    std::map<QTcpSocket*, std::unique_ptr<RotatorSession>> clients_;
};

}  // namespace beamlink
