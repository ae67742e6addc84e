// SPDX-License-Identifier: MIT
#pragma once
// A USB-serial driver, stood in for on top of a pseudo-terminal (which has no modem lines):
// hand ioctl() and ttyDriver() to a TtyDevice. Data and line settings stay the pty's own;
// TIOCMGET, TIOCGICOUNT and TIOCMIWAIT are answered as each kernel driver answers them:
//
//   chip     TIOCMIWAIT            TIOCGICOUNT       TIOCMGET
//   ftdiSio  yes                   cts counted       fresh (a USB request)
//   pl2303   yes                   ENOTTY            cached; CTS off until the first status
//   ch341    yes                   ENOTTY            cached, read at the opening
//   cp210x   ENOTTY                cts stays 0       fresh (a USB request)
//   cdcAcm   sleeps until a signal cts stays 0       CTS always on
//   pty      (the pseudo-terminal's own answers: ENOTTY)
//
// A wait takes its snapshot of the CTS count when it starts, returns once the count has moved
// past it, and returns EINTR when a signal arrives. Any request can be refused with an errno,
// and every request is counted.

#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "TtyDriver.h"
#include "TtyIoctl.h"
#include "WakeUp.h"

namespace beamlink::test {

enum class Chip { ftdiSio, pl2303, ch341, cp210x, cdcAcm, pty };

inline const char* chipName(Chip chip) {
    switch (chip) {
        case Chip::ftdiSio:
            return "ftdi_sio";
        case Chip::pl2303:
            return "pl2303";
        case Chip::ch341:
            return "ch341";
        case Chip::cp210x:
            return "cp210x";
        case Chip::cdcAcm:
            return "cdc_acm";
        case Chip::pty:
            return "pty";
    }
    return "?";
}

class FakeModemDriver {
public:
    // `ctsAtStart`: the unit holds CTS high before the port opens.
    explicit FakeModemDriver(Chip chip = Chip::ftdiSio, bool ctsAtStart = false)
        : chip_(chip), cts_(ctsAtStart), statusSeen_(chip != Chip::pl2303) {}
    FakeModemDriver(const FakeModemDriver&) = delete;
    FakeModemDriver& operator=(const FakeModemDriver&) = delete;

    Chip chip() const { return chip_; }

    TtyIoctl ioctl() {
        return [this](int fd, unsigned long request, void* arg) { return call(fd, request, arg); };
    }
    // What sysfs names as the tty's driver; a pseudo-terminal has none.
    TtyDriverLookup ttyDriver() const {
        const std::string name = chip_ == Chip::pty     ? ""
                                 : chip_ == Chip::ch341 ? "ch341-uart"
                                                        : chipName(chip_);
        return [name](const std::string&) { return name; };
    }

