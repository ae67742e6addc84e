// SPDX-License-Identifier: MIT
#pragma once
// CTS storms through a kernel driver, into the real window: every rise must be answered by
// exactly one cycle. The window reads the CTS level when it handles a change, so a level that
// changes again before it is read is not a fault of the line: a rise gone before it is read goes
// unanswered, and a fall read after the next rise answers that rise twice. The unit therefore
// holds CTS up until its answer has come (and for half the period), and down until the program
// has read the low level: from the chip itself where the driver asks it (ftdi_sio, cp210x), or,
// where the driver answers from the level the chip last pushed (pl2303, ch341), once that fall
// has gone out to the host and a settle time has passed. Rises come no faster than the period,
// and no faster than that handshake.
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>
#include <vector>

#include "WindowOnUsb.h"

namespace beamlink::hw {
using Clock = std::chrono::steady_clock;

// What a storm may take of the whole run's few minutes; an emulated CPU on a busy machine can
// make fewer pulses than asked for in that time, which the figures then show.
constexpr std::chrono::seconds kSteadyLimit{60};
constexpr std::chrono::seconds kFastLimit{30};
constexpr std::chrono::microseconds kSettle{2000};
// Where the chip cannot see the program's own read of a fall: how long the fall is held after
// it went out or was first read, for the program to take it (a generous multiple of a loaded
// guest's delays).
constexpr std::chrono::milliseconds kCachedFallSettle{40};

struct StormFigures {
    int rises = 0;
    int cycles = 0;
    int missed = 0;   // rises without a record
    int doubled = 0;  // rises with more than one
    int foreign = 0;  // rises whose bytes were not whole position records
    // Falls the program did not read back from the chip within a second. A fall sends nothing,
    // so a lost one costs no cycle; the count shows how often an edge slips past the CTS watch.
    int fallsUnread = 0;
    double seconds = 0;
    double riseToRecordMs = 0;  // mean time from a rise to its record's last byte at the unit
    double riseToRecordP50 = 0, riseToRecordP99 = 0, riseToRecordMax = 0;
    double fallToReadMs = 0;  // mean time from a fall to the program reading it
};

class CtsStorm : public WindowOnUsb {
protected:
    explicit CtsStorm(sim::ChipKind chip = sim::ChipKind::Ft232r) : WindowOnUsb(chip) {}

    // Holds a fall until the program has taken it; false when that was not seen within a
    // second. Where the driver asks the chip (ftdi_sio, cp210x) the chip sees the program read
    // the level; with cp210x the watch's own poll reads it first, so the handler's read still
    // needs a settle time, as does a fall the driver answers from its copy (pl2303, ch341). On
    // the window's thread the event loop runs meanwhile, or the program could not take it.
    bool holdFall(bool onWindowThread = false) {
        const bool pushed = adapter.ctsPath() == sim::UsbChip::CtsPath::Interrupt;
        bool taken = false;
        if (onWindowThread) {
            taken = QTest::qWaitFor(
                [&] { return pushed ? adapter.waitForCtsDelivered(0) : adapter.waitForCtsRead(0); },
                1000);
        } else {
            taken = pushed ? adapter.waitForCtsDelivered(1000) : adapter.waitForCtsRead(1000);
        }
        if (adapter.ctsPath() != sim::UsbChip::CtsPath::BulkStatus) {
            if (onWindowThread) {
                QTest::qWait(static_cast<int>(kCachedFallSettle.count()));
            } else {
                std::this_thread::sleep_for(kCachedFallSettle);
            }
        }
        return taken;
    }

