// SPDX-License-Identifier: MIT
#include "Main.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLocale>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <exception>
#include <initializer_list>
#include <iostream>

#include "AntennaReport.h"
#include "AppIcon.h"
#include "ByteText.h"
#include "ComSetupFrm.h"
#include "EComPort.h"
#include "ErrorAdvice.h"
#include "ErrorDisplay.h"
#include "ExchangeLog.h"
#include "FloatText.h"
#include "PortDefaults.h"
#include "PortName.h"
#include "RadioGroup.h"
#include "ScopeExit.h"
#include "SettingsFile.h"
#include "SkyView.h"
#include "StationControl.h"
#include "StoreSettings.h"
#include "TransmitCycle.h"
#include "TtyDriver.h"
#include "ui_Main.h"

namespace beamlink {

namespace {

// Outer geometry, frame included.
constexpr int kLeft = 192;
constexpr int kTop = 127;
constexpr int kOuterWidth = 484;
constexpr int kOuterHeight = 367;

enum Mode { kNoExternalUnit, kSendData, kSendDataAndControl, kUpdateComInfo, kUpdateTime };

// The operator's views sit in free space only: the sky view right of the radio group, the
// status line below the antenna row.
const QRect kSkyViewGeometry(356, 64, 110, 110);
constexpr int kStatusLines = 3;
constexpr int kStatusMargin = 6;
constexpr int kStatusTopMin = 276;
constexpr int kPositionPeriodMs = 1000;

// Read at each use, so the text follows the user's locale. A separator that is not one ASCII
// character cannot pass through the link code's char; '.' is always accepted there.
char userDecimalSeparator() {
    const QString point = QLocale::system().decimalPoint();
    if (point.size() == 1 && point[0].unicode() < 0x80) {
        return static_cast<char>(point[0].unicode());
    }
    return '.';
}

// Labels size themselves to their text.
void showText(QLabel* label, const std::string& text) {
    label->setText(QString::fromStdString(text));
    label->adjustSize();
}

}  // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::TForm1>()) {
    ui->setupUi(this);
    for (QLabel* label :
         {ui->Label2, ui->Label3, ui->Label4, ui->Label1, ui->Label5, ui->Label6, ui->Label7}) {
        label->adjustSize();
    }
    move(kLeft, kTop);
    ui->RadioGroup1->setFocus();
    setWindowIcon(applicationIcon());

    ComPort1.setSettings(defaultPortSettings());
    initFraming(ComDataPacket1);
    ComPort1.attachPacket(&ComDataPacket1);
    ComDataPacket1.OnPacket = [this](const std::string& Str) { ComDataPacket1Packet(Str); };
    ComPort1.OnCTSChange = [this](bool OnOff) { ComPort1CTSChange(OnOff); };
    ComPort1.OnEventError = [this](const std::exception& error) { lineEventError(error); };
    ComPort1.OnNotice = [this](const std::string& text) {
        std::cerr << "beamlink: " << text << std::endl;
        if (isNoCtsNotice(text) && ComPort1.Connected()) {
            status_.portWithoutCts();
            refreshStatus();
        }
    };
    ComPort1.OnLineGone = [this] {
        status_.portLost(ComPort1.WaitsForReturn());
        refreshStatus();
    };
    ComPort1.OnReopenFailed = [this](const std::exception& error) {
        const auto* com = dynamic_cast<const EComPort*>(&error);
        status_.reopenFailed(com != nullptr && !com->Detail().empty()
                                 ? std::string(error.what()) + " (" + com->Detail() + ")"
                                 : std::string(error.what()));
        refreshStatus();
    };
    ComPort1.OnLineReturned = [this](const std::string& otherDevice) { lineReturned(otherDevice); };
    setErrorExplainer([this](const std::exception& error) {
        return errorAdvice(error, ErrorScene{ComPort1.Port(), lastStorePath_});
    });
    // Bound after the layout is built, so its selection of entry 0 runs no action.
    ui->RadioGroup1->OnClick = [this] { RadioGroup1Click(); };
    addOperatorViews();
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
    station_ = std::make_unique<StationControl>(*this);
}

