// SPDX-License-Identifier: MIT
#include "ServiceNotifier.h"

#include <time.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace beamlink::daemon {

namespace {

// The whole string must parse with from_chars: leading spaces, a '+', trailing text or a value out
// of T's range give nothing, so "42x" fails while "42" gives 42.
template <typename T>
std::optional<T> plainNumber(const char* text) {
    if (text == nullptr || *text == '\0') {
        return std::nullopt;
    }
    const char* end = text + std::strlen(text);
    T value{};
    auto [stop, error] = std::from_chars(text, end, value);
    if (error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<std::chrono::microseconds> watchdogTimeout(const char* watchdogUsec,
                                                         const char* watchdogPid, pid_t self) {
    // A WATCHDOG_PID that is present but not a number counts as another process's, so there is no
    // timeout.
    if (watchdogPid != nullptr) {
        auto pid = plainNumber<pid_t>(watchdogPid);
        if (!pid || *pid != self) {
            return std::nullopt;
        }
    }
    auto usec = plainNumber<unsigned long long>(watchdogUsec);
    // Example: "30000000" gives 30 s; "0" or an unset variable gives nothing.
    if (!usec || *usec == 0) {
        return std::nullopt;
    }
    return std::chrono::microseconds(*usec);
}

std::string statusMessage(std::string_view text) {
    std::string message = "STATUS=";
    message.reserve(message.size() + text.size());
    for (char c : text) {
        // The unsigned cast keeps bytes from 0x80 up, such as UTF-8, from reading as negative and
        // being blanked; "a\nb" becomes "STATUS=a b".
        message += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? ' ' : c;
    }
    return message;
}

ServiceNotifier::ServiceNotifier(std::string notifySocket,
                                 std::optional<std::chrono::microseconds> watchdog)
    : socket_(std::move(notifySocket)), watchdog_(watchdog) {}

ServiceNotifier ServiceNotifier::fromEnvironment() {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    return ServiceNotifier(
        socket != nullptr ? socket : "",
        watchdogTimeout(std::getenv("WATCHDOG_USEC"), std::getenv("WATCHDOG_PID"), ::getpid()));
}

SendResult ServiceNotifier::reloading() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // Example: 12 s and 345678000 ns give 12345678 microseconds.
    const auto usec = static_cast<unsigned long long>(now.tv_sec) * 1000000ULL +
                      static_cast<unsigned long long>(now.tv_nsec) / 1000ULL;
    return socket_.send("RELOADING=1\nMONOTONIC_USEC=" + std::to_string(usec));
}

std::optional<std::chrono::microseconds> ServiceNotifier::pingInterval() const {
    if (!watchdog_) {
        return std::nullopt;
    }
    // A 30 s timeout gives a 15 s interval.
    return *watchdog_ / 2;
}

}  // namespace beamlink::daemon
