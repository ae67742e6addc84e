// SPDX-License-Identifier: MIT
#pragma once
// One datagram socket towards the service manager's notify socket. Sending never blocks and never
// raises SIGPIPE: a manager that is gone or busy must not stall or kill the service.

#include <sys/socket.h>
#include <sys/un.h>

#include <string>
#include <string_view>

#include "UniqueFd.h"

namespace beamlink::daemon {

enum class SendResult {
    Sent,
    NotConfigured,  // no notify socket was named: not run by a manager that listens
    Failed,         // see lastError()
};

class NotifySocket {
public:
    // name: a path ("/run/...") or an abstract name ("@..."); empty means none.
    explicit NotifySocket(std::string name);

    bool configured() const { return !name_.empty(); }
    SendResult send(std::string_view datagram);
    // The errno of the last failed send (EINVAL for a name that is neither form).
    int lastError() const { return lastError_; }

private:
    std::string name_;
    sockaddr_un address_{};
    socklen_t addressLength_ = 0;
    posix::UniqueFd fd_;
    int lastError_ = 0;
};

}  // namespace beamlink::daemon