TForm1::~TForm1() {
    // Its log's thread ends before the window goes.
    station_.reset();
    setErrorExplainer({});
    if (source_) {
        source_->setHost(nullptr);
    }
    // Line events write the labels and the link state: stop them before those go.
    try {
        ComPort1.Close();
    } catch (const std::exception& error) {
        std::cerr << "beamlink: closing the port at exit: " << error.what() << '\n';
    }
}

bool TForm1::event(QEvent* e) {
    if (e->type() == QEvent::WindowActivate && !activated_) {
        activated_ = true;
        fitOuterGeometry();
        runWindowHandler([this] { FormActivate(); }, this);
    }
    return QWidget::event(e);
}

void TForm1::closeEvent(QCloseEvent* e) {
    // A port that fails to close keeps the window open, with the error shown.
    if (runWindowHandler([this] { FormClose(); }, this)) {
        e->accept();
    } else {
        e->ignore();
    }
}

// The frame is known only once the window is on screen; the client area takes what is left.
void TForm1::fitOuterGeometry() {
    QWindow* window = windowHandle();
    if (window == nullptr) {
        return;
    }
    const QMargins frame = window->frameMargins();
    const QSize client(kOuterWidth - frame.left() - frame.right(),
                       kOuterHeight - frame.top() - frame.bottom());
    if (size() != client) {
        resize(client);
    }
    if (window->framePosition() != QPoint(kLeft, kTop)) {
        window->setFramePosition(QPoint(kLeft, kTop));
    }
}

void TForm1::FormActivate() {
    state_.StatusFlag8 = true;
    state_.StatusFlag4 = true;
    state_.StatusFlag16 = false;
    state_.StatusFlag2 = false;
    fixedPosition();
    askSource();
}

void TForm1::fixedPosition() {
    setMoonPosition(43.2L, 1.01L);
}

