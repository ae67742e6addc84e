// SPDX-License-Identifier: MIT
#include "TtyModemWatch.h"

#include <linux/serial.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

namespace beamlink {

namespace {

using std::chrono::milliseconds;

// After each entry into TIOCMIWAIT the counter is read again at these delays, so an edge that
// came just before the kernel's snapshot is reported within 50 ms; the later ones cover an
// entry that was itself delayed. A re-read that comes late (the watcher was handing over a
// batch) is not skipped: the next follows it by at least kRecheckGap.
constexpr std::array<milliseconds, 5> kRechecks = {
    milliseconds(5), milliseconds(20), milliseconds(45), milliseconds(100), milliseconds(250)};
constexpr milliseconds kRecheckGap(5);
// While the line is quiet the counter is read once a second: the last resort for an entry
// that was delayed past every re-read.
constexpr milliseconds kQuietLook(1000);
constexpr milliseconds kPollPeriod(10);

// Interrupts the helper's TIOCMIWAIT. Installed without SA_RESTART so the ioctl returns.
constexpr int kWakeSignal = SIGUSR2;

void ignoreSignal(int) {}

void installWakeSignal() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_handler = ignoreSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(kWakeSignal, &action, nullptr);
    });
}

// The device is gone (hang-up, unplugged): nothing left to watch, and nothing to fall back to.
bool vanished(int error) {
    return error == EIO || error == ENODEV || error == ENXIO;
}

int millisecondsUntil(std::chrono::steady_clock::time_point when) {
    auto left = std::chrono::ceil<milliseconds>(when - std::chrono::steady_clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<decltype(left)>(left, 1 << 30));
}

}  // namespace

int systemIoctl(int fd, unsigned long request, void* arg) {
    return ::ioctl(fd, request, arg);
}

TtyModemWatch::TtyModemWatch(TtyIoctl ioctl, std::function<void()> wakeWatcher, NoticeSink notices)
    : ioctl_(std::move(ioctl)),
      wakeWatcher_(std::move(wakeWatcher)),
      notices_(std::move(notices)) {}

TtyModemWatch::~TtyModemWatch() {
    stop();
}

void TtyModemWatch::start(int fd, const std::string& path) {
    stop();
    fd_ = fd;
    path_ = path;
    int lines = 0;
    if (ioctl_(fd_, TIOCMGET, &lines) < 0) {
        return;  // no modem lines
    }
    ctsOn_ = (lines & TIOCM_CTS) != 0;
    owedChange_ = false;
    serial_icounter_struct count{};
    if (ioctl_(fd_, TIOCGICOUNT, &count) < 0) {
        startPolling(errno);
        return;
    }
    reportedEdges_ = static_cast<std::uint32_t>(count.cts);
    mode_ = Mode::waits;
    seenEntries_ = helperEntries_.load();
    recheck_ = static_cast<int>(kRechecks.size());
    lastLook_ = Clock::now();

    installWakeSignal();
    helperStop_ = false;
    helperDone_ = false;
    waitsRefused_ = 0;
    helper_ = std::thread(&TtyModemWatch::helperLoop, this);
}

void TtyModemWatch::stop() noexcept {
    mode_ = Mode::none;
    if (!helper_.joinable()) {
        return;
    }
    helperStop_ = true;
    // A signal that lands just before the helper enters TIOCMIWAIT is lost, so repeat it
    // until the helper has seen the stop flag; bounded at about five seconds.
    for (int attempt = 0; attempt < 5000 && !helperDone_; ++attempt) {
        pthread_kill(helper_.native_handle(), kWakeSignal);
        std::this_thread::sleep_for(milliseconds(1));
    }
    helper_.join();
}

void TtyModemWatch::helperLoop() noexcept {
    while (!helperStop_) {
        helperEntering_ = Clock::now().time_since_epoch().count();
        ++helperEntries_;
        wakeWatcher_();
        const auto arg = reinterpret_cast<void*>(static_cast<std::uintptr_t>(TIOCM_CTS));
        if (ioctl_(fd_, TIOCMIWAIT, arg) < 0 && errno != EINTR) {
            if (!vanished(errno)) {
                waitsRefused_ = errno;
                wakeWatcher_();
            }
            break;
        }
    }
    helperDone_ = true;
}

