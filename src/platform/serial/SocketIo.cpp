// SPDX-License-Identifier: MIT
#include "SocketIo.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <thread>

namespace beamlink::net {

namespace {

// ECANCELED once cancelFd (an eventfd) is readable.
int waitFor(int fd, short events, Clock::time_point deadline, int cancelFd = -1) {
    // The loop repeats only when poll is interrupted by a signal (EINTR); each retry passes the
    // same deadline again, so interruptions do not lengthen the wait.
    for (;;) {
        pollfd p[2] = {{fd, events, 0}, {cancelFd, POLLIN, 0}};
        // With no cancel descriptor only the first entry is polled, so the -1 in the second slot
        // is never looked at.
        int n = ::poll(p, cancelFd >= 0 ? 2 : 1, posix::millisecondsUntil(deadline));
        if (n > 0) {
            // Cancellation wins over readiness: if fd and cancelFd are both ready in the same
            // wake-up, ECANCELED is returned. Any revents on the cancel slot counts, and with
            // cancelFd at -1 that slot's revents stays 0.
            return p[1].revents != 0 && cancelFd >= 0 ? ECANCELED : 0;
        }
        if (n == 0) {
            return ETIMEDOUT;
        }
        if (errno != EINTR) {
            // errno is returned before any other call can overwrite it.
            return errno;
        }
    }
}

// Connects one socket to one resolved address. On success the descriptor moves to fdOut and 0 is
// returned; on any failure UniqueFd closes the socket, fdOut is left untouched, and the result is
// errno, SO_ERROR, ETIMEDOUT or ECANCELED.
int connectOne(const addrinfo& ai, Clock::time_point deadline, int cancelFd, int& fdOut) {
    posix::UniqueFd fd(
        ::socket(ai.ai_family, ai.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai.ai_protocol));
    if (!fd.valid()) {
        return errno;
    }
    // An immediate success, possible on loopback, skips the wait; EINPROGRESS is the usual answer
    // of a non-blocking connect.
    if (::connect(fd.get(), ai.ai_addr, ai.ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            return errno;
        }
        // Writability means only that the handshake ended, well or badly; the outcome is read from
        // SO_ERROR next.
        if (int err = waitFor(fd.get(), POLLOUT, deadline, cancelFd); err != 0) {
            return err;
        }
        int soError = 0;
        socklen_t len = sizeof soError;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &soError, &len) != 0) {
            return errno;
        }
        // soError holds the connect failure itself, for example ECONNREFUSED.
        if (soError != 0) {
            return soError;
        }
    }
    int on = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // Released last, so every earlier return still closes the socket.
    fdOut = fd.release();
    return 0;
}

}  // namespace

// Resolves host and tries its addresses in order under one deadline computed from timeout, so
// later addresses get only the time earlier ones left.
int connectTcp(const std::string& host, int port, std::chrono::milliseconds timeout, int& fd,
               int cancelFd) {
    auto deadline = Clock::now() + timeout;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_NUMERICSERV: the port string is numeric, so no service-name lookup happens.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    std::string service = std::to_string(port);
    // getaddrinfo returns EAI_* codes rather than errno; only EAI_SYSTEM carries a real errno. An
    // unknown host gives EAI_NONAME, which becomes ENOENT.
    if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list); rc != 0) {
        // A name that does not resolve is a port that does not exist.
        return rc == EAI_SYSTEM && errno != 0 ? errno : ENOENT;
    }
    // ENOENT stays the answer when the address list is empty.
    int err = ENOENT;
    for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        err = connectOne(*ai, deadline, cancelFd, fd);
        // A timeout or cancellation ends the walk, since the shared deadline is spent or the
        // caller has withdrawn; any other failure, such as ECONNREFUSED on one address family,
        // moves on to the next address, and the last such error is returned.
        if (err == 0 || err == ETIMEDOUT || err == ECANCELED) {
            break;
        }
    }
    ::freeaddrinfo(list);
    return err;
}

int listenLoopback(int port, int& fdOut, int& boundPort) {
    posix::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        return errno;
    }
    int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        return errno;
    }
    if (::listen(fd.get(), 4) != 0) {
        return errno;
    }
    socklen_t len = sizeof addr;
    // getsockname reads back the port actually bound, which differs from the request only when
    // port was 0.
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return errno;
    }
    boundPort = ntohs(addr.sin_port);
    fdOut = fd.release();
    return 0;
}

int sendAll(int fd, std::string_view bytes, Clock::time_point deadline) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a send to a closed peer into EPIPE instead of raising SIGPIPE.
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            // A partial send advances the view and retries at once.
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            return errno;
        }
        // Checked here as well, since waitFor returns 0 as soon as the socket is writable; this
        // check is what ends the loop once the deadline has passed.
        if (Clock::now() >= deadline) {
            return ETIMEDOUT;
        }
        // No cancel descriptor: a send ends only by completing, failing or timing out.
        if (int err = waitFor(fd, POLLOUT, deadline); err != 0) {
            return err;
        }
    }
    return 0;
}

int waitReadable(int fd, Clock::time_point deadline, int cancelFd) {
    return waitFor(fd, POLLIN, deadline, cancelFd);
}

// The durations go to the kernel as plain integers: idle and interval in seconds, the user timeout
// in milliseconds. With the defaults, a silent path is dropped after about 5 + 4 × 2 = 13 s
// without traffic.
int keepAlive(int fd, const KeepAlive& settings) {
    const int on = 1;
    const int idle = static_cast<int>(settings.idle.count());
    const int interval = static_cast<int>(settings.interval.count());
    const int probes = settings.probes;
    const auto userTimeout = static_cast<unsigned>(settings.userTimeout.count());
    // The || chain stops at the first option that fails, so errno belongs to that call, and the
    // options set before it stay set.
    if (::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0 ||
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) != 0 ||
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) != 0 ||
        ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout) != 0) {
        return errno;
    }
    return 0;
}

int waitSent(int fd, Clock::time_point deadline) {
    for (;;) {
        int unsent = 0;
        // SIOCOUTQNSD counts bytes in the send queue not yet sent, excluding bytes sent but still
        // unacknowledged.
        if (::ioctl(fd, SIOCOUTQNSD, &unsent) < 0) {
            return errno;
        }
        if (unsent == 0) {
            return 0;
        }
        if (Clock::now() >= deadline) {
            return ETIMEDOUT;
        }
        // Bytes wait unsent only while the peer's window or the congestion window is full.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

void closeGracefully(int fd, Clock::time_point deadline) {
    // If shutdown fails there is nothing to drain. The descriptor is never closed here in either
    // case.
    if (::shutdown(fd, SHUT_WR) < 0) {
        return;
    }
    char sink[4096];
    // The deadline is checked on its own: a peer that keeps sending keeps the socket readable.
    while (Clock::now() < deadline && waitFor(fd, POLLIN, deadline) == 0) {
        // n == 0 means the peer closed. EINTR and EAGAIN after a spurious wake-up loop back to the
        // wait; any other error ends the drain.
        ssize_t n = ::recv(fd, sink, sizeof sink, 0);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
            return;
        }
    }
}

}  // namespace beamlink::net
