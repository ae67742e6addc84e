// SPDX-License-Identifier: MIT
// Run by a socket activator: takes the passed sockets, says what it found on standard output, and
// greets one client on each socket it took, so the test sees the very sockets it connected to.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "SocketActivation.h"

namespace {

const char* kindName(beamlink::daemon::Rejection why) {
    switch (why) {
        case beamlink::daemon::Rejection::NotASocket:
            return "not-a-socket";
        case beamlink::daemon::Rejection::NotStream:
            return "not-stream";
        case beamlink::daemon::Rejection::NotListening:
            return "not-listening";
    }
    return "?";
}

}  // namespace

int main() {
    auto activation = beamlink::daemon::takeActivatedSockets();
    const bool unset = std::getenv("LISTEN_PID") == nullptr &&
                       std::getenv("LISTEN_FDS") == nullptr &&
                       std::getenv("LISTEN_FDNAMES") == nullptr;
    std::printf("environment %s\n", unset ? "unset" : "kept");
    for (const auto& rejected : activation.rejected) {
        std::printf("rejected %d %s %s\n", rejected.fd, rejected.name.c_str(),
                    kindName(rejected.why));
    }
    for (const auto& socket : activation.sockets) {
        const bool cloexec = (::fcntl(socket.fd.get(), F_GETFD) & FD_CLOEXEC) != 0;
        std::printf("socket %d %s%s\n", socket.fd.get(), socket.name.c_str(),
                    cloexec ? " cloexec" : "");
        pollfd ready{socket.fd.get(), POLLIN, 0};
        if (::poll(&ready, 1, 5000) == 1) {
            int client = ::accept4(socket.fd.get(), nullptr, nullptr, SOCK_CLOEXEC);
            const std::string greeting = "hello " + socket.name + "\n";
            if (client >= 0) {
                if (::send(client, greeting.data(), greeting.size(), MSG_NOSIGNAL) < 0) {
                    std::perror("send");
                }
                ::close(client);
            }
        }
    }
    return 0;
}
