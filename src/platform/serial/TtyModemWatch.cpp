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

#include "Deadline.h"
#include "TtyDriver.h"

namespace beamlink {

namespace {

using std::chrono::milliseconds;

// After each entry into TIOCMIWAIT the counter (or the level) is read again at these delays, so an
// edge that came just before the kernel's snapshot is reported within 50 ms; the later ones cover
// an entry that was itself delayed. A re-read that comes late (the watcher was handing over a
// batch) is not skipped: the next follows it by at least kRecheckGap.
constexpr std::array<milliseconds, 5> kRechecks = {
    milliseconds(5), milliseconds(20), milliseconds(45), milliseconds(100), milliseconds(250)};
constexpr milliseconds kRecheckGap(5);
// While the line is quiet the counter or level is read once a second: the last resort for an
// entry that was delayed past every re-read.
constexpr milliseconds kQuietLook(1000);
// Where the driver cannot wait: half the 40 ms a rise is held at least, so a rise is always
// seen even when a read comes late and takes its USB round trip; 50 requests a second.
constexpr milliseconds kPollPeriod(20);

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

}  // namespace

int systemIoctl(int fd, unsigned long request, void* arg) {
    return ::ioctl(fd, request, arg);
}

TtyModemWatch::TtyModemWatch(TtyIoctl ioctl, std::function<void()> wakeWatcher, NoticeSink notices,
                             CtsWatchSink watching)
    : ioctl_(std::move(ioctl)),
      wakeWatcher_(std::move(wakeWatcher)),
      notices_(std::move(notices)),
      watching_(std::move(watching)) {}

TtyModemWatch::~TtyModemWatch() {
    stop();
}

void TtyModemWatch::start(int fd, const std::string& path, const std::string& driver) {
    stop();
    fd_ = fd;
    path_ = path;
    driver_ = driver;
    ctsReadable_ = !driverHasNoCts(driver);
    if (!ctsReadable_) {
        watched(CtsWatch::NoCts);
        say(NoticeKind::NoCts, noCtsNotice(path_, driver));
        return;
    }
    int lines = 0;
    if (ioctl_(fd_, TIOCMGET, &lines) < 0) {
        // A vanished device is the backend's to report as a loss.
        if (!deviceVanished(errno)) {
            watched(CtsWatch::NoModemLines);
        }
        return;
    }
    ctsOn_ = (lines & TIOCM_CTS) != 0;
    reportedLevel_ = ctsOn_;
    owedChange_ = false;
    accountedWakes_ = 0;
    serial_icounter_struct count{};
    if (ioctl_(fd_, TIOCGICOUNT, &count) == 0) {
        reportedEdges_ = static_cast<std::uint32_t>(count.cts);
        mode_ = Mode::counted;
    } else if (deviceVanished(errno)) {
        return;
    } else {
        mode_ = Mode::waitsOnly;
    }
    {
        std::lock_guard lock(entryMutex_);
        entry_.wakesBefore = 0;
        seenEntries_ = entry_.entries;
    }
    recheck_ = static_cast<int>(kRechecks.size());
    lastLook_ = Clock::now();

    installWakeSignal();
    helperStop_ = false;
    helperDone_ = false;
    waitsRefused_ = 0;
    helper_ = std::thread(&TtyModemWatch::helperLoop, this, mode_ == Mode::waitsOnly);
    watched(CtsWatch::Waits);
}

void TtyModemWatch::watched(CtsWatch how) const {
    if (watching_) {
        watching_(CtsWatching{how, driver_});
    }
}

void TtyModemWatch::say(NoticeKind kind, const std::string& text) const {
    if (notices_) {
        notices_(LineNotice{kind, text});
    }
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

void TtyModemWatch::helperLoop(bool readsLevel) noexcept {
    std::uint64_t wakes = 0;
    while (!helperStop_) {
        int lines = 0;
        if (readsLevel && ioctl_(fd_, TIOCMGET, &lines) < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (!deviceVanished(errno)) {
                waitsRefused_ = errno;
                wakeWatcher_();
            }
            break;
        }
        {
            std::lock_guard lock(entryMutex_);
            ++entry_.entries;
            entry_.wakesBefore = wakes;
            entry_.at = Clock::now();
            entry_.ctsOn = (lines & TIOCM_CTS) != 0;
        }
        wakeWatcher_();
        const auto arg = reinterpret_cast<void*>(static_cast<std::uintptr_t>(TIOCM_CTS));
        if (ioctl_(fd_, TIOCMIWAIT, arg) == 0) {
            ++wakes;
        } else if (errno != EINTR) {
            if (!deviceVanished(errno)) {
                waitsRefused_ = errno;
                wakeWatcher_();
            }
            break;
        }
    }
    helperDone_ = true;
}

TtyModemWatch::Entry TtyModemWatch::helperEntry() {
    std::lock_guard lock(entryMutex_);
    return entry_;
}

void TtyModemWatch::startPolling(int error) {
    int lines = 0;
    if (ioctl_(fd_, TIOCMGET, &lines) < 0) {
        levelLost(errno);
        return;
    }
    // The first read compares with the level last reported, so a change during the switch is
    // reported by it, once. Waits without counters keep that level in ctsOn_; counting does
    // not, so it comes from the port's last report (the watcher's batches are run before it
    // goes on, so that report is in). Edges the counter took since the last report are owed to
    // the first read even when the level is back where it was, and so is a wake not yet
    // accounted for. The counter is not trusted further: a driver that cannot wait may not
    // count either (cp210x).
    if (mode_ == Mode::counted) {
        ctsOn_ = reportedLevel_;
        serial_icounter_struct count{};
        if (ioctl_(fd_, TIOCGICOUNT, &count) == 0) {
            owedChange_ = static_cast<std::uint32_t>(count.cts) != reportedEdges_;
        }
    } else if (mode_ == Mode::waitsOnly) {
        owedChange_ = helperEntry().wakesBefore > accountedWakes_;
    }
    mode_ = Mode::polling;
    lastLook_ = Clock::time_point{};
    watched(CtsWatch::Polling);
    say(NoticeKind::CtsWatch, path_ + " cannot wait for modem-line changes (" +
                                  std::strerror(error) + "); reading CTS every " +
                                  std::to_string(kPollPeriod.count()) + " ms");
}

bool TtyModemWatch::readCounter(std::uint32_t& edges) {
    serial_icounter_struct count{};
    if (ioctl_(fd_, TIOCGICOUNT, &count) < 0) {
        if (deviceVanished(errno)) {
            mode_ = Mode::none;
        } else {
            startPolling(errno);
        }
        return false;
    }
    edges = static_cast<std::uint32_t>(count.cts);
    return true;
}

// Nothing is left to watch with. A vanished device is the backend's to report; anything else
// the operator hears, so the port is never left watching nothing in silence.
void TtyModemWatch::levelLost(int error) {
    mode_ = Mode::none;
    if (!deviceVanished(error)) {
        watched(CtsWatch::NoLongerWatched);
        say(NoticeKind::ModemLinesUnreadable,
            path_ + " no longer reads its modem lines (" + std::strerror(error) +
                "); CTS is not watched until the port is opened again");
    }
}

// `entry` was taken before the level is read, so a wake it does not hold yet may follow.
bool TtyModemWatch::lookAtLevel(const Entry& entry) {
    int lines = 0;
    if (ioctl_(fd_, TIOCMGET, &lines) < 0) {
        levelLost(errno);
        return false;
    }
    const bool on = (lines & TIOCM_CTS) != 0;
    const bool changed = on != ctsOn_;
    const bool unaccounted = entry.wakesBefore > accountedWakes_;
    accountedWakes_ = std::max(accountedWakes_, entry.wakesBefore);
    // The level moved since the helper entered its wait: that edge is reported here, so the
    // wake it ends the wait with is accounted for already.
    if (on != entry.ctsOn) {
        accountedWakes_ = std::max(accountedWakes_, entry.wakesBefore + 1);
    }
    ctsOn_ = on;
    return changed || unaccounted;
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
        case Mode::counted:
        case Mode::waitsOnly:
            if (waitsRefused_ != 0 || helperEntry().entries != seenEntries_) {
                return 0;
            }
            return posix::millisecondsUntil(nextLook());
        case Mode::polling:
            return posix::millisecondsUntil(nextLook());
    }
    return -1;
}

bool TtyModemWatch::ctsChanged() {
    if ((mode_ == Mode::counted || mode_ == Mode::waitsOnly) && waitsRefused_ != 0) {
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
            levelLost(errno);
            return false;
        }
        const bool on = (lines & TIOCM_CTS) != 0;
        const bool changed = std::exchange(ctsOn_, on) != on;
        const bool owed = std::exchange(owedChange_, false);
        return changed || owed;
    }
    if (mode_ != Mode::counted && mode_ != Mode::waitsOnly) {
        return false;
    }
    const Entry entry = helperEntry();
    if (entry.entries != seenEntries_) {
        // The helper is (re-)entering its wait: look now, and again at each re-read delay.
        seenEntries_ = entry.entries;
        entering_ = entry.at;
        recheck_ = 0;
    } else if (now < nextLook()) {
        return false;
    } else if (recheck_ < static_cast<int>(kRechecks.size())) {
        ++recheck_;
    }
    lastLook_ = now;
    if (mode_ == Mode::waitsOnly) {
        return lookAtLevel(entry);
    }
    std::uint32_t edges = 0;
    if (!readCounter(edges) || edges == reportedEdges_) {
        return false;
    }
    reportedEdges_ = edges;
    return true;
}

}  // namespace beamlink
