// SPDX-License-Identifier: MIT
// CTS storms through the kernel's FTDI driver (the chip answers each read of the level).
#include "CtsStorm.h"

namespace beamlink::hw {
namespace {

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
