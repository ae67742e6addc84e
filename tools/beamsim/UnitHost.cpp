// SPDX-License-Identifier: MIT
#include "UnitHost.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

namespace beamlink::sim {

namespace {
// A client that does not read for this long is dropped rather than stalling the caller.
constexpr std::chrono::milliseconds kSendTimeout{2000};
}  // namespace

// Listening starts here, so a failure throws before any thread exists; unit_ is handed this host.
UnitHost::UnitHost(const UnitOptions& unit, int port, const char* name) : unit_(unit, *this) {
    int fd = -1;
    if (int err = net::listenLoopback(port, fd, port_); err != 0) {
        throw std::system_error(err, std::generic_category(),
                                std::string(name) + ": cannot listen");
    }
    listener_.reset(fd);
}

UnitHost::~UnitHost() {
    stop();
}

void UnitHost::start() {
    // Call this once; assigning to a std::thread that is still joinable ends the program.
    thread_ = std::thread([this] { run(); });
    // Named, so a measurement in the same process can tell the simulator's wake-ups apart.
    pthread_setname_np(thread_.native_handle(), "beamsim");
}

void UnitHost::stop() {
    if (thread_.joinable()) {
        // stopping_ is set before the wake-up, so the loop sees it once poll() returns.
        stopping_ = true;
        poke();
        thread_.join();
    }
}

void UnitHost::poke() {
    wake_.signal();
}

void UnitHost::run() {
    while (!stopping_) {
        // While a client is connected the listener is not polled, so only one client is served and
        // any others wait to be accepted.
        std::array<pollfd, 2> fds = {
            pollfd{wake_.fd(), POLLIN, 0},
            pollfd{client_.valid() ? client_.get() : listener_.get(), POLLIN, 0}};
        // With nothing due, poll() waits until a descriptor is ready; dueAt() and unit_ are read
        // under mutex_ because caller threads change them.
        int timeout = -1;
        {
            std::lock_guard lock(mutex_);
            Clock::time_point due = dueAt();
            if (unit_.freeRunning()) {
                due = std::min(due, unit_.nextToggle());
            }
            if (due != Clock::time_point::max()) {
                timeout = posix::millisecondsUntil(due);
            }
        }
        // An interrupted poll() just runs the loop again; any other error ends the thread, which
        // then drops its client.
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
            break;
        }
        // Draining keeps the wake descriptor from staying readable, which would make poll() return
        // again and again.
        if (fds[0].revents != 0) {
            wake_.drain();
        }
        if (fds[1].revents != 0) {
            if (client_.valid()) {
                readClient();
            } else {
                acceptClient();
            }
        }
        if (unit_.freeRunning()) {
            std::lock_guard lock(mutex_);
            unit_.toggleIfDue();
        }
        if (client_.valid()) {
            serviced();
        }
    }
    dropClient();
}

void UnitHost::acceptClient() {
    // Non-blocking, so readClient() can read until the socket would block.
    int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        return;
    }
    // Answers are small and often back to back: without this, each second one waits for the
    // client's delayed acknowledgement of the first.
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    client_.reset(fd);
    // Cleared so bytes left from an earlier client do not join the new one's input.
    input_.clear();
    {
        std::lock_guard lock(sendMutex_);
        // send() runs on other threads and sees only this copy, under sendMutex_.
        clientFd_ = fd;
    }
    clientArrived();
}

void UnitHost::dropClient() {
    if (!client_.valid()) {
        return;
    }
    {
        std::lock_guard lock(sendMutex_);
        clientFd_ = -1;
        // Closing under sendMutex_ lets a send() already running finish before its descriptor
        // closes or is reused.
        client_.reset();
    }
    clientLeft();
    // Wakes waitForReceived() so it checks its condition again.
    changed_.notify_all();
}

void UnitHost::send(const std::string& bytes) {
    std::lock_guard lock(sendMutex_);
    if (clientFd_ < 0 || bytes.empty()) {
        return;
    }
    // A failed or timed-out send only shuts the socket down; client_ still owns the descriptor and
    // closes it on the server thread.
    if (net::sendAll(clientFd_, bytes, Clock::now() + kSendTimeout) != 0) {
        // The server thread sees the hang-up and lets the client go.
        ::shutdown(clientFd_, SHUT_RDWR);
    }
}

void UnitHost::readClient() {
    std::array<char, 8192> buffer{};
    for (;;) {
        // Reads until the socket would block; a result of 0 means the client closed.
        ssize_t n = ::recv(client_.get(), buffer.data(), buffer.size(), 0);
        if (n > 0) {
            input_.append(buffer.data(), static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        }
        // A client that writes and closes at once: what came before its close is still its
        // own, so it is taken before the client goes.
        consume(input_);
        dropClient();
        return;
    }
    consume(input_);
}

// Each accessor locks mutex_, since the server thread changes unit_ inside run().
void UnitHost::setCts(bool on) {
    std::lock_guard lock(mutex_);
    unit_.setCts(on);
}

bool UnitHost::cts() const {
    std::lock_guard lock(mutex_);
    return unit_.cts();
}

void UnitHost::sendText(const std::string& bytes) {
    std::lock_guard lock(mutex_);
    unit_.sendText(bytes);
}

std::string UnitHost::takeReceived() {
    std::lock_guard lock(mutex_);
    return unit_.takeReceived();
}

std::string UnitHost::waitForReceived(std::size_t minBytes, int timeoutMs) {
    std::unique_lock lock(mutex_);
    // After the timeout the bytes are returned even when fewer than minBytes have come; the wait
    // ends early only when changed_ is notified.
    changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                      [&] { return unit_.receivedSize() >= minBytes; });
    return unit_.takeReceived();
}

std::vector<ReceivedRecord> UnitHost::takeRecords() {
    std::lock_guard lock(mutex_);
    return unit_.takeRecords();
}

std::size_t UnitHost::rejectedCount() const {
    std::lock_guard lock(mutex_);
    return unit_.rejectedCount();
}

long double UnitHost::antennaAz() const {
    std::lock_guard lock(mutex_);
    return unit_.antennaAz();
}

long double UnitHost::antennaEl() const {
    std::lock_guard lock(mutex_);
    return unit_.antennaEl();
}

int UnitHost::ack() const {
    std::lock_guard lock(mutex_);
    return unit_.ack();
}

bool UnitHost::controlStarted() const {
    std::lock_guard lock(mutex_);
    return unit_.controlStarted();
}

}  // namespace beamlink::sim