void TtyModemWatch::startPolling(int error) {
    int lines = 0;
    if (ioctl_(fd_, TIOCMGET, &lines) < 0) {
        mode_ = Mode::none;
        return;
    }
    // When the waits give up, the counter is exact: the level now is the one last reported
    // unless edges came since, and those are owed to the first poll even when the level is back
    // where it was. Without the counter the previous level stays in ctsOn_, so a change during
    // the switch is still reported.
    if (mode_ == Mode::waits) {
        serial_icounter_struct count{};
        if (ioctl_(fd_, TIOCGICOUNT, &count) == 0) {
            owedChange_ = static_cast<std::uint32_t>(count.cts) != reportedEdges_;
            ctsOn_ = (lines & TIOCM_CTS) != 0;
        }
    }
    mode_ = Mode::polling;
    lastLook_ = Clock::time_point{};
    if (notices_) {
        notices_(path_ + " cannot wait for modem-line changes (" + std::strerror(error) +
                 "); reading CTS every " + std::to_string(kPollPeriod.count()) + " ms");
    }
}

bool TtyModemWatch::readCounter(std::uint32_t& edges) {
    serial_icounter_struct count{};
    if (ioctl_(fd_, TIOCGICOUNT, &count) < 0) {
        if (vanished(errno)) {
            mode_ = Mode::none;
        } else {
            startPolling(errno);
        }
        return false;
    }
    edges = static_cast<std::uint32_t>(count.cts);
    return true;
}

TtyModemWatch::Clock::time_point TtyModemWatch::nextLook() const {
    if (mode_ == Mode::polling) {
        return lastLook_ + kPollPeriod;
    }
    if (recheck_ < static_cast<int>(kRechecks.size())) {
        return std::max(entering_ + kRechecks[static_cast<std::size_t>(recheck_)],
                        lastLook_ + kRecheckGap);
    }
    return lastLook_ + kQuietLook;
}

int TtyModemWatch::timeoutMs() {
    switch (mode_) {
        case Mode::none:
            return -1;
        case Mode::waits:
            if (waitsRefused_ != 0 || helperEntries_ != seenEntries_) {
                return 0;
            }
            return millisecondsUntil(nextLook());
        case Mode::polling:
            return millisecondsUntil(nextLook());
    }
    return -1;
}

bool TtyModemWatch::ctsChanged() {
    if (mode_ == Mode::waits && waitsRefused_ != 0) {
        startPolling(waitsRefused_);
    }
    const auto now = Clock::now();
    if (mode_ == Mode::polling) {
        if (now < nextLook()) {
            return false;
        }
        lastLook_ = now;
        int lines = 0;
        if (ioctl_(fd_, TIOCMGET, &lines) < 0) {
            mode_ = Mode::none;
            return false;
        }
        const bool on = (lines & TIOCM_CTS) != 0;
        const bool changed = std::exchange(ctsOn_, on) != on;
        const bool owed = std::exchange(owedChange_, false);
        return changed || owed;
    }
    if (mode_ != Mode::waits) {
        return false;
    }
    if (auto entries = helperEntries_.load(); entries != seenEntries_) {
        // The helper is (re-)entering its wait: look now, and again at each re-read delay.
        seenEntries_ = entries;
        entering_ = Clock::time_point(Clock::duration(helperEntering_.load()));
        recheck_ = 0;
    } else if (now < nextLook()) {
        return false;
    } else if (recheck_ < static_cast<int>(kRechecks.size())) {
        ++recheck_;
    }
    lastLook_ = now;
    std::uint32_t edges = 0;
    if (!readCounter(edges) || edges == reportedEdges_) {
        return false;
    }
    reportedEdges_ = edges;
    return true;
}

}  // namespace beamlink
