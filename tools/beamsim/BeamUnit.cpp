// SPDX-License-Identifier: MIT
#include "BeamUnit.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <iostream>
#include <mutex>

namespace beamlink::sim {

namespace {

// What a long free-running session keeps for takeReceived()/takeRecords().
constexpr std::size_t kMaxKeptBytes = 1 << 20;
// When a limit is passed, the oldest half of the kept bytes or records is dropped.
constexpr std::size_t kMaxKeptRecords = 100000;

// std::to_chars ignores the locale; 43.14 becomes "43.1", and a conversion error gives "0.0".
std::string fixed1(long double value) {
    std::array<char, 64> text{};
    auto [end, ec] = std::to_chars(text.data(), text.data() + text.size(),
                                   static_cast<double>(value), std::chars_format::fixed, 1);
    return ec == std::errc() ? std::string(text.data(), end) : std::string("0.0");
}

}  // namespace

std::string formatReport(long double az, long double el, int ack) {
    // formatReport(43.14, -1.0, 2) gives "A 43.1 -1.0 2\r".
    return "A " + fixed1(az) + " " + fixed1(el) + " " + std::to_string(ack) + "\r";
}

// epoch_ is declared before nextToggle_, so the first toggle falls half a period after the epoch;
// with period 0 the unit is not free-running and the toggle time goes unused.
BeamUnit::BeamUnit(const UnitOptions& options, UnitLine& line)
    : options_(options),
      line_(line),
      nextToggle_(epoch_ + std::chrono::milliseconds(options.ctsPeriodMs / 2)),
      antenna_(options.slewDegPerSec) {}

double BeamUnit::now() const {
    return std::chrono::duration<double>(Clock::now() - epoch_).count();
}

void BeamUnit::log(const std::string& line) const {
    if (options_.log) {
        // One mutex shared by every unit keeps log lines from different units whole.
        static std::mutex logMutex;
        std::lock_guard lock(logMutex);
        std::cout << line << std::endl;
    }
}

void BeamUnit::setCts(bool on) {
    if (on == ctsOn_) {
        return;
    }
    // The report holds the antenna at this moment and goes out before the CTS change.
    if (on && options_.reportBeforeRise && line_.hostPresent()) {
        double t = now();
        std::string report = formatReport(antenna_.az(t), antenna_.el(t), antenna_.ack());
        line_.sendToHost(report);
        // The trailing carriage return is left out of the log line.
        log("report: " + report.substr(0, report.size() - 1));
    }
    // The level is stored before ctsChanged(), since the transport reads cts() to build its
    // notification.
    ctsOn_ = on;
    line_.ctsChanged(on);
}

void BeamUnit::toggleIfDue() {
    if (!freeRunning() || Clock::now() < nextToggle_) {
        return;
    }
    setCts(!ctsOn_);
    // A period of 1000 ms toggles every 500 ms; the step is at least 1 ms.
    nextToggle_ += std::chrono::milliseconds(std::max(1, options_.ctsPeriodMs / 2));
    // After a late call the next toggle is never in the past, so missed toggles are not replayed
    // in a burst.
    nextToggle_ = std::max(nextToggle_, Clock::now());
}

void BeamUnit::fromHost(std::string_view bytes) {
    received_ += bytes;
    if (received_.size() > kMaxKeptBytes) {
        // Only the newest half of the byte limit is kept.
        received_.erase(0, received_.size() - kMaxKeptBytes / 2);
    }
    std::vector<ReceivedRecord> complete;
    // The parser keeps a partial line until its end arrives in a later call.
    parser_.feed(bytes, complete);
    // Every record in one batch is applied at the same time.
    double t = now();
    for (const auto& r : complete) {
        antenna_.apply(r, t);
        records_.push_back(r);
        log("record: " + describe(r));
    }
    if (records_.size() > kMaxKeptRecords) {
        records_.erase(records_.begin(),
                       records_.begin() + static_cast<std::ptrdiff_t>(kMaxKeptRecords / 2));
    }
}

std::string BeamUnit::takeReceived() {
    std::string out;
    // Swapping hands over the kept bytes and leaves the buffer empty.
    out.swap(received_);
    return out;
}

std::vector<ReceivedRecord> BeamUnit::takeRecords() {
    std::vector<ReceivedRecord> out;
    out.swap(records_);
    return out;
}

}  // namespace beamlink::sim
