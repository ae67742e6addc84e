// SPDX-License-Identifier: MIT
// "Update COM info" with the link active and CTS on: the detour through "Send data to beam
// unit" re-opens the port while LinkActive still holds, so the CTS report at the end of that
// opening runs a whole transmit cycle before the port closes again.
#include "ComSetupFrm.h"
#include "OnModal.h"
#include "TempDir.h"
#include "WindowFixture.h"

namespace beamlink {
namespace {

using UpdateComInfo = WindowAgainstSimulator;

TEST_F(UpdateComInfo, DetourRunsACycleInsideTheReopeningThenClosesThePort) {
    testing::TempDir dir;
    testing::ScopedChdir cwd(dir.path());
    connectWith(kSendDataAndControl);
    sim.setCts(true);
    ASSERT_EQ(receive(2), std::string(kStart) + kPosition);

    testing::OnModal<TComSetupFrm> dialog([](TComSetupFrm* d) { d->reject(); });
    click(kUpdateComInfo);

    ASSERT_TRUE(dialog.ran());
    EXPECT_EQ(receive(1), kPosition);  // sent during the detour's opening
    EXPECT_TRUE(sim.waitForDisconnect(kWaitMs));
    EXPECT_EQ(group->ItemIndex(), kNoExternalUnit);
    EXPECT_FALSE(engine.comPort().Connected());
    EXPECT_FALSE(engine.state().LinkActive);
    EXPECT_TRUE(engine.state().StopPending);  // armed by the detour, sent at the next link
    EXPECT_FALSE(testing::readText(dir.file("SerialPort.ini")).empty());

    connectWith(kSendData);
    pulseCts();
    EXPECT_EQ(receive(2), std::string(kStop) + kPosition);
}

// Control started; "Send data to beam unit" then "Send data and control beam" with no rise
// between. The control selection disarmed the stop, so the cycle inside the detour's opening
// sends the start and the position only; the detour arms the stop again for the next link.
TEST_F(UpdateComInfo, DetourAfterControlWasSelectedAgainSendsNoStopInsideTheOpening) {
    testing::TempDir dir;
    testing::ScopedChdir cwd(dir.path());
    connectWith(kSendDataAndControl);
    sim.setCts(true);
    ASSERT_EQ(receive(2), std::string(kStart) + kPosition);
    click(kSendData);
    click(kSendDataAndControl);

    testing::OnModal<TComSetupFrm> dialog([](TComSetupFrm* d) { d->reject(); });
    click(kUpdateComInfo);

    ASSERT_TRUE(dialog.ran());
    EXPECT_EQ(receive(2), std::string(kStart) + kPosition);
    EXPECT_TRUE(sim.waitForDisconnect(kWaitMs));
    EXPECT_EQ(receiveNothing(), "");
    EXPECT_EQ(group->ItemIndex(), kNoExternalUnit);
    EXPECT_TRUE(engine.state().StopPending);

    connectWith(kSendData);
    pulseCts();
    EXPECT_EQ(receive(2), std::string(kStop) + kPosition);
}

}  // namespace
}  // namespace beamlink
