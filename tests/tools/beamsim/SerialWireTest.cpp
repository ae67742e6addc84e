// SPDX-License-Identifier: MIT
// One direction of the emulated serial line: bytes take their character time one after the
// other, and flow control lets the byte being sent finish but starts no other.
#include "SerialWire.h"

#include <gtest/gtest.h>

namespace beamlink::sim {
namespace {

using namespace std::chrono_literals;
using Clock = SerialWire::Clock;

TEST(SerialWire, CharacterTimeCountsStartDataParityAndStopBits) {
    EXPECT_EQ(
        SerialWire::characterTime(9600, 8, false, 10),
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(10.0 / 9600)));
    EXPECT_EQ(
        SerialWire::characterTime(1200, 7, true, 20),
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(11.0 / 1200)));
    EXPECT_EQ(SerialWire::characterTime(0, 8, false, 10), Clock::duration::zero());
}

// A 16-byte record at 9600 baud, 8N1: 16.7 ms, each byte arriving whole.
TEST(SerialWire, ARecordTakesItsTimeAndArrivesByteByByte) {
    SerialWire wire;
    const Clock::duration c = SerialWire::characterTime(9600, 8, false, 10);
    wire.setCharacterTime(c);
    const Clock::time_point t0{1s};
    wire.push("67 4320 101 12 \r", t0);
    EXPECT_EQ(wire.take(t0 + c - 1ns), "");
    EXPECT_EQ(wire.nextArrival(), t0 + c);
    EXPECT_EQ(wire.take(t0 + 3 * c), "67 ");
    // Bytes sent meanwhile queue behind the rest.
    wire.push("X", t0 + 4 * c);
    EXPECT_EQ(wire.take(t0 + 16 * c - 1ns), "4320 101 12 ");
    EXPECT_EQ(wire.take(t0 + 16 * c), "\r");
    EXPECT_EQ(wire.queued(), 1u);
    EXPECT_EQ(wire.take(t0 + 17 * c), "X");
    EXPECT_GE(16 * c, 16.6ms);
    // An idle line starts the next byte when it is sent.
    wire.push("Y", t0 + 100 * c);
    EXPECT_EQ(wire.nextArrival(), t0 + 101 * c);
}

TEST(SerialWire, FlowControlFinishesTheByteOnTheLineAndHoldsTheRest) {
    SerialWire wire;
    const Clock::duration c = 1ms;
    wire.setCharacterTime(c);
    const Clock::time_point t0{1s};
    wire.push("abcd", t0);
    wire.hold(true, t0 + 1500us);  // "b" is on the line
    EXPECT_EQ(wire.take(t0 + 10ms), "ab");
    EXPECT_EQ(wire.nextArrival(), Clock::time_point::max());
    EXPECT_EQ(wire.queued(), 2u);
    wire.push("e", t0 + 11ms);  // held too
    wire.hold(false, t0 + 20ms);
    EXPECT_EQ(wire.take(t0 + 21ms), "c");
    EXPECT_EQ(wire.take(t0 + 23ms), "de");
    // Held before anything was sent: nothing starts.
    wire.hold(true, t0 + 30ms);
    wire.push("f", t0 + 30ms);
    EXPECT_EQ(wire.take(t0 + 40ms), "");
    wire.hold(false, t0 + 40ms);
    EXPECT_EQ(wire.take(t0 + 41ms), "f");
}

TEST(SerialWire, WithoutTimeBytesArriveAsSentAndClearEmptiesTheWire) {
    SerialWire wire;
    const Clock::time_point t0{1s};
    wire.push("abc", t0);
    EXPECT_EQ(wire.nextArrival(), t0);
    EXPECT_EQ(wire.take(t0), "abc");
    wire.setCharacterTime(1ms);
    wire.push("def", t0);
    wire.clear();
    EXPECT_EQ(wire.queued(), 0u);
    EXPECT_EQ(wire.take(t0 + 1s), "");
}

}  // namespace
}  // namespace beamlink::sim
