// SPDX-License-Identifier: MIT
#pragma once
// The real main window, driven by real clicks, on the port of a simulated beam unit: the RFC 2217
// simulator on loopback (tests/e2e) or an emulated USB adapter under a kernel driver
// (tests/hardware). Both are a UnitHost, so one fixture serves them; a test names the unit and
// its port, and says when the port counts as connected.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <string>
#include <vector>

#include "Main.h"
#include "RadioGroup.h"
#include "StationEngine.h"
#include "UnitHost.h"

namespace beamlink {

class WindowOnUnit : public ::testing::Test {
protected:
    enum Mode { kNoExternalUnit, kSendData, kSendDataAndControl, kUpdateComInfo, kUpdateTime };

    static constexpr const char* kStart = "68 4320 101 68 \r";
    static constexpr const char* kStop = "69 4320 101 69 \r";
    static constexpr const char* kPosition = "67 4320 101 12 \r";

    // waitMs bounds every wait; quietMs is how long "nothing arrives" is watched for.
    WindowOnUnit(sim::UnitHost& unit, int waitMs, int quietMs)
        : unit_(unit), waitMs_(waitMs), quietMs_(quietMs) {}

    // The port the window opens, and whether the unit sees it connected once a mode is chosen.
    virtual std::string portName() = 0;
    virtual bool unitConnected() { return engine.comPort().Connected(); }

    void SetUp() override {
        // An unexpected error display is answered and recorded instead of hanging the test.
        errorDisplays.setInterval(20);
        QObject::connect(&errorDisplays, &QTimer::timeout, &errorDisplays, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                shownErrors.push_back(box->text().toStdString());
                box->accept();
            }
        });
        errorDisplays.start();
        engine.comPort().setPort(portName());
        form.show();
        form.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
        group = form.findChild<TRadioGroup*>(QStringLiteral("RadioGroup1"));
        ASSERT_NE(group, nullptr);
    }

    void TearDown() override {
        for (const auto& text : shownErrors) {
            ADD_FAILURE() << "error display: " << text;
        }
    }

    void click(Mode mode) {
        QRadioButton* b = group->button(mode);
        ASSERT_NE(b, nullptr);
        QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(8, b->height() / 2));
    }

    void connectWith(Mode mode) {
        click(mode);
        ASSERT_TRUE(unitConnected());
    }

    // Waits for `records` whole records (each ends with a carriage return). CTS changes reach
    // the window through its event loop, so the wait spins it.
    std::string receive(std::size_t records) {
        std::string got;
        (void)QTest::qWaitFor(
            [&] {
                got += unit_.takeReceived();
                return static_cast<std::size_t>(std::count(got.begin(), got.end(), '\r')) >=
                       records;
            },
            waitMs_);
        return got;
    }

    // Nothing arrives within a while (for the cases where sending would be the fault).
    std::string receiveNothing() {
        QTest::qWait(quietMs_);
        return unit_.takeReceived();
    }

    QString label(const char* name) {
        auto* l = form.findChild<QLabel*>(QString::fromLatin1(name));
        return l ? l->text() : QStringLiteral("<missing>");
    }

    // The status line's whole text (its tooltip when it had to be broken or cut to fit).
    QString statusLine() {
        auto* l = form.findChild<QLabel*>(QStringLiteral("StatusLine"));
        return l ? (l->toolTip().isEmpty() ? l->text() : l->toolTip())
                 : QStringLiteral("<missing>");
    }

    bool waitForLabel(const char* name, const QString& text) {
        return QTest::qWaitFor([&] { return label(name) == text; }, waitMs_);
    }

    sim::UnitHost& unit_;
    const int waitMs_;
    const int quietMs_;
    QTimer errorDisplays;
    std::vector<std::string> shownErrors;
    StationEngine engine;
    TForm1 form{engine};
    TRadioGroup* group = nullptr;
};

}  // namespace beamlink
