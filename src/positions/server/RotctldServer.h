// SPDX-License-Identifier: MIT
#pragma once
// Serves Hamlib's rotator network protocol on a TCP port, on the main thread: up to kMaxClients
// clients, each with its own session. Every complete line a client sent is answered, also after
// it half-closed. When every slot is taken, the client idle longest makes room, so idle clients
// never lock the port; nobody is dropped for being idle otherwise (Hamlib's own client keeps one
// connection for hours). A client whose answers pile up unread is dropped, so a stuck client
// never holds up the window.

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "RotatorProtocol.h"

namespace beamlink {

class StreamConnection;

class RotctldServer : public QObject {
    Q_OBJECT

public:
    using Clock = std::chrono::steady_clock;

    static constexpr int kMaxClients = 256;
    // Bytes read per event from one client, and answers allowed to wait unread.
    static constexpr std::size_t kReadChunk = 4096;
    static constexpr std::size_t kMaxUnsent = 64 * 1024;
    // Making room is said on standard error at most this often.
    static constexpr std::chrono::seconds kRoomNoticePeriod{60};

    RotctldServer(RotatorTarget& target, std::string info, QObject* parent = nullptr);
    ~RotctldServer() override;

    // False with a message when the address cannot be bound.
    bool listen(const QHostAddress& address, quint16 port, QString& error);
    // Serves on a socket already listening (passed by the service manager); takes it over.
    // False with a message when it cannot be used.
    bool adopt(int listeningSocket, QString& error);
    quint16 port() const;
    QHostAddress address() const;
    int clientCount() const { return static_cast<int>(clients_.size()); }
    // When the last complete command line arrived from any client; none before the first.
    std::optional<Clock::time_point> lastCommandAt() const { return lastCommandAt_; }
    // Clients dropped to make room since the start.
    std::uint64_t clientsEvicted() const { return evicted_; }

private:
    class Listener;
    struct Client {
        std::unique_ptr<RotatorSession> session;
        std::uint64_t lastHeard = 0;  // order of the last bytes received, for "idle longest"
    };

    void accept(qintptr descriptor);
    void readFrom(StreamConnection* connection);
    void drop(StreamConnection* connection);
    void makeRoom();

    RotatorTarget& target_;
    std::string info_;
    std::unique_ptr<Listener> server_;
    std::map<StreamConnection*, Client> clients_;
    std::uint64_t heard_ = 0;
    std::optional<Clock::time_point> lastCommandAt_;
    std::uint64_t evicted_ = 0;
    std::uint64_t evictedUnsaid_ = 0;
    std::optional<Clock::time_point> roomSaidAt_;
};

}  // namespace beamlink
