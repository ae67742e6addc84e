// SPDX-License-Identifier: MIT
#include "SerialWire.h"

#include <algorithm>

namespace beamlink::sim {

SerialWire::Clock::duration SerialWire::characterTime(double baud, int dataBits, bool parity,
                                                      int stopTenths) {
    // A rate of zero or less gives a zero character time, so bytes arrive at once.
    if (baud <= 0) {
        return {};
    }
    // For 9600 baud, 8 data bits, no parity and one stop bit: 1 + 8 + 0 + 1.0 = 10 bits, about
    // 1.04 ms.
    const double bits = 1 + dataBits + (parity ? 1 : 0) + stopTenths / 10.0;
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(bits / baud));
}

void SerialWire::push(std::string_view bytes, Clock::time_point now) {
    if (bytes.empty()) {
        return;
    }
    // Bytes pushed while held go behind the ones hold() set aside, so their order is kept.
    if (held_) {
        waiting_.append(bytes);
        return;
    }
    // Settling the arrived bytes first brings lineFree_ up to date before an idle line picks its
    // start time.
    advance(now);
    if (sending_.empty()) {
        // An idle line starts the first byte now, never before the last one has ended.
        sendingStart_ = std::max(now, lineFree_);
    }
    sending_.append(bytes);
}

void SerialWire::advance(Clock::time_point now) {
    // Nothing arrives before the first byte's last bit; with a zero character time this passes as
    // soon as now reaches sendingStart_.
    if (sending_.empty() || now < sendingStart_ + characterTime_) {
        return;
    }
    std::size_t n = sending_.size();
    // With a zero character time every byte arrives at once, and there is no division by zero.
    if (characterTime_.count() > 0) {
        n = std::min<std::size_t>(n,
                                  static_cast<std::size_t>((now - sendingStart_) / characterTime_));
    }
    arrived_.append(sending_, 0, n);
    sending_.erase(0, n);
    // Started at t with 1 ms characters, a call at t + 2.5 ms gives n = 2; the third byte then
    // runs from t + 2 ms.
    sendingStart_ += static_cast<long>(n) * characterTime_;
    lineFree_ = sendingStart_;
}

std::string SerialWire::take(Clock::time_point now) {
    advance(now);
    std::string out;
    out.swap(arrived_);
    return out;
}

SerialWire::Clock::time_point SerialWire::nextArrival() const {
    if (!arrived_.empty()) {
        // The epoch is in the past, so a caller waiting until it wakes at once.
        return Clock::time_point{};  // due already
    }
    if (!sending_.empty()) {
        return sendingStart_ + characterTime_;
    }
    return Clock::time_point::max();
}

void SerialWire::hold(bool held, Clock::time_point now) {
    if (held == held_) {
        return;
    }
    advance(now);
    held_ = held;
    if (held) {
        // What has started finishes, as a UART's shift register does; the rest waits. After
        // advance() at most one byte is still on its way.
        const std::size_t started = !sending_.empty() && sendingStart_ < now ? 1 : 0;
        waiting_.insert(0, sending_, started);
        sending_.resize(started);
        return;
    }
    if (waiting_.empty()) {
        return;
    }
    if (sending_.empty()) {
        // When one byte is still in flight, the waiting bytes follow it back to back; when none
        // is, they start no earlier than the last byte's end.
        sendingStart_ = std::max(now, lineFree_);
    }
    sending_ += waiting_;
    waiting_.clear();
}

// Only the bytes are dropped; held_, the character time and lineFree_ stay as they are.
void SerialWire::clear() {
    arrived_.clear();
    sending_.clear();
    waiting_.clear();
}

}  // namespace beamlink::sim
