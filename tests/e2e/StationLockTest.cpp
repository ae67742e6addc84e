// SPDX-License-Identifier: MIT
// Saving the Station dialog while another program holds beamlink.conf's lock: the wait runs off
// the window's thread, so every CTS rise meanwhile is answered, and the save goes through once
// the lock is free.
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <atomic>
#include <chrono>
#include <thread>

#include "LockHolder.h"
#include "OnModal.h"
#include "StationControl.h"
#include "StationDialog.h"
#include "TempDir.h"
#include "WindowFixture.h"

namespace beamlink {
namespace {

using namespace std::chrono_literals;

class StationLock : public WindowAgainstSimulator {
protected:
    testing::TempDir home;
    std::string confPath = home.file("beamlink.conf");
};

void clickOn(QWidget* parent, const char* name) {
    auto* b = parent->findChild<QAbstractButton*>(QString::fromLatin1(name));
    ASSERT_NE(b, nullptr) << name;
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(6, b->height() / 2));
}

TEST_F(StationLock, WaitingForTheFilesLockMissesNoRise) {
    testing::writeText(confPath, "# station\n");
    form.station().setConfigPath(confPath);
    connectWith(kSendData);
    sim.setCts(true);
    ASSERT_EQ(receive(1), kPosition);

    QProcess holder;  // the real flock(1), for 5 s
    holder.start(QStringLiteral("flock"),
                 {QString::fromStdString(confPath), QStringLiteral("sleep"), QStringLiteral("5")});
    ASSERT_TRUE(holder.waitForStarted());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !lockHolders(confPath).empty(); }, kWaitMs));
    (void)sim.takeRecords();

    // Rises every 100 ms from a thread of the test's own: a frozen window cannot hold them back,
    // it can only miss them.
    std::atomic<bool> stop{false};
    std::atomic<int> rises{0};
    std::thread unit([&] {
        while (!stop) {
            sim.setCts(false);
            std::this_thread::sleep_for(50ms);
            sim.setCts(true);
            ++rises;
            std::this_thread::sleep_for(50ms);
        }
    });
    const auto start = std::chrono::steady_clock::now();
    bool closed = false;
    testing::OnModal<StationDialog> dialog([&](StationDialog* d) {
        clickOn(d, "SourceStation");
        auto* locator = d->findChild<QLineEdit*>(QStringLiteral("LocatorEdit"));
        locator->setText(QStringLiteral("JO22"));
        clickOn(d, "OkButton");
        closed = QTest::qWaitFor([&] { return !d->isVisible(); }, 30000);
        if (!closed) {
            d->reject();
        }
    });
    clickOn(&form, "StationButton");
    const auto waited = std::chrono::steady_clock::now() - start;
    stop = true;
    unit.join();
    QTest::qWait(500);  // the last rise's record
    const auto records = static_cast<int>(sim.takeRecords().size());
    holder.waitForFinished();

    EXPECT_TRUE(dialog.ran());
    EXPECT_TRUE(closed);
    EXPECT_GE(waited, 3s);  // the save did wait for the holder
    EXPECT_GE(rises.load(), 30);
    // Every rise answered: a window frozen for the wait misses about 50. A rise or two of
    // slack for a machine loaded with sanitizer runs.
    EXPECT_GE(records + 2, rises.load()) << records << " records for " << rises << " rises";
    EXPECT_LE(records, rises.load());
    EXPECT_EQ(testing::readText(confPath), "# station\nlocator=JO22\ntarget=moon\n");
}

}  // namespace
}  // namespace beamlink
