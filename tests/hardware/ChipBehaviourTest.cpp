// SPDX-License-Identifier: MIT
// The emulated adapters behave as real chips do, seen through the kernel's own drivers: a CTS
// pulse shorter than the chip's reporting period is not seen, and what the unit did while the
// port was closed is not delivered after it opens again. Then the quirks stations meet: a
// CH340 whose status endpoint stays silent, a PL2303 that says nothing of a fall while the port
// was closed, and a genuine CP2102 in event mode with parity checking on.
#include <QTest>
#include <iostream>
#include <thread>

#include "ComDataPacket.h"
#include "ComPort.h"
#include "GuestUsb.h"
#include "PortDefaults.h"

namespace beamlink::hw {
namespace {

using namespace std::chrono_literals;

constexpr const char* kRecord = "67 4320 101 12 \r";

// One port on one chip's tty, counting what the program would see.
class ChipBehaviour : public ::testing::TestWithParam<sim::ChipKind> {
protected:
    explicit ChipBehaviour(sim::ChipKind chip) : usb(UsbPort::of(chip)), adapter(usb.adapter()) {}
    ChipBehaviour() : ChipBehaviour(GetParam()) {}

    void SetUp() override {
        adapter.setQuirks({});
        adapter.setCts(false);
        port.setSettings(settings());
        port.OnCTSChange = [this](bool on) {
            rises += on ? 1 : 0;
            lastLevel = on;
        };
        packet.OnPacket = [this](const std::string& s) { received += s; };
        port.attachPacket(&packet);
    }

    void TearDown() override {
        port.Close();
        adapter.setCts(false);
        adapter.setQuirks({});
    }

    PortSettings settings() {
        PortSettings s = defaultPortSettings();
        s.Port = usb.tty();
        return s;
    }

    // Opens and lets the opening's own reports settle; counts start from there.
    void open() {
        port.Open();
        QTest::qWait(300);
        rises = 0;
        received.clear();
    }

    UsbPort& usb;
    sim::UsbAdapter& adapter;
    TComPort port;
    TComDataPacket packet;
    int rises = 0;
    bool lastLevel = false;
    std::string received;
};

// The chip reports a level when it is polled (every millisecond, every bulk-in packet of the
// FT232R, or cp210x's read every 20 ms): a pulse with no poll inside it never reaches the
// driver; a pulse held past the reporting period does.
TEST_P(ChipBehaviour, APulseBetweenTwoPollsIsNotSeenOneHeldPastThePeriodIs) {
    open();
    for (int i = 0; i < 5; ++i) {
        adapter.pulseCts(200us);
        QTest::qWait(100);
    }
    QTest::qWait(500);
    EXPECT_EQ(rises, 0);
    adapter.setCts(true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return rises == 1; }, kWaitMs));
    adapter.setCts(false);
    QTest::qWait(300);
    EXPECT_EQ(rises, 1);
}

// Bytes and edges from while the port was closed: the chip purges its buffers as the driver
// opens or closes it (FT232R reset, PL2303 pipe resets, CP2102 purged and disabled), and a
// chip tells its level, not the changes that led to it. 6.1's ch341 purges nothing at open,
// so for the CH340 only the edges are checked.
TEST_P(ChipBehaviour, NothingFromWhileThePortWasClosedArrivesAfterItOpensAgain) {
    open();
    port.Close();
    adapter.sendText("A 9.9 9.9 0\r");
    for (int i = 0; i < 3; ++i) {
        adapter.setCts(true);
        std::this_thread::sleep_for(40ms);
        adapter.setCts(false);
        std::this_thread::sleep_for(40ms);
    }
    QTest::qWait(300);
    open();
    QTest::qWait(1000);
    EXPECT_EQ(rises, 0);
    if (adapter.chip() != sim::ChipKind::Ch340) {
        EXPECT_EQ(received, "");
    } else if (!received.empty()) {
        std::cout << "ch341: bytes the CH340 held while the port was closed arrived after it "
                     "opened again: "
                  << received << "\n";
    }
    // The line works as before.
    received.clear();
    adapter.setCts(true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return rises == 1; }, kWaitMs));
    adapter.sendText("A 1.0 2.0 0\r");
    EXPECT_TRUE(QTest::qWaitFor([&] { return received == "A 1.0 2.0 0\r"; }, kWaitMs)) << received;
}

INSTANTIATE_TEST_SUITE_P(Chips, ChipBehaviour,
                         ::testing::Values(sim::ChipKind::Ft232r, sim::ChipKind::Pl2303,
                                           sim::ChipKind::Ch340, sim::ChipKind::Cp2102),
                         [](const auto& p) { return std::string(sim::chipName(p.param)); });

class Ch341Quirk : public ChipBehaviour {
protected:
    Ch341Quirk() : ChipBehaviour(sim::ChipKind::Ch340) {}
};

