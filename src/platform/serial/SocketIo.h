// SPDX-License-Identifier: MIT
#pragma once
// The few TCP socket steps a network serial port needs, each bounded in time. Every function
// returns 0 or the errno of the step that failed (ETIMEDOUT when time ran out).

#include <chrono>
#include <string>
#include <string_view>

#include "Deadline.h"
#include "UniqueFd.h"

namespace beamlink::net {

using Clock = posix::Clock;

// Connects a non-blocking stream socket to host:port, trying each address the name has; with
// TCP_NODELAY, since records are short and paced by the line. ECANCELED once cancelFd (an
// eventfd, or -1 for none) is readable.
int connectTcp(const std::string& host, int port, std::chrono::milliseconds timeout, int& fd,
               int cancelFd = -1);
// A non-blocking listening socket on 127.0.0.1; port 0 picks a free one. boundPort is the port.
int listenLoopback(int port, int& fd, int& boundPort);
// Sends every byte (without SIGPIPE), waiting for room until the deadline.
int sendAll(int fd, std::string_view bytes, Clock::time_point deadline);
// Waits until every byte has left this side (none waits in the send queue unsent). Waiting for
// the peer's acknowledgement instead would hold the caller for the peer's delayed-ACK time
// (40 ms on Linux) whenever the peer has nothing to answer; an orderly close still delivers
// what was sent.
int waitSent(int fd, Clock::time_point deadline);
// Ends the sending side, then reads and drops what the peer still sends until it closes or the
// deadline passes; closing with unread input would reset the connection and could cost the
// peer data it has not read yet.
void closeGracefully(int fd, Clock::time_point deadline);
// Waits until fd is readable (or has hung up). 0 when readable, ETIMEDOUT when not by deadline,
// ECANCELED once cancelFd (an eventfd, or -1 for none) is readable.
int waitReadable(int fd, Clock::time_point deadline, int cancelFd = -1);

// How soon a connection whose path went silent is given up: keep-alive probes after `idle`
// without traffic, `probes` of them `interval` apart; unacknowledged data after userTimeout.
struct KeepAlive {
    std::chrono::seconds idle{5};
    std::chrono::seconds interval{2};
    int probes = 4;
    std::chrono::milliseconds userTimeout{15000};
};
int keepAlive(int fd, const KeepAlive& settings);
}  // namespace beamlink::net
