// SPDX-License-Identifier: MIT
// CTS storms through the kernel's FTDI driver (the chip answers each read of the level), with
// the record's time on the line.
#include "CtsStorm.h"

namespace beamlink::hw {
namespace {

// A 16-byte record takes 16.7 ms on the line at 9600 baud: a rise every 40 ms leaves it its
// time and half the period on top.
TEST_F(CtsStorm, TwelveHundredPulsesAtTwentyFivePerSecond) {
    connectWith(kSendData);
    const StormFigures f = storm(1200, std::chrono::milliseconds(40), kSteadyLimit);
    expectEveryRiseAnsweredOnce(f);
    reportShortfall(f, 1200);
}

TEST_F(CtsStorm, FiveHundredPulsesAsFastAsTheyAreAnswered) {
    connectWith(kSendData);
    const StormFigures f = storm(500, std::chrono::microseconds(0), kFastLimit);
    expectEveryRiseAnsweredOnce(f);
    reportShortfall(f, 500);
}

}  // namespace
}  // namespace beamlink::hw
