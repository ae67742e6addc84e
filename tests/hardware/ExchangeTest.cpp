// SPDX-License-Identifier: MIT
// The exchange through the kernel's FTDI driver: clicks in the real window, records on the
// adapter's bulk-out endpoint, a report from the adapter in the labels.
#include <string>

#include "WindowOnUsb.h"

namespace beamlink::hw {
namespace {

using Exchange = WindowOnUsb;

TEST_F(Exchange, ControlBeamThenOneCtsRiseOneCycleThenTheReportInTheLabels) {
    connectWith(kSendDataAndControl);
    EXPECT_EQ(receiveNothing(), "");  // CTS is off: the opening sends nothing

    adapter.setCts(true);
    EXPECT_EQ(receive(2), std::string(kStart) + kPosition);
    // One rise, one cycle: nothing more while CTS stays on.
    EXPECT_EQ(receiveNothing(), "");

    adapter.sendText("A 43.1 1.0 0\r");
    EXPECT_TRUE(waitForLabel("Label6", QStringLiteral(" 43.1")));
    EXPECT_TRUE(waitForLabel("Label7", QStringLiteral("  1.0")));
    EXPECT_EQ(engine.state().AckValue, 0);

    // The fall sends nothing; the next rise sends the position record only.
    adapter.setCts(false);
    EXPECT_EQ(receiveNothing(), "");
    adapter.setCts(true);
    EXPECT_EQ(receive(1), kPosition);
    EXPECT_EQ(adapter.rejectedCount(), 0u);
}

}  // namespace
}  // namespace beamlink::hw
