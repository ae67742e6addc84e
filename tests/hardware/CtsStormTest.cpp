// SPDX-License-Identifier: MIT
// CTS storms through the kernel's FTDI driver, into the real window: every rise must be answered
// by exactly one cycle. The window reads the CTS level when it handles a change, so a level that
// changes again before it is read is not a fault of the line: a rise gone before it is read goes
// unanswered, and a fall read after the next rise answers that rise twice. The unit therefore
// holds CTS up until its answer has come (and for half the period), and down until the program
// has read the low level from the chip; rises come no faster than the period, and no faster
// than that handshake.
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>

#include "WindowOnUsb.h"

namespace beamlink::hw {
namespace {

using Clock = std::chrono::steady_clock;

// What a storm may take of the whole run's few minutes; an emulated CPU on a busy machine can
// make fewer pulses than asked for in that time, which the figures then show.
constexpr std::chrono::seconds kSteadyLimit{60};
constexpr std::chrono::seconds kFastLimit{30};
constexpr std::chrono::microseconds kSettle{2000};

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
    double riseToRecordMs = 0;  // mean time from a rise to its record at the chip
    double fallToReadMs = 0;    // mean time from a fall to the program reading it
};

class CtsStorm : public WindowOnUsb {
protected:
    // Runs `pulses` rises, at most one per `period` (zero: as fast as the answers come), on a
    // thread of its own while this thread runs the window's event loop as the program does.
    // Stops early after a few unanswered rises in a row, or when `limit` has passed.
    StormFigures storm(int pulses, std::chrono::microseconds period, std::chrono::seconds limit) {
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
                f.riseToRecordMs +=
                    std::chrono::duration<double, std::milli>(Clock::now() - raised).count();
                missedInARow = got.empty() ? missedInARow + 1 : 0;
                std::this_thread::sleep_until(rise + period / 2);
                adapter.setCts(false);
                const auto lowered = Clock::now();
                f.fallsUnread += adapter.waitForCtsRead(1000) ? 0 : 1;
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
        std::cout << "storm: " << f.rises << " rises, " << f.cycles << " cycles, " << f.missed
                  << " missed, " << f.doubled << " doubled, " << f.foreign << " not records, "
                  << f.fallsUnread << " falls unread; " << f.seconds << " s, "
                  << f.rises / f.seconds << " rises/s; rise to record " << f.riseToRecordMs
                  << " ms, fall to read " << f.fallToReadMs << " ms (means)\n";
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

TEST_F(CtsStorm, FiveThousandPulsesAtAHundredPerSecond) {
    connectWith(kSendData);
    const StormFigures f = storm(5000, std::chrono::milliseconds(10), kSteadyLimit);
    expectEveryRiseAnsweredOnce(f);
    reportShortfall(f, 5000);
}

TEST_F(CtsStorm, AThousandPulsesAsFastAsTheyAreAnswered) {
    connectWith(kSendData);
    const StormFigures f = storm(1000, std::chrono::microseconds(0), kFastLimit);
    expectEveryRiseAnsweredOnce(f);
    reportShortfall(f, 1000);
}

}  // namespace
}  // namespace beamlink::hw
