// SPDX-License-Identifier: MIT
#include "NotifySocket.h"

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace beamlink::daemon {

NotifySocket::NotifySocket(std::string name) : name_(std::move(name)) {
    address_.sun_family = AF_UNIX;
    // A nonempty name is used only when it starts with '/' or '@', has more than that one
    // character and fits sun_path; otherwise addressLength_ stays 0 and every send fails with
    // EINVAL.
    const bool usable = (name_.starts_with('/') || name_.starts_with('@')) && name_.size() > 1 &&
                        name_.size() <= sizeof(address_.sun_path);
    if (!usable) {
        return;
    }
    std::memcpy(address_.sun_path, name_.data(), name_.size());
    if (name_.front() == '@') {
        // An abstract name: a leading NUL, and the length says where it ends (no terminator).
        address_.sun_path[0] = '\0';
        // Example: "@x" copies two bytes, the '@' becomes the NUL, and the length is offsetof plus
        // 2.
        addressLength_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name_.size());
    } else if (name_.size() < sizeof(address_.sun_path)) {
        // A path also needs its terminating NUL, which the zeroed address_ already holds; a path
        // that fills sun_path exactly keeps length 0.
        addressLength_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name_.size() + 1);
    }
}

SendResult NotifySocket::send(std::string_view datagram) {
    if (!configured()) {
        return SendResult::NotConfigured;
    }
    if (addressLength_ == 0) {
        lastError_ = EINVAL;
        return SendResult::Failed;
    }
    if (!fd_.valid()) {
        // The socket is made on first use and kept in fd_ for later sends.
        fd_.reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!fd_.valid()) {
            lastError_ = errno;
            return SendResult::Failed;
        }
    }
    ssize_t sent;
    // Interrupted sends are retried; EAGAIN from a busy receiver comes back as Failed at once.
    do {
        sent = ::sendto(fd_.get(), datagram.data(), datagram.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                        reinterpret_cast<const sockaddr*>(&address_), addressLength_);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        lastError_ = errno;
        return SendResult::Failed;
    }
    return SendResult::Sent;
}

}  // namespace beamlink::daemon