// A CH340 whose interrupt endpoint never answers: ch341 read the level at the opening and
// never again, so no rise reaches the program (and TIOCMIWAIT never wakes).
TEST_F(Ch341Quirk, ASilentStatusEndpointHidesEveryRise) {
    sim::ChipQuirks quirks;
    quirks.silentStatus = true;
    adapter.setQuirks(quirks);
    open();
    for (int i = 0; i < 3; ++i) {
        adapter.setCts(true);
        QTest::qWait(300);
        adapter.setCts(false);
        QTest::qWait(300);
    }
    EXPECT_EQ(rises, 0);
}

class Pl2303Quirk : public ChipBehaviour {
protected:
    Pl2303Quirk() : ChipBehaviour(sim::ChipKind::Pl2303) {}

    // CTS up while open, down while closed, then up again after two openings: whether the
    // program saw that rise, and the level the second opening reported.
    std::pair<int, bool> riseAfterAFallWhileClosed() {
        open();
        adapter.setCts(true);
        EXPECT_TRUE(QTest::qWaitFor([&] { return rises == 1; }, kWaitMs));
        port.Close();
        adapter.setCts(false);
        QTest::qWait(300);
        port.Open();
        QTest::qWait(300);
        // Closing and opening again keeps the driver's copy.
        port.Close();
        port.Open();
        const bool atOpening = lastLevel;
        QTest::qWait(300);
        rises = 0;
        adapter.setCts(true);
        (void)QTest::qWaitFor([&] { return rises == 1; }, 2000);
        return {rises, atOpening};
    }
};

// 6.1's pl2303 reads no status at open and answers from a copy only a status packet changes:
// when the chip tells nothing of a fall made while the port was closed, the copy still says
// "on", the opening reports CTS on, and the next rise is no change to the driver.
TEST_F(Pl2303Quirk, AFallWhileClosedThatTheChipNeverTellsHidesTheNextRise) {
    const auto [seen, atOpening] = riseAfterAFallWhileClosed();
    EXPECT_EQ(seen, 1);
    EXPECT_FALSE(atOpening);
    // Low, and the driver told so, before the quirk starts.
    adapter.setCts(false);
    QTest::qWait(300);
    port.Close();

    sim::ChipQuirks quirks;
    quirks.quietOpen = true;
    adapter.setQuirks(quirks);
    const auto [missed, staleAtOpening] = riseAfterAFallWhileClosed();
    EXPECT_EQ(missed, 0);
    EXPECT_TRUE(staleAtOpening);
    std::cout << "pl2303, chip quiet at open: the opening reported CTS "
              << (staleAtOpening ? "on" : "off") << " while the unit held it off; the next "
              << "rise was " << (missed == 0 ? "not seen" : "seen") << "\n";
}

class Cp210xQuirk : public ChipBehaviour {
protected:
    Cp210xQuirk() : ChipBehaviour(sim::ChipKind::Cp2102) {}
};

// A genuine CP2102 answers the part-number probe in full, and cp210x turns on its event mode
// (escaped data) while parity checking is on: records and reports are as without it.
TEST_F(Cp210xQuirk, AGenuinePartInEventModeCarriesRecordsAndReportsUnchanged) {
    port.Close();
    usb.detach();
    sim::ChipQuirks quirks;
    quirks.genuineCp2102 = true;
    adapter.setQuirks(quirks);
    PortSettings s = settings();  // attaches again
    s.Parity.Bits = TParityBits::prEven;
    s.Parity.Check = true;
    port.setSettings(s);
    const std::size_t before = adapter.requests().size();
    port.OnCTSChange = [this](bool on) {
        rises += on ? 1 : 0;
        if (on) {
            port.WriteStr(kRecord);
        }
    };
    open();
    bool eventMode = false;
    const std::vector<sim::ControlRequest> all = adapter.requests();
    for (std::size_t i = before; i < all.size(); ++i) {
        eventMode = eventMode || (all[i].request == 0x15 && all[i].value == 0xEC);
    }
    EXPECT_TRUE(eventMode) << "cp210x did not ask for event mode";
    EXPECT_EQ(adapter.line().parity, 'E');
    adapter.takeReceived();
    for (int i = 0; i < 3; ++i) {
        adapter.setCts(true);
        // The event loop runs meanwhile: the rise is handled on this thread.
        std::string got;
        (void)QTest::qWaitFor(
            [&] {
                got += adapter.takeReceived();
                return got.size() >= 16;
            },
            kWaitMs);
        EXPECT_EQ(got, kRecord);
        adapter.sendText("A 43.1 1.0 0\r");
        EXPECT_TRUE(QTest::qWaitFor([&] { return received == "A 43.1 1.0 0\r"; }, kWaitMs))
            << received;
        received.clear();
        adapter.setCts(false);
        QTest::qWait(100);
    }
    EXPECT_EQ(rises, 3);
    EXPECT_EQ(adapter.rejectedCount(), 0u);
    port.Close();
    adapter.setQuirks({});
    usb.detach();  // the next test binds a counterfeit part again
}

}  // namespace
}  // namespace beamlink::hw
