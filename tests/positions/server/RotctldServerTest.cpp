// SPDX-License-Identifier: MIT
// The rotator server over real loopback sockets: several clients, a client that stops reading,
// a flood of bytes without a line end.
#include <gtest/gtest.h>

#include <QTcpSocket>
#include <QTest>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "RotctldServer.h"

namespace beamlink {
namespace {

// Upper bound in milliseconds for each wait. qWaitFor returns as soon as its condition holds, so
// passing tests do not wait this long.
constexpr int kWaitMs = 10000;

// Always reports azimuth 1 and elevation 2, so p answers "1.00\n2.00\n", and stop always succeeds.
struct Target : RotatorTarget {
    std::vector<RotatorPosition> sets;
    std::optional<RotatorPosition> antenna = RotatorPosition{1, 2};
    void setPosition(RotatorPosition p) override { sets.push_back(p); }
    std::optional<RotatorPosition> antennaPosition() const override { return antenna; }
    StopResult stop() override { return StopResult::done; }
};

// Each test gets a new server on loopback port 0, which lets the system pick a free port that
// server.port() then reports. target is declared first, so it exists before the server is
// constructed from it.
class Server : public ::testing::Test {
protected:
    void SetUp() override {
        QString error;
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0, error)) << error.toStdString();
    }

    std::unique_ptr<QTcpSocket> connectClient() {
        auto socket = std::make_unique<QTcpSocket>();
        // Connecting is asynchronous. qWaitFor spins the event loop this thread shares with the
        // server, so both ends of the connection make progress.
        socket->connectToHost(QHostAddress::LocalHost, server.port());
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return socket->state() == QAbstractSocket::ConnectedState; }, kWaitMs));
        return socket;
    }

    // Sends and waits for `lines` answer lines, spinning the event loop the server runs on.
    std::string ask(QTcpSocket& socket, const std::string& request, int lines) {
        socket.write(request.data(), static_cast<qint64>(request.size()));
        std::string got;
        (void)QTest::qWaitFor(
            [&] {
                got += socket.readAll().toStdString();
                return std::count(got.begin(), got.end(), '\n') >= lines;
            },
            kWaitMs);
        return got;
    }

    Target target;
    RotctldServer server{target, "test"};
};

TEST_F(Server, ServesSeveralClientsAtOnce) {
    auto a = connectClient();
    auto b = connectClient();
    auto c = connectClient();
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.clientCount() == 3; }, kWaitMs));
    // a and c set positions and b only reads, so exactly two sets are recorded, in order.
    EXPECT_EQ(ask(*a, "P 10 20\n", 1), "RPRT 0\n");
    EXPECT_EQ(ask(*b, "p\n", 2), "1.00\n2.00\n");
    EXPECT_EQ(ask(*c, "P 30 40\n", 1), "RPRT 0\n");
    ASSERT_EQ(target.sets.size(), 2u);
    EXPECT_EQ(target.sets[1].azimuth, 30);

    // One leaving does not disturb the others.
    b->disconnectFromHost();
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.clientCount() == 2; }, kWaitMs));
    EXPECT_EQ(ask(*a, "_\n", 1), "test\n");
}

TEST_F(Server, QuitEndsOnlyThatClient) {
    auto a = connectClient();
    auto b = connectClient();
    // q closes only a's connection; b, on the same server, still gets its answer.
    a->write("q\n");
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return a->state() == QAbstractSocket::UnconnectedState; }, kWaitMs));
    EXPECT_EQ(ask(*b, "S\n", 1), "RPRT 0\n");
}

TEST_F(Server, AnOverLongLineIsRefusedAndTheClientClosed) {
    auto a = connectClient();
    // About 100000 bytes with no line end until the last byte. The server must answer RPRT -1 once
    // and close without setting anything.
    const std::string flood = "P 1 2" + std::string(100000, '0') + "\n";
    a->write(flood.data(), static_cast<qint64>(flood.size()));
    std::string got;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            got += a->readAll().toStdString();
            return a->state() == QAbstractSocket::UnconnectedState;
        },
        kWaitMs));
    // Bytes that arrive together with the disconnect are read after the wait ends.
    got += a->readAll().toStdString();
    EXPECT_EQ(got, "RPRT -1\n");
    EXPECT_TRUE(target.sets.empty());
}

// A client that sends commands but never reads the answers: once its answers pile up it is
// dropped, and another client is answered all the while.
TEST_F(Server, AClientThatStopsReadingIsDroppedWithoutStallingOthers) {
    // The port is read here, in the thread that owns the server, before the raw client thread
    // starts.
    const quint16 port = server.port();
    std::atomic<bool> dropped{false};
    std::atomic<bool> stop{false};
    // The client runs in its own thread with a blocking POSIX socket so it cannot stall this
    // thread's event loop. The small receive buffer makes its unread answers pile up quickly, and
    // the 200 ms send timeout lets blocked sends return so the stop flag is checked.
    std::thread stuck([&] {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            return;
        }
        timeval timeout{0, 200000};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        std::string burst;
        for (int i = 0; i < 1000; ++i) {
            burst += "p\n";
        }
        // Bounded: 20000 bursts of 1000 commands is far past any socket buffer.
        for (int i = 0; i < 20000 && !stop; ++i) {
            // MSG_NOSIGNAL turns a write to a reset connection into an error instead of SIGPIPE
            // ending the test process. Any error other than a send timeout counts as the server
            // dropping the client.
            const ssize_t n = ::send(fd, burst.data(), burst.size(), MSG_NOSIGNAL);
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                dropped = true;  // reset by the server
                break;
            }
        }
        ::close(fd);
    });

    auto other = connectClient();
    bool answeredThroughout = true;
    // Each poll runs a full request on the other client, so a single wrong or missing answer
    // during the flood clears answeredThroughout.
    const bool wasDropped = QTest::qWaitFor(
        [&] {
            if (ask(*other, "p\n", 2) != "1.00\n2.00\n") {
                answeredThroughout = false;
            }
            return dropped.load();
        },
        30000);
    // The thread is stopped and joined before the expectations, so it never outlives the locals it
    // captures.
    stop = true;
    stuck.join();
    EXPECT_TRUE(wasDropped);
    EXPECT_TRUE(answeredThroughout);
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.clientCount() == 1; }, kWaitMs));
    EXPECT_EQ(ask(*other, "p\n", 2), "1.00\n2.00\n");
}

