// SPDX-License-Identifier: MIT
#pragma once
// The main window: moon and antenna labels, the five operating modes, and the serial port and
// framing it owns for the whole run.

#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ComDataPacket.h"
#include "ComPort.h"
#include "LinkState.h"
#include "LinkStatus.h"
#include "LocalTime.h"
#include "PortRegistry.h"
#include "TimeRecord.h"

class QLabel;

namespace Ui {
class TForm1;
}

namespace beamlink {

class SkyView;

class TForm1 : public QWidget {
    Q_OBJECT

public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    LinkState& linkState() { return state_; }
    TComPort& comPort() { return ComPort1; }
    TComDataPacket& dataPacket() { return ComDataPacket1; }

    // A source of the position sent, beyond the fixed one that activation sets. Both run on the
    // main thread: `refresh` after activation and right before each transmit cycle that sends,
    // `antennaReported` after each accepted antenna report.
    struct PositionHooks {
        std::function<void()> refresh;
        std::function<void(long double az, long double el)> antennaReported;
    };
    void setPositionHooks(PositionHooks hooks) { positionHooks_ = std::move(hooks); }
    // The position the next cycles send, shown in Label4 and Label1.
    void setMoonPosition(long double az, long double el);

    // A port given at start (on the command line, the demo's simulator) is always offered in
    // the settings dialog's "Port" list, so the dialog opens with it selected.
    void registerPort(const std::string& portName);
    // Where the "Port" list looks for ports; the system's places unless set.
    void setPortSources(PortSources sources) { portSources_ = std::move(sources); }

    // MoonAz or MoonEl changed: the moon labels and the sky view follow.
    void moonPositionChanged();

    // The clock the status line ages reports and errors by.
    using StatusClock = std::function<LinkStatus::Clock::time_point()>;
    void setStatusClock(StatusClock clock);

protected:
    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    void FormActivate();
    void FormClose();
    void RadioGroup1Click();
    void ComPort1CTSChange(bool OnOff);
    void ComDataPacket1Packet(const std::string& Str);

    // The mode actions, by radio group index.
    void noExternalUnit();
    void sendData();
    void sendDataAndControl();
    void updateComInfo();
    void updateTime();
    void openIfClosed();
    void openPort();
    void storeSettings();

    void fitOuterGeometry();
    void addOperatorViews();
    void placeStatusLine();
    void refreshStatus();
    void lineReturned(const std::string& otherDevice);
    void lineEventError(const std::exception& error);

    // Declared so that the port goes first and the widgets, clock and framing outlive it.
    std::unique_ptr<Ui::TForm1> ui;
    LinkState state_;
    SystemClock clock_;
    SystemZone zone_;
    TimeRecordEncoder encoder_{clock_, zone_};
    TComDataPacket ComDataPacket1;
    TComPort ComPort1;
    bool activated_ = false;
    PositionHooks positionHooks_;

    LinkStatus status_;
    StatusClock statusClock_ = [] { return LinkStatus::Clock::now(); };
    // Runs only while something on the status line ages (objectName StatusTimer).
    QTimer statusTimer_{this};
    QLabel* statusLine_ = nullptr;
    SkyView* skyView_ = nullptr;
    PortSources portSources_;
    std::vector<std::string> startPorts_;
    std::string lastStorePath_;
};

}  // namespace beamlink
