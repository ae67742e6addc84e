// SPDX-License-Identifier: MIT
#pragma once
// The main window: moon and antenna labels, the five operating modes, and the serial port and
// framing it owns for the whole run.

#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ComDataPacket.h"
#include "ComPort.h"
#include "LinkState.h"
#include "LinkStatus.h"
#include "LocalTime.h"
#include "PointingCorrection.h"
#include "PortRegistry.h"
#include "PositionSource.h"
#include "RepeatLimit.h"
#include "TimeRecord.h"

class QLabel;

namespace Ui {
class TForm1;
}

namespace beamlink {

class ExchangeLog;
class SkyView;
class StationControl;

class TForm1 : public QWidget, private PositionHost {
    Q_OBJECT

public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    LinkState& linkState() { return state_; }
    TComPort& comPort() { return ComPort1; }
    TComDataPacket& dataPacket() { return ComDataPacket1; }

    // The source of the position sent, asked right before each cycle that sends and once a
    // second for the Moon row; none sends the fixed position that activation sets. Replaces,
    // and destroys, the source before; once the window is active the new one counts at once
    // (none: the fixed position again).
    void setPositionSource(std::unique_ptr<PositionSource> source);
    PositionSource* positionSource() const { return source_.get(); }

    // A port given at start (on the command line, the demo's simulator) is always offered in
    // the settings dialog's "Port" list, so the dialog opens with it selected.
    void registerPort(const std::string& portName);
    // Where the "Port" list looks for ports; the system's places unless set.
    void setPortSources(PortSources sources) { portSources_ = std::move(sources); }

    // The corrections applied to every source's position (never to the fixed one) from the next
    // position asked on.
    void setPointing(const PointingCorrection& correction);
    const PointingCorrection& correction() const override { return pointing_; }

    // MoonAz or MoonEl changed: the moon labels and the sky view follow.
    void moonPositionChanged();

    // The station's settings in effect and the Station dialog.
    StationControl& station() { return *station_; }
    // The "Port" lists' items: the ports found and registered, and those given at start.
    std::vector<std::string> portChoices() const;

    // Each record sent and each report received is also logged there; none when null.
    void setExchangeLog(std::shared_ptr<ExchangeLog> log) { exchangeLog_ = std::move(log); }
    // Said on the status line until the operator selects a mode (standard error is the caller's).
    void showWarning(const std::string& text);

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
    // The action of the mode with this radio group index; none for an index outside 0..4.
    void runModeAction(int mode);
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

    // The position sent: the fixed one, then what the source says, if anything.
    void setMoonPosition(long double az, long double el);
    void fixedPosition();
    void askSource();
    void tellSourceOfLink();
    void positionChanged() override;
    bool stopControl() override;
    void resumeControl() override;
    void selectForTracker(int mode);
    std::string sourceLine() const;

    // Declared so that the port goes first and the widgets, clock and framing outlive it.
    std::unique_ptr<Ui::TForm1> ui;
    LinkState state_;
    SystemClock clock_;
    SystemZone zone_;
    TimeRecordEncoder encoder_{clock_, zone_};
    TComDataPacket ComDataPacket1;
    TComPort ComPort1;
    bool activated_ = false;
    std::unique_ptr<PositionSource> source_;
    // Runs while there is a source, so the Moon row follows it (objectName PositionTimer).
    QTimer positionTimer_{this};
    std::optional<bool> toldLinkUp_;
    PointingCorrection pointing_;
    bool azimuthHeld_ = false;
    bool elevationHeld_ = false;
    // A rotator client's stop selected "Send data to beam unit"; until the operator selects.
    bool stoppedByTracker_ = false;
    bool selectingForTracker_ = false;
    std::shared_ptr<ExchangeLog> exchangeLog_;
    std::unique_ptr<StationControl> station_;

    LinkStatus status_;
    StatusClock statusClock_ = [] { return LinkStatus::Clock::now(); };
    // Runs only while something on the status line ages (objectName StatusTimer).
    QTimer statusTimer_{this};
    QLabel* statusLine_ = nullptr;
    SkyView* skyView_ = nullptr;
    PortSources portSources_;
    std::vector<std::string> startPorts_;
    std::string lastStorePath_;
    RepeatLimit eventErrorLines_;
};

}  // namespace beamlink
