// SPDX-License-Identifier: MIT
#pragma once
// A serial driver with modem lines, stood in for on top of a pseudo-terminal (which has none):
// hand ioctl() to a TtyDevice. Data and line settings stay the pty's own; TIOCMGET,
// TIOCGICOUNT and TIOCMIWAIT are answered here as the kernel's serial core answers them:
// TIOCMIWAIT takes its snapshot of the counters when it starts, returns once the CTS count has
// moved past it, and returns EINTR when a signal arrives. Any request can be refused with an
// errno, and every request is counted.

#include <linux/serial.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

#include "TtyIoctl.h"

namespace beamlink::test {

class FakeModemDriver {
public:
    // `modemLines` false: TIOCMGET, TIOCGICOUNT and TIOCMIWAIT go to the pty like the rest.
    explicit FakeModemDriver(bool modemLines = true)
        : modemLines_(modemLines), changed_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~FakeModemDriver() { ::close(changed_); }
    FakeModemDriver(const FakeModemDriver&) = delete;
    FakeModemDriver& operator=(const FakeModemDriver&) = delete;

    TtyIoctl ioctl() {
        return [this](int fd, unsigned long request, void* arg) { return call(fd, request, arg); };
    }

    // One CTS edge: the level flips and the count moves on.
    void toggleCts() {
        std::lock_guard lock(mutex_);
        toggleLocked();
    }
    // The next TIOCMIWAIT to start brings an edge of its own, after the count has been read
    // and before the wait takes its snapshot: the window no order of two calls can close.
    void edgeAsNextWaitStarts() {
        std::lock_guard lock(mutex_);
        edgeAtNextWait_ = true;
    }
    bool edgeAtNextWaitDone() {
        std::lock_guard lock(mutex_);
        return !edgeAtNextWait_;
    }
    void refuse(unsigned long request, int error) {
        std::lock_guard lock(mutex_);
        refused_[request] = error;
    }
    int calls(unsigned long request) {
        std::lock_guard lock(mutex_);
        return calls_[request];
    }
    bool cts() {
        std::lock_guard lock(mutex_);
        return cts_;
    }
    std::chrono::steady_clock::time_point lastEdgeAt() {
        std::lock_guard lock(mutex_);
        return lastEdgeAt_;
    }

private:
    void toggleLocked() {
        cts_ = !cts_;
        ++ctsCount_;
        lastEdgeAt_ = std::chrono::steady_clock::now();
        countRead_ = false;
        readSeen_.notify_all();
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(changed_, &one, sizeof one);
    }

    int call(int fd, unsigned long request, void* arg) {
        std::unique_lock lock(mutex_);
        ++calls_[request];
        if (auto refused = refused_.find(request); refused != refused_.end()) {
            errno = refused->second;
            return -1;
        }
        if (!modemLines_ ||
            (request != TIOCMGET && request != TIOCGICOUNT && request != TIOCMIWAIT)) {
            lock.unlock();
            return ::ioctl(fd, request, arg);
        }
        if (request == TIOCMGET) {
            *static_cast<int*>(arg) = (cts_ ? TIOCM_CTS : 0) | TIOCM_DSR | TIOCM_CAR;
            return 0;
        }
        if (request == TIOCGICOUNT) {
            auto* count = static_cast<serial_icounter_struct*>(arg);
            *count = {};
            count->cts = ctsCount_;
            countRead_ = true;
            readSeen_.notify_all();
            return 0;
        }
        return waitForCts(lock);
    }

    int waitForCts(std::unique_lock<std::mutex>& lock) {
        if (edgeAtNextWait_) {
            // The edge follows a read of the count made after this wait was asked for, so
            // only a later read can find it. Bounded: a backend that never reads the count
            // again still gets its edge.
            countRead_ = false;
            readSeen_.wait_for(lock, std::chrono::seconds(1), [&] { return countRead_; });
            toggleLocked();
            edgeAtNextWait_ = false;
        }
        const int snapshot = ctsCount_;
        while (ctsCount_ == snapshot) {
            lock.unlock();
            pollfd p{changed_, POLLIN, 0};
            const int ready = poll(&p, 1, -1);
            const int error = errno;
            if (ready > 0) {
                std::uint64_t drained = 0;
                [[maybe_unused]] auto got = ::read(changed_, &drained, sizeof drained);
            }
            lock.lock();
            if (ready < 0 && error == EINTR) {
                errno = EINTR;
                return -1;
            }
        }
        return 0;
    }

    const bool modemLines_;
    const int changed_;  // readable after each edge: what a waiting TIOCMIWAIT sleeps on
    std::mutex mutex_;
    std::condition_variable readSeen_;
    bool cts_ = false;
    int ctsCount_ = 0;
    bool countRead_ = false;  // the count has been read since the last edge
    bool edgeAtNextWait_ = false;
    std::chrono::steady_clock::time_point lastEdgeAt_{};
    std::map<unsigned long, int> refused_;
    std::map<unsigned long, int> calls_;
};

}  // namespace beamlink::test
