// SPDX-License-Identifier: MIT
#pragma once
// The station without its window: the serial port and its framing, the radio group's selection
// with its five mode actions and the transmit cycle, the source of the position sent, the
// exchange log and the status line's model. The window and the service are views of one engine:
// they forward the operator's selection and show what the engine publishes. Qt Core only; runs
// on the thread of the event loop.

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AntennaReport.h"
#include "Backoff.h"
#include "ComDataPacket.h"
#include "ComPort.h"
#include "LinkState.h"
#include "LinkStatus.h"
#include "LocalTime.h"
#include "PointingCorrection.h"
#include "PortRegistry.h"
#include "PositionSource.h"
#include "RepeatLimit.h"
#include "StationMode.h"
#include "TimeRecord.h"

namespace beamlink {

class ExchangeLog;
class StationSetup;

class StationEngine : public QObject, private PositionHost {
    Q_OBJECT

public:
    StationEngine();
    ~StationEngine() override;

    // The radio group: the selected entry (the first at start), and a selection of `index`
    // by the operator. Selecting the entry already selected does nothing. Otherwise the
    // selection moves and the entry's mode action runs; its error propagates, the selection
    // stays moved. An action may itself move the selection ("Update time" ends on "Send data
    // to beam unit"); selectionChanged() says each move.
    int ItemIndex() const { return itemIndex_; }
    void RadioGroup1Click(int index);

    // The fixed position is set and the source asked; once, when the station first becomes
    // active (the window's first activation, the service's start).
    void FormActivate();
    bool activated() const { return activated_; }
    // Closes the port; an error propagates and the port stays as it was.
    void FormClose();

    // For a station nobody clicks at: a sending mode whose opening fails (the adapter not
    // plugged in yet, the server not up) tries the opening again by itself, with the pauses of
    // a lost line's return, until it opens or another entry is selected. Off in the window,
    // which shows the error and leaves the next try to the operator.
    void setRetryOpening(bool retry) { retryOpening_ = retry; }
    // The port's name or settings changed (the service's reload): an open port is opened again
    // as a lost line's return is, with no cycle inside the opening, then the selected mode's
    // action runs again. An error propagates, and with retries on the opening is tried again.
    void reopenPort();

    // Mode 3's settings dialog, which only a window has: shown with the port closed, and the
    // "Port" list's items. Without one, "Update COM info" stores the settings as they are.
    using SetupDialog = std::function<void(TComPort& port, const std::vector<std::string>& ports)>;
    void setSetupDialog(SetupDialog dialog) { setupDialog_ = std::move(dialog); }

    const LinkState& state() const { return state_; }
    LinkState& state() { return state_; }
    TComPort& comPort() { return ComPort1; }
    const TComPort& comPort() const { return ComPort1; }
    TComDataPacket& dataPacket() { return ComDataPacket1; }
    // The labels of the last accepted antenna report; empty before the first.
    const AntennaLabels& antennaLabels() const { return antennaLabels_; }
    // Where the last "Update COM info" stored the port settings (for the error's advice).
    const std::string& lastStorePath() const { return lastStorePath_; }

    // The source of the position sent, asked right before each cycle that sends and once a
    // second; none sends the fixed position that activation sets. Replaces, and destroys, the
    // source before; once active the new one counts at once (none: the fixed position again).
    void setPositionSource(std::unique_ptr<PositionSource> source);
    PositionSource* positionSource() const { return source_.get(); }
    // The corrections applied to every source's position (never to the fixed one) from the next
    // position asked on.
    void setPointing(const PointingCorrection& correction);
    const PointingCorrection& correction() const override { return pointing_; }

    // A port given at start (on the command line, the demo's simulator) is always offered in
    // the settings dialog's "Port" list, so the dialog opens with it selected.
    void registerPort(const std::string& portName);
    void setPortSources(PortSources sources) { portSources_ = std::move(sources); }
    // The "Port" list's items: the ports found and registered, and those given at start.
    std::vector<std::string> portChoices() const;

    // Each record sent and each report received is also logged there; none when null.
    void setExchangeLog(std::shared_ptr<ExchangeLog> log) { exchangeLog_ = std::move(log); }

