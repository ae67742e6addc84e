// SPDX-License-Identifier: MIT
#include "SocketActivation.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace beamlink::daemon {

namespace {

constexpr int firstPassedFd = 3;  // SD_LISTEN_FDS_START

// The whole string must be a decimal long: "3" gives 3, while " 3", "+3" or "3x" give nothing;
// "-1" parses and is then refused by the caller's checks.
std::optional<long> plainNumber(const char* text) {
    if (text == nullptr || *text == '\0') {
        return std::nullopt;
    }
    const char* end = text + std::strlen(text);
    long value = 0;
    auto [stop, error] = std::from_chars(text, end, value);
    if (error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

std::vector<std::string> splitNames(const char* names) {
    std::vector<std::string> list;
    if (names == nullptr) {
        return list;
    }
    // Splits at every colon and keeps empty names: "a::b" gives three names and an empty string
    // gives one empty name; only an unset variable gives none.
    std::string_view rest(names);
    for (;;) {
        const auto colon = rest.find(':');
        list.emplace_back(rest.substr(0, colon));
        if (colon == std::string_view::npos) {
            return list;
        }
        rest.remove_prefix(colon + 1);
    }
}

std::optional<Rejection> checkListeningStream(int fd) {
    struct stat status {};
    // fstat comes first, so a descriptor that is not a socket is reported as such before any
    // socket option is asked for.
    if (::fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode)) {
        return Rejection::NotASocket;
    }
    int type = 0;
    socklen_t length = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) {
        return Rejection::NotStream;
    }
    int listening = 0;
    length = sizeof listening;
    // SO_ACCEPTCONN is nonzero only once listen() has been called on the socket.
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || listening == 0) {
        return Rejection::NotListening;
    }
    return std::nullopt;
}

}  // namespace

std::string_view rejectionText(Rejection why) {
    switch (why) {
        case Rejection::NotASocket:
            return "not a socket";
        case Rejection::NotStream:
            return "not a stream socket (set ListenStream= in the socket unit)";
        case Rejection::NotListening:
            return "a socket that is not listening (leave Accept= off in the socket unit)";
    }
    // Reached only for a value outside the three enumerators.
    return "unusable";
}

Activation takeActivatedSockets() {
    // The variables are read and then unset before any check, so they are gone even when
    // LISTEN_PID names another process.
    const auto pid = plainNumber(std::getenv("LISTEN_PID"));
    const auto count = plainNumber(std::getenv("LISTEN_FDS"));
    const auto names = splitNames(std::getenv("LISTEN_FDNAMES"));
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");

    Activation activation;
    if (!pid || *pid != ::getpid() || !count || *count <= 0) {
        return activation;
    }
    // Names are used only when their count matches LISTEN_FDS; any mismatch labels every
    // descriptor "unknown".
    const bool named = names.size() == static_cast<std::size_t>(*count);
    // Example: LISTEN_FDS=2 covers descriptors 3 and 4, at indexes 0 and 1 of the name list.
    for (int fd = firstPassedFd; fd < firstPassedFd + *count; ++fd) {
        const auto index = static_cast<std::size_t>(fd - firstPassedFd);
        std::string name = named ? names[index] : "unknown";
        const int flags = ::fcntl(fd, F_GETFD);
        // F_GETFD fails on a descriptor that is not open, which is rejected without closing
        // anything.
        if (flags < 0) {
            activation.rejected.push_back({fd, std::move(name), Rejection::NotASocket});
            continue;
        }
        ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
        // A rejected socket is closed here; only accepted descriptors leave, each owned by a
        // UniqueFd.
        if (auto why = checkListeningStream(fd)) {
            ::close(fd);
            activation.rejected.push_back({fd, std::move(name), *why});
            continue;
        }
        activation.sockets.push_back({posix::UniqueFd(fd), std::move(name)});
    }
    return activation;
}

}  // namespace beamlink::daemon