void TForm1::setPositionSource(std::unique_ptr<PositionSource> source) {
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

void TForm1::setPointing(const PointingCorrection& correction) {
    pointing_ = correction;
    if (activated_) {
        askSource();
    }
    refreshStatus();
}

void TForm1::askSource() {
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

void TForm1::positionChanged() {
    askSource();
    refreshStatus();
}

// As the operator would, so the mode action is the one that runs.
bool TForm1::stopControl() {
    if (ui->RadioGroup1->ItemIndex() != kSendDataAndControl) {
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
void TForm1::resumeControl() {
    if (!stoppedByTracker_ || ui->RadioGroup1->ItemIndex() != kSendData) {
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

void TForm1::selectForTracker(int mode) {
    selectingForTracker_ = true;
    posix::ScopeExit done([this] { selectingForTracker_ = false; });
    ui->RadioGroup1->setItemIndex(mode);
}

std::string TForm1::sourceLine() const {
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

void TForm1::tellSourceOfLink() {
    const bool up = status_.portUp();
    if (source_ && toldLinkUp_ != up) {
        toldLinkUp_ = up;
        source_->linkChanged(up);
    }
}

void TForm1::setMoonPosition(long double az, long double el) {
    state_.MoonAz = az;
    state_.MoonEl = el;
    moonPositionChanged();
}

void TForm1::moonPositionChanged() {
    const char separator = userDecimalSeparator();
    // A computed position carries fifteen digits where the records carry hundredths, and would
    // run the two labels into each other: with a source the row shows the hundredths sent.
    auto shown = [this](long double degrees) {
        return source_ ? std::trunc(degrees * 100.0L) / 100.0L + 0.0L : degrees;
    };
    showText(ui->Label4, FloatToStr(shown(state_.MoonAz), separator));
    showText(ui->Label1, FloatToStr(shown(state_.MoonEl), separator));
    skyView_->setMoon(static_cast<double>(state_.MoonAz), static_cast<double>(state_.MoonEl));
}

void TForm1::registerPort(const std::string& portName) {
    startPorts_.push_back(portName);
}

std::vector<std::string> TForm1::portChoices() const {
    return listAllPorts(portSources_, startPorts_, std::cerr);
}

void TForm1::showWarning(const std::string& text) {
    status_.warning(text);
    refreshStatus();
}

void TForm1::setStatusClock(StatusClock clock) {
    statusClock_ = std::move(clock);
    refreshStatus();
}

void TForm1::addOperatorViews() {
    skyView_ = new SkyView(this);
    skyView_->setGeometry(kSkyViewGeometry);
    statusLine_ = new QLabel(this);
    statusLine_->setObjectName(QStringLiteral("StatusLine"));
    statusLine_->setTextFormat(Qt::PlainText);
    statusLine_->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    statusLine_->setFixedHeight(statusLine_->fontMetrics().lineSpacing() * kStatusLines + 2);

    // Every described component stays in view; the status line keeps its lines below them.
    QRect described;
    for (QWidget* w :
         std::initializer_list<QWidget*>{ui->Label2, ui->Label3, ui->Label4, ui->Label1, ui->Label5,
                                         ui->Label6, ui->Label7, ui->RadioGroup1}) {
        described |= w->geometry();
    }
    setMinimumSize(
        described.right() + 1 + kStatusMargin,
        std::max(described.bottom() + 1, kStatusTopMin) + statusLine_->height() + kStatusMargin);

    statusTimer_.setObjectName(QStringLiteral("StatusTimer"));
    statusTimer_.setInterval(1000);
    statusTimer_.setTimerType(Qt::CoarseTimer);
    connect(&statusTimer_, &QTimer::timeout, this, [this] { refreshStatus(); });
    placeStatusLine();
    refreshStatus();
}

// The port may have been set after construction (a start option, the demo).
void TForm1::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    refreshStatus();
}

void TForm1::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    placeStatusLine();
}

// At the bottom of the window, never over the antenna row.
void TForm1::placeStatusLine() {
    const int top = std::max(kStatusTopMin, height() - statusLine_->height() - kStatusMargin);
    statusLine_->setGeometry(kStatusMargin, top, std::max(1, width() - 2 * kStatusMargin),
                             statusLine_->height());
}

void TForm1::refreshStatus() {
    const auto now = statusClock_();
    if (ComPort1.Connected()) {
        status_.portConnected();
    } else {
        status_.portClosed();
    }
    status_.timePending(state_.TimePending);
    tellSourceOfLink();
    status_.setSource(sourceLine());
    const QString text = QString::fromStdString(status_.text(ComPort1.Port(), now));
    if (statusLine_->text() != text) {
        statusLine_->setText(text);
    }
    // Greyed, text unchanged, while the values are not live.
    const bool live = status_.antennaLive(now);
    ui->Label6->setEnabled(live);
    ui->Label7->setEnabled(live);
    skyView_->setAntennaLive(live);
    if (!status_.ageing(now)) {
        statusTimer_.stop();
    } else if (!statusTimer_.isActive()) {
        statusTimer_.start();
    }
}

// Still a line on standard error, as without the status line, but at most one a second, and
// with the unit's bytes escaped: a unit sending noise neither floods the terminal nor writes
// control characters to it.
void TForm1::lineEventError(const std::exception& error) {
    const std::string text = escapedBytes(error.what());
    if (const auto line = eventErrorLines_.line(text, RepeatLimit::Clock::now())) {
        std::cerr << "beamlink: " << *line << std::endl;
    }
    status_.eventError(text, statusClock_());
    refreshStatus();
}

// The selected mode's action runs again, as if the operator had selected it: a unit that lost
// its control record while the line was down gets it again at the next cycle.
void TForm1::lineReturned(const std::string& otherDevice) {
    status_.portReturned(otherDevice);
    posix::ScopeExit refresh([this] { refreshStatus(); });
    const int mode = ui->RadioGroup1->ItemIndex();
    if (mode == kSendData || mode == kSendDataAndControl) {
        runModeAction(mode);
    }
}

void TForm1::FormClose() {
    ComPort1.Close();
}

void TForm1::ComPort1CTSChange(bool OnOff) {
    // Each record carries the position of its own cycle.
    if (OnOff && state_.LinkActive) {
        askSource();
    }
    status_.ctsReported(OnOff);
    posix::ScopeExit refresh([this] { refreshStatus(); });
    runTransmitCycle(
        state_, OnOff,
        [this](const std::string& record) {
            ComPort1.WriteStr(record);
            status_.recordSent();
            if (exchangeLog_) {
                exchangeLog_->recordSent(record);
            }
        },
        [this](LinkState& state, std::uint8_t& code, std::uint16_t& field2, std::uint16_t& field3,
               std::uint8_t& status) {
            encoder_.EncodeTimeFields(state, code, field2, field3, status);
        });
}

void TForm1::ComDataPacket1Packet(const std::string& Str) {
    // Logged before it is read, so a report that cannot be read is in the log too.
    if (exchangeLog_) {
        exchangeLog_->reportReceived(Str);
    }
    const AntennaLabels labels = handleAntennaReport(state_, Str, userDecimalSeparator());
    showText(ui->Label6, labels.azimuth);
    showText(ui->Label7, labels.elevation);
    if (source_) {
        source_->antennaReported(AzEl{state_.AntennaAz, state_.AntennaEl});
    }
    status_.reportAccepted(statusClock_());
    skyView_->setAntenna(static_cast<double>(state_.AntennaAz),
                         static_cast<double>(state_.AntennaEl));
    refreshStatus();
}

void TForm1::RadioGroup1Click() {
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
    runModeAction(ui->RadioGroup1->ItemIndex());
}

void TForm1::runModeAction(int mode) {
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

void TForm1::openIfClosed() {
    if (!ComPort1.Connected()) {
        openPort();
    }
}

// The error still goes to the error display; the status line keeps saying the link is down.
void TForm1::openPort() {
    try {
        ComPort1.Open();
        status_.quietCtsSuspect(quietCtsSuspect(systemTtyDriver(devicePathOf(ComPort1.Port()))));
    } catch (const std::exception& error) {
        if (!ComPort1.Connected()) {
            status_.openFailed(error.what());
        }
        throw;
    }
}

void TForm1::storeSettings() {
    lastStorePath_.clear();
    try {
        lastStorePath_ = settingsFilePath();
        storeSettingsToIni(ComPort1.settings(), kSettingsSection, lastStorePath_);
    } catch (const std::exception&) {
        status_.storeFailed();
        throw;
    }
}

void TForm1::noExternalUnit() {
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

void TForm1::sendData() {
    prepareFraming(ComDataPacket1);
    openIfClosed();
    state_.StopPending = state_.ControlStarted;
    state_.LinkActive = true;
    state_.ControlPending = false;
}

void TForm1::sendDataAndControl() {
    prepareFraming(ComDataPacket1);
    openIfClosed();
    state_.LinkActive = true;
    state_.ControlPending = true;
    // A stop still armed from an earlier selection would follow the start in the same cycle and
    // leave the unit stopped under "control". After the opening: a failed one keeps it armed.
    state_.StopPending = false;
}

void TForm1::updateComInfo() {
    ComPort1.Close();
    ShowSetupDialog(ComPort1, portChoices(), this);
    // Stored whatever the dialog's answer.
    storeSettings();
    ui->RadioGroup1->setItemIndex(kNoExternalUnit);
    state_.LinkActive = false;
    state_.ControlPending = false;
}

void TForm1::updateTime() {
    if (!ComPort1.Connected()) {
        prepareFraming(ComDataPacket1);
        openPort();
    }
    state_.TimePending = true;
    state_.LinkActive = true;
    state_.ControlPending = false;
    ui->RadioGroup1->setItemIndex(kSendData);
}

}  // namespace beamlink