    // Where the engine's lines go (standard error unless set): notices of the port, errors
    // raised by line events, warnings.
    using Say = std::function<void(Severity severity, const std::string& text)>;
    void setSay(Say say) { say_ = std::move(say); }
    void say(Severity severity, const std::string& text) const;
    // Said on the status line until the operator selects a mode.
    void showWarning(const std::string& text);

    // The status line: its text, whether the antenna's report is live, and the clock that ages
    // reports and errors.
    std::string statusText() const;
    bool antennaLive() const;
    using StatusClock = std::function<LinkStatus::Clock::time_point()>;
    void setStatusClock(StatusClock clock);
    // Whether the position sent comes from a source (the Moon row then shows hundredths).
    bool hasSource() const { return source_ != nullptr; }
    // The status line's line about the source; empty without one.
    std::string sourceText() const { return sourceLine(); }
    // For views beyond the status line (the web port): records sent since the start, and the
    // CTS level last reported.
    std::uint64_t recordsSent() const { return recordsSent_; }
    bool ctsOn() const { return ctsOn_; }

    // The station's settings in effect (port, source, log), applied from options and the file.
    StationSetup& setup() { return *setup_; }

Q_SIGNALS:
    // The selected entry moved: by the operator, by an action, or for a tracker.
    void selectionChanged(int index);
    // MoonAz or MoonEl changed.
    void moonChanged();
    // An antenna report was accepted: AntennaAz, AntennaEl and antennaLabels() are new.
    void antennaReported();
    // statusText() or antennaLive() may have changed.
    void statusChanged();

private:
    void ComPort1CTSChange(bool OnOff);
    void ComDataPacket1Packet(const std::string& Str);
    void select(int index);
    // The action of the mode with this radio group index; none for an index outside 0..4.
    void runModeAction(int mode);
    void noExternalUnit();
    void sendData();
    void sendDataAndControl();
    void updateComInfo();
    void updateTime();
    void openIfClosed();
    void openPort();
    void storeSettings();

    void runSelected(int index);
    void retryLater();
    void retryOpening();
    void refreshStatus();
    void lineChanged();
    void lineEventError(const std::exception& error);

    void setMoonPosition(long double az, long double el);
    void fixedPosition();
    void askSource();
    void tellSourceOfLink();
    void positionChanged() override;
    bool stopControl() override;
    void resumeControl() override;
    void selectForTracker(int mode);
    std::string sourceLine() const;

    // Declared so that the port goes first and the clock, framing and state outlive it.
    LinkState state_;
    SystemClock clock_;
    SystemZone zone_;
    TimeRecordEncoder encoder_{clock_, zone_};
    TComDataPacket ComDataPacket1;
    TComPort ComPort1;
    int itemIndex_ = kNoExternalUnit;
    bool activated_ = false;
    bool retryOpening_ = false;
    Backoff retryPause_;
    // Runs while a failed opening waits for its next try (objectName RetryTimer).
    QTimer retryTimer_{this};
    SetupDialog setupDialog_;
    Say say_;
    AntennaLabels antennaLabels_;
    std::unique_ptr<PositionSource> source_;
    // Runs while there is a source, so the Moon row follows it (objectName PositionTimer).
    QTimer positionTimer_{this};
    std::optional<bool> toldLinkUp_;
    // The line's state when the engine last looked, so a return is acted on once.
    LineState lineSeen_ = LineState::Closed;
    PointingCorrection pointing_;
    bool azimuthHeld_ = false;
    bool elevationHeld_ = false;
    // A rotator client's stop selected "Send data to beam unit"; until the operator selects.
    bool stoppedByTracker_ = false;
    bool selectingForTracker_ = false;
    std::shared_ptr<ExchangeLog> exchangeLog_;
    std::uint64_t recordsSent_ = 0;
    bool ctsOn_ = false;

    LinkStatus status_;
    StatusClock statusClock_ = [] { return LinkStatus::Clock::now(); };
    std::string shownStatus_;
    bool shownLive_ = false;
    // Runs only while something on the status line ages (objectName StatusTimer).
    QTimer statusTimer_{this};
    PortSources portSources_;
    std::vector<std::string> startPorts_;
    std::string lastStorePath_;
    RepeatLimit eventErrorLines_;
    std::unique_ptr<StationSetup> setup_;
};

}  // namespace beamlink
