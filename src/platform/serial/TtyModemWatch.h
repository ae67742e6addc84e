// SPDX-License-Identifier: MIT
#pragma once
// Watches the CTS input of an open tty for the backend's watcher thread.
//
// A driver with modem-line waits: a helper thread sleeps in TIOCMIWAIT and wakes the watcher
// each time it is about to enter the wait; the watcher compares the driver's CTS counter
// (TIOCGICOUNT) with the last one it reported. The kernel takes its snapshot of the counters
// only when TIOCMIWAIT starts, so an edge just before that does not end the wait; the watcher
// therefore reads the counter again 5, 20, 45, 100 and 250 ms after each entry, and once a
// second while the line is quiet. An edge is thus reported once, within 50 ms unless the
// helper's entry itself was delayed, and a quiet line costs one wake-up a second.
//
// A driver that refuses the waits or the counters, but reads its modem lines: CTS is read
// every 10 ms (TIOCMGET), said once per opening through the notice sink. A line without modem
// lines (a pseudo-terminal answers TIOCMGET with ENOTTY): nothing is watched or polled.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "SerialDevice.h"
#include "TtyIoctl.h"

namespace beamlink {

class TtyModemWatch {
public:
    // `wakeWatcher` makes the watcher thread's poll() return; the helper calls it. `notices`
    // hears how the line is watched when that is worth saying.
    TtyModemWatch(TtyIoctl ioctl, std::function<void()> wakeWatcher, NoticeSink notices);
    ~TtyModemWatch();
    TtyModemWatch(const TtyModemWatch&) = delete;
    TtyModemWatch& operator=(const TtyModemWatch&) = delete;

    // Once the line is set up: finds out how CTS can be watched and starts watching.
    void start(int fd, const std::string& path);
    // Ends the helper thread, if any; start() may follow.
    void stop() noexcept;

    // Watcher thread: how long poll() may sleep before the next look; -1 for no limit.
    int timeoutMs();
    // Watcher thread: looks when a look is due; true when CTS changed since the last report.
    bool ctsChanged();

private:
    using Clock = std::chrono::steady_clock;
    enum class Mode { none, waits, polling };

    void helperLoop() noexcept;
    void startPolling(int error);
    bool readCounter(std::uint32_t& edges);
    Clock::time_point nextLook() const;

    TtyIoctl ioctl_;
    std::function<void()> wakeWatcher_;
    NoticeSink notices_;
    int fd_ = -1;
    std::string path_;

    std::thread helper_;
    std::atomic<bool> helperStop_{false};
    std::atomic<bool> helperDone_{false};
    std::atomic<int> waitsRefused_{0};             // errno of a refused TIOCMIWAIT
    std::atomic<Clock::rep> helperEntering_{0};    // when the helper last went to wait
    std::atomic<std::uint64_t> helperEntries_{0};  // how often it did

    // Watcher thread only.
    Mode mode_ = Mode::none;
    std::uint64_t seenEntries_ = 0;
    Clock::time_point entering_{};
    int recheck_ = 0;  // next of the re-reads after an entry
    Clock::time_point lastLook_{};
    std::uint32_t reportedEdges_ = 0;
    bool ctsOn_ = false;       // the level as last reported
    bool owedChange_ = false;  // counted edges not yet reported when polling took over
};

}  // namespace beamlink