    // Runs `pulses` rises, at most one per `period` (zero: as fast as the answers come), on a
    // thread of its own while this thread runs the window's event loop as the program does.
    // Stops early after a few unanswered rises in a row, or when `limit` has passed.
    // `label` starts the line of figures it prints.
    StormFigures storm(int pulses, std::chrono::microseconds period, std::chrono::seconds limit,
                       const char* label = "storm") {
        StormFigures f;
        std::atomic<bool> done{false};
        std::thread unit([&] {
            const std::string record = kPosition;
            const auto start = Clock::now();
            std::string got;
            auto classify = [&] {
                const auto n = static_cast<int>(std::count(got.begin(), got.end(), '\r'));
                f.cycles += n;
                f.missed += n == 0 ? 1 : 0;
                f.doubled += n > 1 ? 1 : 0;
                std::string whole;
                for (int i = 0; i < n; ++i) {
                    whole += record;
                }
                f.foreign += got == whole ? 0 : 1;
            };
            int missedInARow = 0;
            std::vector<double> latencies;
            for (int k = 0; k < pulses && missedInARow < 3 && Clock::now() - start < limit; ++k) {
                const auto rise = start + k * period;
                std::this_thread::sleep_until(rise);
                got += adapter.takeReceived();
                if (k > 0) {
                    classify();
                }
                got.clear();
                adapter.setCts(true);
                ++f.rises;
                const auto raised = Clock::now();
                got = adapter.waitForReceived(record.size(), 5000);
                latencies.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - raised).count());
                f.riseToRecordMs += latencies.back();
                missedInARow = got.empty() ? missedInARow + 1 : 0;
                std::this_thread::sleep_until(rise + period / 2);
                adapter.setCts(false);
                const auto lowered = Clock::now();
                f.fallsUnread += holdFall() ? 0 : 1;
                const auto read = Clock::now();
                f.fallToReadMs += std::chrono::duration<double, std::milli>(read - lowered).count();
                // Low for a moment after the program read it: the line's CTS watch re-arms in
                // that time (a rise that lands before it has re-armed is the race the watch's
                // bounded wait exists for).
                std::this_thread::sleep_until(read + kSettle);
            }
            // Late or doubled answers to the last rise.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            got += adapter.takeReceived();
            classify();
            f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
            f.riseToRecordMs /= std::max(1, f.rises);
            std::sort(latencies.begin(), latencies.end());
            if (!latencies.empty()) {
                auto at = [&](double q) {
                    return latencies[static_cast<std::size_t>(q * (latencies.size() - 1))];
                };
                f.riseToRecordP50 = at(0.5);
                f.riseToRecordP99 = at(0.99);
                f.riseToRecordMax = latencies.back();
            }
            f.fallToReadMs /= std::max(1, f.rises);
            done = true;
        });
        QEventLoop loop;
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, &loop, [&] {
            if (done) {
                loop.quit();
            }
        });
        check.start(50);
        loop.exec();
        unit.join();
        std::cout << label << " (" << sim::chipName(adapter.chip()) << "): " << f.rises
                  << " rises, " << f.cycles << " cycles, " << f.missed << " missed, " << f.doubled
                  << " doubled, " << f.foreign << " not records, " << f.fallsUnread
                  << " falls unread; " << f.seconds << " s, " << f.rises / f.seconds
                  << " rises/s; rise to record " << f.riseToRecordMs << " ms, fall to read "
                  << f.fallToReadMs << " ms (means); rise to record p50 / "
                  << "p99 / max " << f.riseToRecordP50 << " / " << f.riseToRecordP99 << " / "
                  << f.riseToRecordMax << " ms\n";
        return f;
    }

    static void reportShortfall(const StormFigures& f, int pulses) {
        if (f.rises < pulses && f.missed == 0) {
            std::cout << "storm: stopped at the time limit after " << f.rises << " of " << pulses
                      << " pulses\n";
        }
    }

    void expectEveryRiseAnsweredOnce(const StormFigures& f) {
        EXPECT_GT(f.rises, 0);
        EXPECT_EQ(f.cycles, f.rises);
        EXPECT_EQ(f.missed, 0);
        EXPECT_EQ(f.doubled, 0);
        EXPECT_EQ(f.foreign, 0);
        EXPECT_EQ(adapter.rejectedCount(), 0u);
    }
};

}  // namespace beamlink::hw
