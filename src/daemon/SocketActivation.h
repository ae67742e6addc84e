// SPDX-License-Identifier: MIT
#pragma once
// Socket activation: the listening sockets a service manager (systemd, systemd-socket-activate)
// passed from descriptor 3 on, named by LISTEN_FDNAMES.
//
// Process-wide effects: takeActivatedSockets() unsets LISTEN_PID, LISTEN_FDS and LISTEN_FDNAMES
// (so no child of the service takes the descriptors as its own) and sets FD_CLOEXEC on every
// passed descriptor. Call it once, early, before any thread starts (setenv/unsetenv are not
// thread-safe).

#include <string>
#include <string_view>
#include <vector>

#include "UniqueFd.h"

namespace beamlink::daemon {

// Why a passed descriptor is not used; the rotator port needs a listening stream socket.
enum class Rejection {
    NotASocket,
    NotStream,
    NotListening,
};
std::string_view rejectionText(Rejection why);

struct ActivatedSocket {
    posix::UniqueFd fd;
    std::string name;  // from LISTEN_FDNAMES; "unknown" when the manager gave none
};

struct RejectedDescriptor {
    int fd;  // already closed
    std::string name;
    Rejection why;
};

struct Activation {
    std::vector<ActivatedSocket> sockets;
    std::vector<RejectedDescriptor> rejected;
};

// The descriptors passed to this process (LISTEN_PID names it); nothing when none were passed or
// LISTEN_PID names another process.
Activation takeActivatedSockets();

}  // namespace beamlink::daemon
