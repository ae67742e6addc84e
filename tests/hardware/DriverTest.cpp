// SPDX-License-Identifier: MIT
// What the guest runs for the FT232R, run for the other common adapters under their own
// unmodified drivers: PL2303 (pl2303), CH340 (ch341) and CP2102 (cp210x). Each suite is named for
// its driver: the opening's line settings as the chip received them, the whole exchange through
// the real window, an opening with CTS already high, a CTS storm, the idle cost with the port
// open, and the unplug. A CDC-ACM device (cdc_acm), which has no CTS, and the FT232R's cases
// that its own files do not hold, follow.
#include <QTest>
#include <iostream>

#include "ComPort.h"
#include "CpuUse.h"
#include "CtsStorm.h"
#include "EComPort.h"
#include "IdleCost.h"
#include "LinkStatus.h"
#include "PortDefaults.h"
#include "TrivialResponder.h"
#include "TtyDriver.h"

namespace beamlink::hw {
namespace {

class DriverTest : public CtsStorm {
protected:
    explicit DriverTest(sim::ChipKind chip) : CtsStorm(chip) {}

    PortSettings settings() {
        PortSettings s = defaultPortSettings();
        s.Port = usb.tty();
        return s;
    }

    // The stored settings reach the chip, and DTR and RTS stay off from the opening's end to
    // the closing's.
    void opening() {
        TComPort port;
        port.setSettings(settings());
        const std::size_t before = adapter.requests().size();
        port.Open();
        const std::size_t opened = adapter.requests().size();
        std::cout << "requests of one opening (" << usb.driver() << "):\n";
        usb.printRequestsSince(before);
        const sim::SerialLine line = adapter.line();
        // The chip's nearest rate: CH340 makes 48 MHz / (64 * 78) = 9615 for 9600.
        EXPECT_NEAR(line.baud, 9600.0, 9600.0 * 0.002) << "rate " << line.baud;
        EXPECT_EQ(line.dataBits, 8);
        EXPECT_EQ(line.parity, 'N');
        EXPECT_EQ(line.stopTenths, 10);
        EXPECT_FALSE(line.rtsCtsFlow);
        EXPECT_FALSE(line.xonXoffFlow);
        EXPECT_FALSE(line.breakOn);
        EXPECT_FALSE(line.dtr);
        EXPECT_FALSE(line.rts);

        QTest::qWait(500);  // line events run meanwhile
        port.Close();
        std::cout << "requests of the closing:\n";
        const std::vector<sim::ControlRequest> all = adapter.requests();
        usb.printRequestsSince(all.size() > opened ? opened : all.size());
        for (std::size_t i = opened; i < all.size(); ++i) {
            EXPECT_FALSE(adapter.raisesDtrOrRts(all[i])) << adapter.describe(all[i]);
        }
        EXPECT_FALSE(adapter.line().dtr);
        EXPECT_FALSE(adapter.line().rts);
    }

    void exchange() {
        connectWith(kSendDataAndControl);
        EXPECT_EQ(receiveNothing(), "");  // CTS is off: the opening sends nothing

        adapter.setCts(true);
        EXPECT_EQ(receive(2), std::string(kStart) + kPosition);
        EXPECT_EQ(receiveNothing(), "");  // one rise, one cycle

        adapter.sendText("A 43.1 1.0 0\r");
        EXPECT_TRUE(waitForLabel("Label6", QStringLiteral(" 43.1")));
        EXPECT_TRUE(waitForLabel("Label7", QStringLiteral("  1.0")));

        adapter.setCts(false);
        EXPECT_EQ(receiveNothing(), "");
        adapter.setCts(true);
        EXPECT_EQ(receive(1), kPosition);
        EXPECT_EQ(adapter.rejectedCount(), 0u);
    }

    // CTS already high as the port opens: nothing goes out until it falls and rises again.
    void openingWithCtsHigh() {
        adapter.setCts(true);
        connectWith(kSendData);
        EXPECT_EQ(receiveNothing(), "");
        adapter.setCts(false);
        (void)holdFall(true);
        adapter.setCts(true);
        EXPECT_EQ(receive(1), kPosition);
        EXPECT_EQ(receiveNothing(), "");
    }

    // The first rise comes at once: the watch must be watching as the opening ends.
    void riseRightAfterOpening() {
        connectWith(kSendData);
        adapter.setCts(true);
        EXPECT_EQ(receive(1), kPosition);
        EXPECT_EQ(receiveNothing(), "");
    }

    void storm300() {
        connectWith(kSendData);
        // The storm is about edges on a line already watched; the rise right after the opening
        // has a test of its own.
        QTest::qWait(500);
        const StormFigures f = storm(300, std::chrono::milliseconds(50), kSteadyLimit);
        expectEveryRiseAnsweredOnce(f);
        reportShortfall(f, 300);
    }

