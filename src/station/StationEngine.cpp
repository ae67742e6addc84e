// SPDX-License-Identifier: MIT
#include "StationEngine.h"

#include <QLocale>
#include <exception>
#include <iostream>

#include "ByteText.h"
#include "ExchangeLog.h"
#include "PortDefaults.h"
#include "ScopeExit.h"
#include "SettingsFile.h"
#include "StationSetup.h"
#include "StoreSettings.h"
#include "TransmitCycle.h"

namespace beamlink {

namespace {

constexpr int kPositionPeriodMs = 1000;

// Read at each use, so the text follows the user's locale. A separator that is not one ASCII
// character cannot pass through the link code's char; '.' is always accepted there.
// A failed try to open a lost line again is no notice: the status line keeps the latest.
Severity noticeSeverity(NoticeKind kind) {
    switch (kind) {
        case NoticeKind::Lost:
        case NoticeKind::NoCts:
        case NoticeKind::ModemLinesUnreadable:
            return Severity::Warning;
        case NoticeKind::Returned:
        case NoticeKind::CtsWatch:
            return Severity::Info;
    }
    return Severity::Info;
}

char userDecimalSeparator() {
    const QString point = QLocale::system().decimalPoint();
    if (point.size() == 1 && point[0].unicode() < 0x80) {
        return static_cast<char>(point[0].unicode());
    }
    return '.';
}

}  // namespace

StationEngine::StationEngine() {
    ComPort1.setSettings(defaultPortSettings());
    initFraming(ComDataPacket1);
    ComPort1.attachPacket(&ComDataPacket1);
    ComDataPacket1.OnPacket = [this](const std::string& Str) { ComDataPacket1Packet(Str); };
    ComPort1.OnCTSChange = [this](bool OnOff) { ComPort1CTSChange(OnOff); };
    ComPort1.OnEventError = [this](const std::exception& error) { lineEventError(error); };
    ComPort1.OnNotice = [this](const LineNotice& notice) {
        say(noticeSeverity(notice.kind), notice.text);
    };
    ComPort1.OnConditionChanged = [this] { lineChanged(); };
    positionTimer_.setObjectName(QStringLiteral("PositionTimer"));
    positionTimer_.setInterval(kPositionPeriodMs);
    connect(&positionTimer_, &QTimer::timeout, this, [this] {
        // Nothing may leave a timer's slot; shown as errors of line events are.
        try {
            askSource();
        } catch (const std::exception& error) {
            lineEventError(error);
        }
        // The source's own condition ages (a tracker's last command).
        refreshStatus();
    });
    statusTimer_.setObjectName(QStringLiteral("StatusTimer"));
    statusTimer_.setInterval(1000);
    statusTimer_.setTimerType(Qt::CoarseTimer);
    connect(&statusTimer_, &QTimer::timeout, this, [this] { refreshStatus(); });
    retryTimer_.setObjectName(QStringLiteral("RetryTimer"));
    retryTimer_.setSingleShot(true);
    connect(&retryTimer_, &QTimer::timeout, this, [this] { retryOpening(); });
    setup_ = std::make_unique<StationSetup>(*this);
    refreshStatus();
}

StationEngine::~StationEngine() {
    // Its log's thread ends before the engine goes.
    setup_.reset();
    if (source_) {
        source_->setHost(nullptr);
    }
    // Line events write the link state: stop them before it goes.
    try {
        ComPort1.Close();
    } catch (const std::exception& error) {
        say(Severity::Error, std::string("closing the port at exit: ") + error.what());
    }
}

void StationEngine::say(Severity severity, const std::string& text) const {
    if (say_) {
        say_(severity, text);
    } else {
        std::cerr << "beamlink: " << text << std::endl;
    }
}

void StationEngine::FormActivate() {
    activated_ = true;
    state_.StatusFlag8 = true;
    state_.StatusFlag4 = true;
    state_.StatusFlag16 = false;
    state_.StatusFlag2 = false;
    fixedPosition();
    askSource();
}

void StationEngine::fixedPosition() {
    setMoonPosition(43.2L, 1.01L);
}

void StationEngine::setPositionSource(std::unique_ptr<PositionSource> source) {
    if (source_) {
        source_->setHost(nullptr);
    }
    source_ = std::move(source);
    toldLinkUp_.reset();
    if (source_) {
        source_->setHost(this);
        positionTimer_.start();
    } else {
        positionTimer_.stop();
    }
    tellSourceOfLink();
    stoppedByTracker_ = false;
    // Before activation, activation sets the position.
    if (activated_) {
        fixedPosition();
        askSource();
    }
    refreshStatus();
}

void StationEngine::setPointing(const PointingCorrection& correction) {
    pointing_ = correction;
    if (activated_) {
        askSource();
    }
    refreshStatus();
}

void StationEngine::askSource() {
    if (!source_) {
        return;
    }
    const std::optional<AzEl> position = source_->position();
    if (!position) {
        return;
    }
    // A held report goes back as it came on the wire.
    const CorrectedPosition sent = source_->holdsReport() ? CorrectedPosition{*position}
                                                          : correctPosition(pointing_, *position);
    azimuthHeld_ = sent.azimuthHeld;
    elevationHeld_ = sent.elevationHeld;
    setMoonPosition(sent.position.azimuth, sent.position.elevation);
}

void StationEngine::positionChanged() {
    askSource();
    refreshStatus();
}

// As the operator would, so the mode action is the one that runs.
bool StationEngine::stopControl() {
    if (itemIndex_ != kSendDataAndControl) {
        return true;
    }
    try {
        selectForTracker(kSendData);
    } catch (const std::exception& error) {
        lineEventError(error);
        return false;
    }
    stoppedByTracker_ = true;
    refreshStatus();
    return true;
}

// Only control that a tracker's stop ended; the start-control record goes out at the next rise.
void StationEngine::resumeControl() {
    if (!stoppedByTracker_ || itemIndex_ != kSendData) {
        return;
    }
    stoppedByTracker_ = false;
    try {
        selectForTracker(kSendDataAndControl);
    } catch (const std::exception& error) {
        lineEventError(error);
    }
    refreshStatus();
}

void StationEngine::selectForTracker(int mode) {
    selectingForTracker_ = true;
    posix::ScopeExit done([this] { selectingForTracker_ = false; });
    RadioGroup1Click(mode);
}

std::string StationEngine::sourceLine() const {
    if (!source_) {
        return {};
    }
    std::string line = source_->description();
    if (const std::string condition = source_->condition(); !condition.empty()) {
        line += " \u00b7 " + condition;
    }
    if (stoppedByTracker_) {
        line += " \u00b7 stopped by the tracker";
    }
    if (azimuthHeld_ && elevationHeld_) {
        line += " \u00b7 held at the azimuth and elevation limits";
    } else if (azimuthHeld_ || elevationHeld_) {
        line += azimuthHeld_ ? " \u00b7 held at the azimuth limit"
                             : " \u00b7 held at the elevation limit";
    }
    return line;
}

void StationEngine::tellSourceOfLink() {
    const bool up = ComPort1.condition().up();
    if (source_ && toldLinkUp_ != up) {
        toldLinkUp_ = up;
        source_->linkChanged(up);
    }
}

void StationEngine::setMoonPosition(long double az, long double el) {
    state_.MoonAz = az;
    state_.MoonEl = el;
    Q_EMIT moonChanged();
}

void StationEngine::registerPort(const std::string& portName) {
    startPorts_.push_back(portName);
}

std::vector<std::string> StationEngine::portChoices() const {
    return listAllPorts(portSources_, startPorts_, std::cerr);
}

void StationEngine::showWarning(const std::string& text) {
    status_.warning(text);
    refreshStatus();
}

void StationEngine::setStatusClock(StatusClock clock) {
    statusClock_ = std::move(clock);
    refreshStatus();
}

std::string StationEngine::statusText() const {
    return shownStatus_;
}

bool StationEngine::antennaLive() const {
    return shownLive_;
}

void StationEngine::refreshStatus() {
    const auto now = statusClock_();
    status_.line(ComPort1.condition(), now);
    status_.timePending(state_.TimePending);
    tellSourceOfLink();
    status_.setSource(sourceLine());
    std::string text = status_.text(ComPort1.Port(), now);
    const bool live = status_.antennaLive(now);
    if (!status_.ageing(now)) {
        statusTimer_.stop();
    } else if (!statusTimer_.isActive()) {
        statusTimer_.start();
    }
    if (text != shownStatus_ || live != shownLive_) {
        shownStatus_ = std::move(text);
        shownLive_ = live;
        Q_EMIT statusChanged();
    }
}

// Still a line of its own, as without the status line, but at most one a second, and with the
// unit's bytes escaped: a unit sending noise neither floods the terminal nor writes control
// characters to it.
void StationEngine::lineEventError(const std::exception& error) {
    const std::string text = escapedBytes(error.what());
    if (const auto line = eventErrorLines_.line(text, RepeatLimit::Clock::now())) {
        say(Severity::Error, *line);
    }
    status_.eventError(text, statusClock_());
    refreshStatus();
}

// At a return (the line back after it was not) the selected mode's action runs again, as if
// the operator had selected it: a unit that lost its control record while the line was down
// gets it again at the next cycle. Once per return: only the change into Back counts.
void StationEngine::lineChanged() {
    const LineState now = ComPort1.condition().state;
    const bool returned = now == LineState::Back && lineSeen_ != LineState::Back;
    lineSeen_ = now;
    posix::ScopeExit refresh([this] { refreshStatus(); });
    if (returned && (itemIndex_ == kSendData || itemIndex_ == kSendDataAndControl)) {
        runModeAction(itemIndex_);
    }
}

void StationEngine::FormClose() {
    ComPort1.Close();
}

void StationEngine::ComPort1CTSChange(bool OnOff) {
    // Each record carries the position of its own cycle.
    if (OnOff && state_.LinkActive) {
        askSource();
    }
    status_.ctsReported(OnOff);
    ctsOn_ = OnOff;
    posix::ScopeExit refresh([this] { refreshStatus(); });
    runTransmitCycle(
        state_, OnOff,
        [this](const std::string& record) {
            ComPort1.WriteStr(record);
            status_.recordSent();
            ++recordsSent_;
            if (exchangeLog_) {
                exchangeLog_->recordSent(record);
            }
        },
        [this](LinkState& state, std::uint8_t& code, std::uint16_t& field2, std::uint16_t& field3,
               std::uint8_t& status) {
            encoder_.EncodeTimeFields(state, code, field2, field3, status);
        });
}

void StationEngine::ComDataPacket1Packet(const std::string& Str) {
    // Logged before it is read, so a report that cannot be read is in the log too.
    if (exchangeLog_) {
        exchangeLog_->reportReceived(Str);
    }
    antennaLabels_ = handleAntennaReport(state_, Str, userDecimalSeparator());
    if (source_) {
        source_->antennaReported(AzEl{state_.AntennaAz, state_.AntennaEl});
    }
    status_.reportAccepted(statusClock_());
    Q_EMIT antennaReported();
    refreshStatus();
}

void StationEngine::RadioGroup1Click(int index) {
    if (index < kNoExternalUnit || index > kUpdateTime) {
        index = -1;
    }
    if (index == itemIndex_) {
        return;
    }
    itemIndex_ = index;
    Q_EMIT selectionChanged(index);
    // The operator's own selection is never undone by a tracker.
    if (!selectingForTracker_) {
        stoppedByTracker_ = false;
    }
    // Advice about an earlier failure no longer applies once a mode is selected.
    status_.clearAdvice();
    posix::ScopeExit refresh([this] { refreshStatus(); });
    // After the action, so the opening's own CTS report is not taken for a change.
    posix::ScopeExit sending([this] {
        status_.sendingSelected(state_.LinkActive && ComPort1.Connected(), statusClock_());
    });
    retryTimer_.stop();
    retryPause_.reset();
    runSelected(index);
}

// A sending mode whose opening failed tries again later, when the station does so.
void StationEngine::runSelected(int index) {
    try {
        runModeAction(index);
    } catch (const std::exception&) {
        retryLater();
        throw;
    }
}

void StationEngine::retryLater() {
    const bool sending =
        itemIndex_ == kSendData || itemIndex_ == kSendDataAndControl || itemIndex_ == kUpdateTime;
    if (retryOpening_ && sending && !ComPort1.Connected()) {
        retryTimer_.start(retryPause_.next());
    }
}

void StationEngine::retryOpening() {
    if (ComPort1.Connected()) {
        return;
    }
    try {
        runSelected(itemIndex_);
    } catch (const std::exception&) {
        // The first failure was said; the status line keeps the latest reason meanwhile.
        refreshStatus();
        return;
    }
    retryPause_.reset();
    status_.clearAdvice();
    status_.sendingSelected(state_.LinkActive && ComPort1.Connected(), statusClock_());
    say(Severity::Info, ComPort1.Port() + ": open");
    refreshStatus();
}

void StationEngine::reopenPort() {
    if (!ComPort1.Connected()) {
        return;  // a waiting retry takes the new settings at its next try
    }
    posix::ScopeExit refresh([this] { refreshStatus(); });
    ComPort1.Close();
    // The opening reports CTS: with the link inactive that runs no cycle.
    state_.LinkActive = false;
    if (itemIndex_ == kSendData || itemIndex_ == kSendDataAndControl) {
        runSelected(itemIndex_);
    }
}

void StationEngine::runModeAction(int mode) {
    switch (mode) {
        case kNoExternalUnit:
            noExternalUnit();
            break;
        case kSendData:
            sendData();
            break;
        case kSendDataAndControl:
            sendDataAndControl();
            break;
        case kUpdateComInfo:
            updateComInfo();
            break;
        case kUpdateTime:
            updateTime();
            break;
        default:
            break;
    }
}

void StationEngine::openIfClosed() {
    if (!ComPort1.Connected()) {
        openPort();
    }
}

// The error still reaches the caller; the status line keeps saying the link is down.
void StationEngine::openPort() {
    try {
        ComPort1.Open();
    } catch (const std::exception& error) {
        if (!ComPort1.Connected()) {
            status_.openFailed(error.what(), retryOpening_);
        }
        throw;
    }
}

void StationEngine::storeSettings() {
    lastStorePath_.clear();
    try {
        lastStorePath_ = settingsFilePath();
        storeSettingsToIni(ComPort1.settings(), kSettingsSection, lastStorePath_);
    } catch (const std::exception&) {
        status_.storeFailed();
        throw;
    }
}

void StationEngine::noExternalUnit() {
    // Once control has started, the unit must be told to stop at the next active link.
    if (state_.ControlStarted) {
        sendData();
    }
    if (ComPort1.Connected()) {
        ComPort1.Close();
    }
    state_.LinkActive = false;
    state_.ControlPending = false;
}

void StationEngine::sendData() {
    prepareFraming(ComDataPacket1);
    openIfClosed();
    state_.StopPending = state_.ControlStarted;
    state_.LinkActive = true;
    state_.ControlPending = false;
}

void StationEngine::sendDataAndControl() {
    prepareFraming(ComDataPacket1);
    openIfClosed();
    state_.LinkActive = true;
    state_.ControlPending = true;
    // A stop still armed from an earlier selection would follow the start in the same cycle and
    // leave the unit stopped under "control". After the opening: a failed one keeps it armed.
    state_.StopPending = false;
}

void StationEngine::updateComInfo() {
    ComPort1.Close();
    if (setupDialog_) {
        setupDialog_(ComPort1, portChoices());
    }
    // Stored whatever the dialog's answer.
    storeSettings();
    RadioGroup1Click(kNoExternalUnit);
    state_.LinkActive = false;
    state_.ControlPending = false;
}

void StationEngine::updateTime() {
    if (!ComPort1.Connected()) {
        prepareFraming(ComDataPacket1);
        openPort();
    }
    state_.TimePending = true;
    state_.LinkActive = true;
    state_.ControlPending = false;
    RadioGroup1Click(kSendData);
}

}  // namespace beamlink
