// SPDX-License-Identifier: MIT
#pragma once
// One direction of the serial line between an adapter chip and the unit: bytes take their time
// at the line's rate, one after the other, and hardware flow control stops the next byte from
// starting (the one already being sent finishes, as a UART does). Plain logic, the time is
// passed in, so its arithmetic is testable without waiting.

#include <chrono>
#include <string>
#include <string_view>

namespace beamlink::sim {

class SerialWire {
public:
    using Clock = std::chrono::steady_clock;

    // The time one character takes: start bit, data bits, parity bit and stop bits at the rate.
    static Clock::duration characterTime(double baud, int dataBits, bool parity, int stopTenths);

    // Zero: bytes arrive as soon as they are sent (the wire has no time).
    void setCharacterTime(Clock::duration time) { characterTime_ = time; }
    Clock::duration characterTime() const { return characterTime_; }

    void push(std::string_view bytes, Clock::time_point now);
    // The bytes whose last bit has arrived by `now`, in order, taken off the wire.
    std::string take(Clock::time_point now);
    // Bytes sent and not yet taken (still on their way, or waiting for flow control).
    std::size_t queued() const { return arrived_.size() + sending_.size() + waiting_.size(); }
    // When the next byte arrives (in the past when one has); max() when nothing is on its way
    // or flow control holds it.
    Clock::time_point nextArrival() const;

    // Flow control: while held no new byte starts.
    void hold(bool held, Clock::time_point now);
    bool held() const { return held_; }
    void clear();

private:
    // Moves the bytes of sending_ that have arrived by `now` to arrived_.
    void advance(Clock::time_point now);

    std::string arrived_;               // arrived, not yet taken
    std::string sending_;               // on their way, back to back from sendingStart_
    std::string waiting_;               // held by flow control, not started
    Clock::time_point sendingStart_{};  // when sending_[0] started
    Clock::time_point lineFree_{};      // when the last byte that arrived ended
    Clock::duration characterTime_{};
    bool held_ = false;
};

}  // namespace beamlink::sim
