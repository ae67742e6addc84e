// SPDX-License-Identifier: MIT
#pragma once
// Watches the CTS input of an open tty for the backend's watcher thread, the way its driver
// allows.
//
// Waits and counters (ftdi_sio): a helper thread sleeps in TIOCMIWAIT and wakes the watcher
// each time it is about to enter the wait; the watcher compares the driver's CTS counter
// (TIOCGICOUNT) with the last one it reported. The kernel takes its snapshot of the counters
// only when TIOCMIWAIT starts, so an edge just before that does not end the wait; the watcher
// therefore reads the counter again 5, 20, 45, 100 and 250 ms after each entry, and once a
// second while the line is quiet. An edge is thus reported once, within 50 ms unless the
// helper's entry itself was delayed, and a quiet line costs one wake-up a second.
//
// Waits without counters (pl2303, ch341: TIOCGICOUNT is refused): the same helper, which also
// reads the level before each entry, and the same looks, each reading the level (TIOCMGET,
// answered from the driver's cache). Without a counter two quick edges leave the level as it
// was, so a wake counts too: a look that finds the level changed since the previous look
// reports a change; one that follows wakes not yet accounted for and finds the level unchanged
// reports one change (CTS went and came back); a wake already accounted for is never reported
// again. A look that finds the level moved since the helper's entry accounts for the wake that
// edge is about to cause, so an edge seen before its wake is not reported twice. (Only an edge
// inside the helper's own step from reading the level to entering the wait, followed by a fall
// and rise before its next read, escapes this.) pl2303 reads CTS off until the chip's first
// status packet, which the driver counts as a change when CTS is already high.
//
// No waits (cp210x refuses TIOCMIWAIT; its counter never moves): the level is read every 20 ms,
// so a rise held for 40 ms is always seen, with room for a late read and the USB round trip
// each read costs; 50 control requests a second while the port is open. Said once per opening
// through the notice sink. Waits refused later, or counters that fail, lead here too; a level
// that can no longer be read is said, never left as a silent watch of nothing.
//
// No CTS at all (cdc_acm, known from sysfs: it accepts the waits and the counters, but is never
// woken for CTS and claims CTS is always on): nothing is watched, CTS reads off, and the
// operator is told at the opening. A line without modem lines (a pseudo-terminal answers
// TIOCMGET with ENOTTY): nothing is watched or polled either.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "SerialDevice.h"
#include "TtyIoctl.h"

namespace beamlink {

class TtyModemWatch {
public:
    // `wakeWatcher` makes the watcher thread's poll() return; the helper calls it. `watching`
    // hears how CTS is watched at each start and change, `notices` when that is worth saying.
    TtyModemWatch(TtyIoctl ioctl, std::function<void()> wakeWatcher, NoticeSink notices,
                  CtsWatchSink watching);
    ~TtyModemWatch();
    TtyModemWatch(const TtyModemWatch&) = delete;
    TtyModemWatch& operator=(const TtyModemWatch&) = delete;

    // Once the line is set up: finds out how CTS can be watched and starts watching. `driver`
    // is the tty's driver from sysfs, empty when it has none.
    void start(int fd, const std::string& path, const std::string& driver = {});
    // Ends the helper thread, if any; start() may follow.
    void stop() noexcept;

    // Any thread: false when the driver cannot report CTS, whatever TIOCMGET says.
    bool ctsReadable() const { return ctsReadable_; }

    // Watcher thread: how long poll() may sleep before the next look; -1 for no limit.
    int timeoutMs();
    // Watcher thread: looks when a look is due; true when CTS changed since the last report.
    bool ctsChanged();
    // Any thread: the level the port has just reported. Counting does not track the level, so
    // reading every 20 ms takes over from this one.
    void levelReported(bool on) { reportedLevel_ = on; }

private:
    using Clock = std::chrono::steady_clock;
    enum class Mode { none, counted, waitsOnly, polling };

    // What the helper publishes each time it enters TIOCMIWAIT.
    struct Entry {
        std::uint64_t entries = 0;      // how often it entered
        std::uint64_t wakesBefore = 0;  // waits that ended by a change, before this entry
        Clock::time_point at{};
        bool ctsOn = false;  // the level it read just before (waits without counters only)
    };

    void helperLoop(bool readsLevel) noexcept;
    Entry helperEntry();
    void startPolling(int error);
    bool readCounter(std::uint32_t& edges);
    bool lookAtLevel(const Entry& entry);
    void levelLost(int error);
    void watched(CtsWatch how) const;
    void say(NoticeKind kind, const std::string& text) const;
    Clock::time_point nextLook() const;

    TtyIoctl ioctl_;
    std::function<void()> wakeWatcher_;
    NoticeSink notices_;
    CtsWatchSink watching_;
    int fd_ = -1;
    std::string path_;
    std::string driver_;
    std::atomic<bool> ctsReadable_{true};

    std::thread helper_;
    std::atomic<bool> helperStop_{false};
    std::atomic<bool> helperDone_{false};
    std::atomic<int> waitsRefused_{0};  // errno of a refused TIOCMIWAIT
    std::atomic<bool> reportedLevel_{false};
    std::mutex entryMutex_;
    Entry entry_;  // guarded by entryMutex_

    // Watcher thread only.
    Mode mode_ = Mode::none;
    std::uint64_t seenEntries_ = 0;
    Clock::time_point entering_{};
    int recheck_ = 0;  // next of the re-reads after an entry
    Clock::time_point lastLook_{};
    std::uint32_t reportedEdges_ = 0;
    std::uint64_t accountedWakes_ = 0;
    bool ctsOn_ = false;       // the level as last reported
    bool owedChange_ = false;  // changes not yet reported when polling took over
};

}  // namespace beamlink