// Every slot taken by a client that sends nothing: the next client is served, and the client
// idle longest made room for it, not one that spoke lately.
TEST_F(Server, IdleClientsNeverLockThePortOut) {
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    // Fills every slot with clients that have sent nothing yet.
    for (int i = 0; i < RotctldServer::kMaxClients; ++i) {
        clients.push_back(connectClient());
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.clientCount() == RotctldServer::kMaxClients; },
                                kWaitMs));
    // The first to connect spoke last; the second is now the one idle longest.
    EXPECT_EQ(ask(*clients[0], "p\n", 2), "1.00\n2.00\n");

    for (int extra = 0; extra < 3; ++extra) {
        SCOPED_TRACE(extra);
        // Each late client must be answered. To make room, the client idle longest is evicted:
        // clients[1], then [2], then [3]. clients[0] spoke and is kept, and clients[4] connected
        // later than those three, so it is never the idlest.
        auto late = connectClient();
        EXPECT_EQ(ask(*late, "_\n", 1), "test\n");
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return clients[1 + extra]->state() == QAbstractSocket::UnconnectedState; },
            kWaitMs));
        // The late client is kept connected so its slot stays taken for the next round.
        clients.push_back(std::move(late));
    }
    EXPECT_EQ(server.clientCount(), RotctldServer::kMaxClients);
    EXPECT_EQ(server.clientsEvicted(), 3u);
    EXPECT_EQ(clients[0]->state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(ask(*clients[0], "p\n", 2), "1.00\n2.00\n");
    EXPECT_EQ(clients[4]->state(), QAbstractSocket::ConnectedState);
}

// What a station script does: send the lines, half-close, read to the end. Every complete line
// is answered before the connection closes, also beyond what one read takes.
TEST_F(Server, AHalfClosedClientGetsEveryAnswer) {
    // 3000 requests take 6000 bytes and their answers 15000 bytes, more than the 4096-byte buffer
    // one recv fills, so several reads are needed.
    std::string many;
    std::string manyAnswers;
    for (int i = 0; i < 3000; ++i) {
        many += "_\n";
        manyAnswers += "test\n";
    }
    struct Case {
        std::string request;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"_\n", "test\n"},
        {"P 10 20\n", "RPRT 0\n"},
        {"p\nP 1 2\n+_\n", "1.00\n2.00\nRPRT 0\nget_info:\nInfo: test\nRPRT 0\n"},
        {"p\nunended", "1.00\n2.00\n"},
        {many, manyAnswers},
    };
    const quint16 port = server.port();
    std::vector<std::string> got;
    std::atomic<bool> done{false};
    // 30 rounds over 5 cases make 150 connections. shutdown(SHUT_WR) sends end-of-stream, and
    // reading continues until recv returns 0 when the server closes. The 10 s receive timeout
    // makes a server that never closes show up as "<no end>".
    std::thread clients([&] {
        for (int round = 0; round < 30; ++round) {
            for (const Case& c : cases) {
                const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in addr{};
                addr.sin_family = AF_INET;
                addr.sin_port = htons(port);
                addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                timeval timeout{10, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
                std::string answer;
                if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                    ::send(fd, c.request.data(), c.request.size(), MSG_NOSIGNAL) ==
                        static_cast<ssize_t>(c.request.size()) &&
                    ::shutdown(fd, SHUT_WR) == 0) {
                    char buffer[4096];
                    ssize_t n = 0;
                    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
                        answer.append(buffer, static_cast<std::size_t>(n));
                    }
                    if (n < 0) {
                        answer += "<no end>";
                    }
                }
                ::close(fd);
                // got is written only by this thread until the join below, so no lock is needed.
                got.push_back(answer);
            }
        }
        done = true;
    });
    // This thread spins the event loop so the server can serve while the client thread blocks in
    // recv.
    const bool finished = QTest::qWaitFor([&] { return done.load(); }, 120000);
    clients.join();
    ASSERT_TRUE(finished);
    ASSERT_EQ(got.size(), 30 * cases.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        // Connection i ran case i % cases.size(). For "p\nunended", the text with no line end
        // draws no answer.
        EXPECT_EQ(got[i], cases[i % cases.size()].answer) << "connection " << i;
    }
    // Every half-closed connection must eventually be removed from the server.
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.clientCount() == 0; }, kWaitMs));
}

TEST(RotctldServerListen, APortInUseFailsWithAMessage) {
    Target target;
    RotctldServer first(target, "a");
    RotctldServer second(target, "b");
    QString error;
    ASSERT_TRUE(first.listen(QHostAddress::LocalHost, 0, error));
    // Binding the port the first server already holds must fail and fill in error.
    EXPECT_FALSE(second.listen(QHostAddress::LocalHost, first.port(), error));
    EXPECT_FALSE(error.isEmpty());
}

}  // namespace
}  // namespace beamlink