    // The storm's figures with the least a program can do on the same path, for the bench
    // table: what is left of the program's figures above these is its own share.
    void baselineStorm() {
        TrivialResponder responder(usb.tty(), kPosition,
                                   adapter.ctsPath() == sim::UsbChip::CtsPath::Request);
        ASSERT_TRUE(responder.ok());
        QTest::qWait(500);
        const StormFigures f = storm(300, std::chrono::milliseconds(50), kSteadyLimit, "baseline");
        responder.stopAtNextChange();
        adapter.setCts(true);
        QTest::qWait(100);
        adapter.setCts(false);
        expectEveryRiseAnsweredOnce(f);
    }

    // The open port, line quiet: no busy loop, and the figures for the bench table.
    IdleFigures idle() {
        TComPort port;
        port.setSettings(settings());
        port.Open();
        QTest::qWait(300);
        const IdleFigures f = measureIdle(adapter, std::chrono::seconds(3));
        port.Close();
        std::cout << "idle (" << usb.driver() << "), port open, line quiet: " << f.wakeupsPerSecond
                  << " wake-ups/s, " << f.transfersPerSecond << " USB transfers/s, CPU "
                  << f.cpuSeconds << " s over 3 s\n";
        EXPECT_LT(f.cpuSeconds, testing::kSleepingCoreShare * 3.0);
        if (adapter.ctsPath() == sim::UsbChip::CtsPath::Request) {
            // Read every 20 ms: 50 control requests a second, each a wake-up or two.
            EXPECT_LE(f.transfersPerSecond, 60.0);
            EXPECT_LE(f.wakeupsPerSecond, 150.0);
        } else {
            // Waits (or nothing to watch): at most 3 wake-ups a second.
            EXPECT_LE(f.wakeupsPerSecond, 3.0);
        }
        return f;
    }

    // Pulled out mid-run: no spinning, a failed write, a close, and a new opening once back.
    void unplug() {
        TComPort port;
        port.setSettings(settings());
        int rises = 0;
        port.OnCTSChange = [&](bool on) { rises += on ? 1 : 0; };
        port.OnEventError = [](const std::exception& e) {
            std::cout << "line event error after the unplug: " << e.what() << "\n";
        };
        port.Open();
        // Mid-run: the line has been open for a while.
        QTest::qWait(500);
        adapter.setCts(true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return rises >= 1; }, kWaitMs));
        EXPECT_EQ(rises, 1);
        adapter.setCts(false);
        (void)holdFall(true);

        usb.detach();
        const double cpuBefore = testing::processCpuSeconds();
        QTest::qWait(2000);
        const double cpu = testing::processCpuSeconds() - cpuBefore;
        std::cout << "CPU time over 2 s after the unplug (" << usb.driver() << "): " << cpu
                  << " s\n";
        EXPECT_LT(cpu, testing::kSleepingCoreShare * 2.0);
        std::string failure;
        try {
            port.WriteStr(kPosition);
        } catch (const EComPort& e) {
            failure = e.what();
        }
        EXPECT_EQ(failure, "WriteFile function failed (win error code: 5)");
        EXPECT_NO_THROW(port.Close());

        port.setPort(usb.attach());
        rises = 0;
        ASSERT_NO_THROW(port.Open());
        QTest::qWait(500);
        adapter.takeReceived();
        adapter.setCts(true);
        EXPECT_TRUE(QTest::qWaitFor([&] { return rises == 1; }, kWaitMs));
        port.WriteStr(kPosition);
        EXPECT_EQ(adapter.waitForReceived(16, kWaitMs), kPosition);
        adapter.setCts(false);
        port.Close();
    }
};

#define BEAMLINK_DRIVER_FIXTURE(Suite, Kind) \
    class Suite : public DriverTest {        \
    protected:                               \
        Suite() : DriverTest(Kind) {}        \
    }

// The FT232R's other cases are in the files of their own (Opening, Exchange, CtsStorm, Unplug).
BEAMLINK_DRIVER_FIXTURE(FtdiSio, sim::ChipKind::Ft232r);
TEST_F(FtdiSio, OpeningWithCtsHighSendsNothingUntilItRisesAgain) {
    openingWithCtsHigh();
}
TEST_F(FtdiSio, CtsStormOf300RisesAt20PerSecond) {
    storm300();
}
TEST_F(FtdiSio, IdleCostWithThePortOpen) {
    idle();
}
// Whether an FT232R sends a modem change at once or at its latency timer is not settled: the
// storm holds either way.
TEST_F(FtdiSio, CtsStormWithTheStatusSentOnlyAtTheLatencyTimer) {
    struct Quirk {
        sim::UsbAdapter& adapter;
        ~Quirk() { adapter.setQuirks({}); }
    } restore{adapter};
    sim::ChipQuirks quirks;
    quirks.ftdiStatusAtLatency = true;
    adapter.setQuirks(quirks);
    connectWith(kSendData);
    QTest::qWait(500);
    const StormFigures f = storm(60, std::chrono::milliseconds(80), kSteadyLimit);
    expectEveryRiseAnsweredOnce(f);
}
// Run by scripts/bench-drivers.sh only.
TEST_F(FtdiSio, DISABLED_BaselineStormWithATrivialResponder) {
    baselineStorm();
}