    // One CTS edge: the level flips and the count moves on (a status packet, where the chip
    // sends them).
    void toggleCts() {
        std::lock_guard lock(mutex_);
        toggleLocked();
    }
    // A fall and a rise (or a rise and a fall) that reach the driver together: the level ends
    // where it was.
    void pulseCts() {
        std::lock_guard lock(mutex_);
        toggleLocked();
        toggleLocked();
    }
    // pl2303: the chip's first status packet. The driver's cached status started at zero, so a
    // line already high counts as an edge.
    void firstStatus() {
        std::lock_guard lock(mutex_);
        if (statusSeen_) {
            return;
        }
        statusSeen_ = true;
        if (cts_) {
            countEdgeLocked();
        }
    }
    // The next TIOCMIWAIT to start brings an edge of its own, after the watched source (the
    // count, or the level where there is none) has been read by another caller, and before the
    // wait takes its snapshot: the window no order of two calls can close.
    void edgeAsNextWaitStarts() {
        std::lock_guard lock(mutex_);
        edgeAtNextWait_ = true;
    }
    // The wait that the next edge ends returns only once that edge has been read by another
    // caller (bounded): a look that finds the edge before its wake has been counted.
    void holdNextWakeUntilRead() {
        std::lock_guard lock(mutex_);
        holdWake_ = true;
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
    // Reads of CTS or its count: what a watch costs.
    int looks() {
        std::lock_guard lock(mutex_);
        return calls_[TIOCMGET] + calls_[TIOCGICOUNT];
    }
    // Requests that cross the USB bus (TIOCMGET on a chip that is asked each time).
    int usbRequests() {
        std::lock_guard lock(mutex_);
        return usbRequests_;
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
    bool hasLines() const { return chip_ != Chip::pty; }
    bool countsCts() const { return chip_ == Chip::ftdiSio; }
    bool hasCounters() const { return chip_ != Chip::pl2303 && chip_ != Chip::ch341; }
    bool canWait() const { return chip_ != Chip::cp210x; }
    bool wokenForCts() const { return canWait() && chip_ != Chip::cdcAcm; }

    void toggleLocked() {
        cts_ = !cts_;
        statusSeen_ = true;
        countEdgeLocked();
    }
    void countEdgeLocked() {
        ++ctsCount_;
        lastEdgeAt_ = std::chrono::steady_clock::now();
        sourceRead_ = false;
        readSeen_.notify_all();
        changed_.signal();
    }

    int call(int fd, unsigned long request, void* arg) {
        std::unique_lock lock(mutex_);
        ++calls_[request];
        if (auto refused = refused_.find(request); refused != refused_.end()) {
            errno = refused->second;
            return -1;
        }
        if (!hasLines() ||
            (request != TIOCMGET && request != TIOCGICOUNT && request != TIOCMIWAIT)) {
            lock.unlock();
            return ::ioctl(fd, request, arg);
        }
        if (request == TIOCMGET) {
            if (chip_ == Chip::ftdiSio || chip_ == Chip::cp210x) {
                ++usbRequests_;
            }
            const bool on = chip_ == Chip::cdcAcm || (statusSeen_ && cts_);
            *static_cast<int*>(arg) = (on ? TIOCM_CTS : 0) | TIOCM_DSR | TIOCM_CAR;
            if (!hasCounters()) {
                sourceRead_ = true;
                readSeen_.notify_all();
            }
            return 0;
        }
        if (request == TIOCGICOUNT) {
            if (!hasCounters()) {
                errno = ENOTTY;
                return -1;
            }
            auto* count = static_cast<serial_icounter_struct*>(arg);
            *count = {};
            count->cts = countsCts() ? ctsCount_ : 0;
            sourceRead_ = true;
            readSeen_.notify_all();
            return 0;
        }
        if (!canWait()) {
            errno = ENOTTY;
            return -1;
        }
        return waitForCts(lock);
    }

    int waitForCts(std::unique_lock<std::mutex>& lock) {
        if (edgeAtNextWait_ && wokenForCts()) {
            // The edge follows a read made after this wait was asked for, so only a later read
            // can find it. Bounded: a backend that never reads again still gets its edge.
            sourceRead_ = false;
            readSeen_.wait_for(lock, std::chrono::seconds(1), [&] { return sourceRead_; });
            toggleLocked();
            edgeAtNextWait_ = false;
        }
        const int snapshot = ctsCount_;
        while (!wokenForCts() || ctsCount_ == snapshot) {
            lock.unlock();
            pollfd p{changed_.fd(), POLLIN, 0};
            const int ready = poll(&p, 1, -1);
            const int error = errno;
            if (ready > 0) {
                changed_.drain();
            }
            lock.lock();
            if (ready < 0 && error == EINTR) {
                errno = EINTR;
                return -1;
            }
        }
        if (holdWake_) {
            holdWake_ = false;
            readSeen_.wait_for(lock, std::chrono::seconds(2), [&] { return sourceRead_; });
        }
        return 0;
    }

    const Chip chip_;
    posix::WakeUp changed_;  // readable after each edge: what a waiting TIOCMIWAIT sleeps on
    std::mutex mutex_;
    std::condition_variable readSeen_;
    bool cts_;
    bool statusSeen_;  // pl2303: its cached status reads zero until the first packet
    int ctsCount_ = 0;
    bool sourceRead_ = false;  // the count (or level) has been read since the last edge
    bool edgeAtNextWait_ = false;
    bool holdWake_ = false;
    int usbRequests_ = 0;
    std::chrono::steady_clock::time_point lastEdgeAt_{};
    std::map<unsigned long, int> refused_;
    std::map<unsigned long, int> calls_;
};

}  // namespace beamlink::test
