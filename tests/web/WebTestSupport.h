// SPDX-License-Identifier: MIT
#pragma once
// Real sockets against a WebServer on the test's thread: the client code runs blocking on its
// own thread (every wait bounded) while this thread serves the event loop.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "WebBackend.h"

namespace beamlink::web::testing {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Runs `work` on its own thread; this thread serves events until it is done.
template <typename F>
auto serving(F&& work) -> decltype(work()) {
    auto future = std::async(std::launch::async, std::forward<F>(work));
    const auto until = Clock::now() + 60s;
    while (future.wait_for(0ms) != std::future_status::ready && Clock::now() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(1ms);
    }
    return future.get();
}

// Serves events for a while (the server's timers and sockets) on this thread.
inline void serveFor(std::chrono::milliseconds duration) {
    const auto until = Clock::now() + duration;
    while (Clock::now() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(1ms);
    }
}

// From a client thread: runs `call` on the thread that serves the server, and waits for it.
inline void onServerThread(QObject* context, std::function<void()> call) {
    QMetaObject::invokeMethod(context, std::move(call), Qt::BlockingQueuedConnection);
}

class RawClient {
public:
    // `address` is numeric, IPv4 or IPv6.
    explicit RawClient(quint16 port, const char* address = "127.0.0.1", int receiveBuffer = 0) {
        sockaddr_in v4{};
        sockaddr_in6 v6{};
        const bool ipv6 = ::inet_pton(AF_INET6, address, &v6.sin6_addr) == 1;
        fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0) {
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
        }
        if (ipv6) {
            v6.sin6_family = AF_INET6;
            v6.sin6_port = htons(port);
            connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&v6), sizeof(v6)) == 0;
        } else {
            v4.sin_family = AF_INET;
            v4.sin_port = htons(port);
            ::inet_pton(AF_INET, address, &v4.sin_addr);
            connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&v4), sizeof(v4)) == 0;
        }
    }
    ~RawClient() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return connected_; }
    bool send(const std::string& bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    void shutdownWrite() { ::shutdown(fd_, SHUT_WR); }

    // What arrives until the server closes (or resets), or `limit` passes.
    std::string readToEnd(std::chrono::milliseconds limit = 5000ms) {
        std::string out;
        closed_ = readUntil(out, Clock::now() + limit, [](const std::string&) { return false; });
        return out;
    }
    // What arrives within `window`; stops early at the server's end.
    std::string readFor(std::chrono::milliseconds window) {
        std::string out;
        closed_ = readUntil(out, Clock::now() + window, [](const std::string&) { return false; });
        return out;
    }
    // Reads until `text` has arrived (true), the end, or `limit`.
    bool readUntilText(std::string& out, const std::string& text,
                       std::chrono::milliseconds limit = 5000ms) {
        closed_ = readUntil(out, Clock::now() + limit, [&](const std::string& got) {
            return got.find(text) != std::string::npos;
        });
        return out.find(text) != std::string::npos;
    }
    // True when the last read met the server's end of the connection.
    bool closed() const { return closed_; }

private:
    bool readUntil(std::string& out, Clock::time_point until,
                   const std::function<bool(const std::string&)>& done) {
        char buffer[8192];
        while (!done(out)) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            if (left <= 0ms) {
                return false;
            }
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                continue;
            }
            const ssize_t n = ::recv(fd_, buffer, sizeof(buffer), 0);
            if (n <= 0) {
                return true;
            }
            out.append(buffer, static_cast<std::size_t>(n));
        }
        return false;
    }

    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
};

struct Response {
    int status = 0;
    std::string head;
    std::string body;

    explicit Response(const std::string& raw) {
        if (raw.rfind("HTTP/1.1 ", 0) == 0 && raw.size() >= 12) {
            status = std::stoi(raw.substr(9, 3));
        }
        const std::size_t end = raw.find("\r\n\r\n");
        head = raw.substr(0, end);
        body = end == std::string::npos ? std::string() : raw.substr(end + 4);
    }
    bool hasHeader(const std::string& line) const {
        return head.find("\r\n" + line) != std::string::npos;
    }
};

inline std::string request(const std::string& method, const std::string& target,
                           const std::vector<std::string>& headers = {},
                           const std::string& body = {}) {
    std::string out = method + " " + target + " HTTP/1.1\r\n";
    for (const std::string& header : headers) {
        out += header + "\r\n";
    }
    if (!body.empty() || method == "POST") {
        out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    return out + "\r\n" + body;
}

// One request on its own connection, from a client thread; the server's whole answer.
inline Response exchange(quint16 port, const std::string& bytes,
                         const char* address = "127.0.0.1") {
    RawClient client(port, address);
    client.send(bytes);
    return Response(client.readToEnd());
}

// A backend the test scripts: the server under test is the subject, not the station.
class FakeBackend : public WebBackend {
public:
    WebStatus current;
    std::vector<WebMode> selected;
    std::optional<std::string> failOpening;
    std::optional<std::vector<std::string>> log;
    std::function<void()> duringSelect;  // an opening that takes its time

    WebStatus status() const override { return current; }
    ModeOutcome select(WebMode mode) override {
        selected.push_back(mode);
        if (duringSelect) {
            duringSelect();
        }
        current.mode = mode == WebMode::Time ? WebMode::Data : mode;
        if (failOpening) {
            current.link = WebLink::Closed;
            return ModeOutcome::openingFailed(*failOpening);
        }
        current.link = mode == WebMode::None ? WebLink::Closed : WebLink::Open;
        return ModeOutcome::ok();
    }
    std::optional<std::vector<std::string>> logTail(std::size_t lines) const override {
        if (!log) {
            return std::nullopt;
        }
        const std::size_t from = log->size() > lines ? log->size() - lines : 0;
        return std::vector<std::string>(log->begin() + static_cast<long>(from), log->end());
    }
};

}  // namespace beamlink::web::testing