#define BEAMLINK_DRIVER_TESTS(Suite, Kind)                           \
    BEAMLINK_DRIVER_FIXTURE(Suite, Kind);                            \
    TEST_F(Suite, OpeningSetsTheLineAndKeepsDtrAndRtsOff) {          \
        opening();                                                   \
    }                                                                \
    TEST_F(Suite, Exchange) {                                        \
        exchange();                                                  \
    }                                                                \
    TEST_F(Suite, OpeningWithCtsHighSendsNothingUntilItRisesAgain) { \
        openingWithCtsHigh();                                        \
    }                                                                \
    TEST_F(Suite, ARiseRightAfterTheOpeningIsAnswered) {             \
        riseRightAfterOpening();                                     \
    }                                                                \
    TEST_F(Suite, CtsStormOf300RisesAt20PerSecond) {                 \
        storm300();                                                  \
    }                                                                \
    TEST_F(Suite, IdleCostWithThePortOpen) {                         \
        idle();                                                      \
    }                                                                \
    TEST_F(Suite, Unplug) {                                          \
        unplug();                                                    \
    }                                                                \
    TEST_F(Suite, DISABLED_BaselineStormWithATrivialResponder) {     \
        baselineStorm();                                             \
    }

BEAMLINK_DRIVER_TESTS(Pl2303, sim::ChipKind::Pl2303)
BEAMLINK_DRIVER_TESTS(Ch341, sim::ChipKind::Ch340)
BEAMLINK_DRIVER_TESTS(Cp210x, sim::ChipKind::Cp2102)

// A CH340 whose status endpoint never answers: no rise reaches the window, and after 30 s of
// sending (on the window's status clock) the status line names this adapter fault and the way
// out.
TEST_F(Ch341, ASilentAdapterGetsTheQuietCtsHintNamingIt) {
    struct Quirk {
        sim::UsbAdapter& adapter;
        ~Quirk() { adapter.setQuirks({}); }
    } restore{adapter};
    sim::ChipQuirks quirks;
    quirks.silentStatus = true;
    adapter.setQuirks(quirks);
    auto now = std::make_shared<LinkStatus::Clock::time_point>(LinkStatus::Clock::now());
    engine.setStatusClock([now] { return *now; });
    connectWith(kSendData);
    adapter.setCts(true);
    EXPECT_EQ(receiveNothing(), "");
    *now += LinkStatus::kCtsQuietHint + std::chrono::seconds(1);
    const bool shown = QTest::qWaitFor(
        [&] {
            return statusLine().contains(QStringLiteral("No CTS change in 30 s")) &&
                   statusLine().contains(QStringLiteral("Some CH340 adapters never report CTS"));
        },
        kWaitMs);
    EXPECT_TRUE(shown) << statusLine().toStdString();
}

// A CDC-ACM device has no CTS the host can see: the unit cannot pace the exchange through it.
BEAMLINK_DRIVER_FIXTURE(CdcAcm, sim::ChipKind::CdcAcm);
TEST_F(CdcAcm, OpeningSetsTheLineAndKeepsDtrAndRtsOff) {
    opening();
}
TEST_F(CdcAcm, CtsChangesOfTheUnitNeverReachTheProgramSoNoRecordIsSent) {
    connectWith(kSendDataAndControl);
    for (int i = 0; i < 3; ++i) {
        adapter.setCts(true);
        QTest::qWait(100);
        adapter.setCts(false);
        QTest::qWait(100);
    }
    EXPECT_EQ(receiveNothing(), "");
}
TEST_F(CdcAcm, TheOperatorIsToldAtTheOpeningOnStandardErrorAndTheStatusLine) {
    ::testing::internal::CaptureStderr();
    connectWith(kSendData);
    const bool shown = QTest::qWaitFor(
        [&] { return statusLine().contains(QStringLiteral("Port without CTS")); }, kWaitMs);
    // The status line reads the port's condition, set by the opening itself; the notice is
    // posted to the main thread and said right after.
    QTest::qWait(100);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(shown) << statusLine().toStdString();
    EXPECT_EQ(said, "beamlink: " + noCtsNotice(usb.tty(), "cdc_acm") + "\n");
    // The driver claims CTS is always on; the port reads it as off.
    EXPECT_TRUE(statusLine().contains(QStringLiteral("CTS off"))) << statusLine().toStdString();
}
TEST_F(CdcAcm, IdleCostWithThePortOpen) {
    idle();
}

}  // namespace
}  // namespace beamlink::hw
