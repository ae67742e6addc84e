// SPDX-License-Identifier: MIT
#pragma once
// systemd's notify protocol, spoken by the service itself: READY, STATUS, WATCHDOG, RELOADING
// and STOPPING, each one datagram to $NOTIFY_SOCKET. Without NOTIFY_SOCKET nothing is sent and
// nothing fails. Reads the environment; changes nothing in it.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "NotifySocket.h"

namespace beamlink::daemon {

// The watchdog timeout the manager asked for: WATCHDOG_USEC, when WATCHDOG_PID is unset or names
// this process (a child started by the service must not ping for it). Nothing for 0 or a value
// that is not a plain number.
std::optional<std::chrono::microseconds> watchdogTimeout(const char* watchdogUsec,
                                                         const char* watchdogPid, pid_t self);

// STATUS= carries one line: line breaks and other control characters become spaces.
std::string statusMessage(std::string_view text);

class ServiceNotifier {
public:
    ServiceNotifier(std::string notifySocket, std::optional<std::chrono::microseconds> watchdog);
    static ServiceNotifier fromEnvironment();

    SendResult ready() { return socket_.send("READY=1"); }
    SendResult status(std::string_view text) { return socket_.send(statusMessage(text)); }
    SendResult watchdogPing() { return socket_.send("WATCHDOG=1"); }
    // Carries the monotonic time as well, which later managers (notify-reload) require.
    SendResult reloading();
    SendResult stopping() { return socket_.send("STOPPING=1"); }

    bool configured() const { return socket_.configured(); }
    int lastError() const { return socket_.lastError(); }
    std::optional<std::chrono::microseconds> watchdog() const { return watchdog_; }
    // How often to ping: half the timeout, as systemd advises, so one late ping is no restart.
    std::optional<std::chrono::microseconds> pingInterval() const;

private:
    NotifySocket socket_;
    std::optional<std::chrono::microseconds> watchdog_;
};

}  // namespace beamlink::daemon
