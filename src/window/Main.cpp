// SPDX-License-Identifier: MIT
#include "Main.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLocale>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "AppIcon.h"
#include "ComSetupFrm.h"
#include "ErrorAdvice.h"
#include "ErrorDisplay.h"
#include "FloatText.h"
#include "RadioGroup.h"
#include "SkyView.h"
#include "StationControl.h"
#include "StationEngine.h"
#include "ui_Main.h"

namespace beamlink {

namespace {

// Outer geometry, frame included.
constexpr int kLeft = 192;
constexpr int kTop = 127;
constexpr int kOuterWidth = 484;
constexpr int kOuterHeight = 367;

// The operator's views sit in free space only: the sky view right of the radio group, the
// status line below the antenna row.
const QRect kSkyViewGeometry(356, 64, 110, 110);
constexpr int kStatusLines = 3;
constexpr int kStatusMargin = 6;
constexpr int kStatusTopMin = 276;
const QString kStatusSeparator = QString::fromUtf8(LinkStatus::kSeparator);

// As the engine reads it for the reports: the labels follow the user's locale.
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

TForm1::TForm1(StationEngine& engine, QWidget* parent)
    : QWidget(parent), engine_(engine), ui(std::make_unique<Ui::TForm1>()) {
    ui->setupUi(this);
    for (QLabel* label :
         {ui->Label2, ui->Label3, ui->Label4, ui->Label1, ui->Label5, ui->Label6, ui->Label7}) {
        label->adjustSize();
    }
    move(kLeft, kTop);
    ui->RadioGroup1->setFocus();
    setWindowIcon(applicationIcon());

    engine_.setSetupDialog([this](TComPort& port, const std::vector<std::string>& ports) {
        ShowSetupDialog(port, ports, this);
    });
    setErrorExplainer([this](const std::exception& error) {
        return errorAdvice(error, ErrorScene{engine_.comPort().Port(), engine_.lastStorePath()});
    });
    ui->RadioGroup1->showItemIndex(engine_.ItemIndex());
    // Bound after the layout is built, so its selection of entry 0 runs no action.
    ui->RadioGroup1->OnClick = [this] { RadioGroup1Click(); };
    connect(&engine_, &StationEngine::selectionChanged, this,
            [this](int index) { ui->RadioGroup1->showItemIndex(index); });
    connect(&engine_, &StationEngine::moonChanged, this, [this] { showMoon(); });
    connect(&engine_, &StationEngine::antennaReported, this, [this] { showAntenna(); });
    connect(&engine_, &StationEngine::statusChanged, this, [this] { showStatus(); });
    addOperatorViews();
    station_ = std::make_unique<StationControl>(*this, engine_);
}

TForm1::~TForm1() {
    station_.reset();
    setErrorExplainer({});
    engine_.setSetupDialog({});
    // The engine may outlive its view: it no longer draws here.
    disconnect(&engine_, nullptr, this, nullptr);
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
    engine_.FormActivate();
}

void TForm1::FormClose() {
    engine_.FormClose();
}

void TForm1::RadioGroup1Click() {
    engine_.RadioGroup1Click(ui->RadioGroup1->ItemIndex());
}

void TForm1::showMoon() {
    const char separator = userDecimalSeparator();
    const LinkState& state = engine_.state();
    // A computed position carries fifteen digits where the records carry hundredths, and would
    // run the two labels into each other: with a source the row shows the hundredths sent.
    auto shown = [this](long double degrees) {
        return engine_.hasSource() ? std::trunc(degrees * 100.0L) / 100.0L + 0.0L : degrees;
    };
    showText(ui->Label4, FloatToStr(shown(state.MoonAz), separator));
    showText(ui->Label1, FloatToStr(shown(state.MoonEl), separator));
    skyView_->setMoon(static_cast<double>(state.MoonAz), static_cast<double>(state.MoonEl));
}

void TForm1::showAntenna() {
    showText(ui->Label6, engine_.antennaLabels().azimuth);
    showText(ui->Label7, engine_.antennaLabels().elevation);
    skyView_->setAntenna(static_cast<double>(engine_.state().AntennaAz),
                         static_cast<double>(engine_.state().AntennaEl));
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
    placeStatusLine();
    showStatus();
}

// The port may have been set after construction (a start option, the demo).
void TForm1::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    showStatus();
}

void TForm1::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    placeStatusLine();
    showStatus();
}

// At the bottom of the window, never over the antenna row.
void TForm1::placeStatusLine() {
    const int top = std::max(kStatusTopMin, height() - statusLine_->height() - kStatusMargin);
    statusLine_->setGeometry(kStatusMargin, top, std::max(1, width() - 2 * kStatusMargin),
                             statusLine_->height());
}

// Each line fits the window's width: one too long breaks between its parts while the status
// line has room, and is otherwise cut with an ellipsis. Whenever the text shown is not the
// whole text, the whole text is the tooltip, so nothing stops mid-word out of sight.
void TForm1::showStatus() {
    const QString full = QString::fromStdString(engine_.statusText());
    const QFontMetrics metrics = statusLine_->fontMetrics();
    const int width = statusLine_->contentsRect().width();
    auto fits = [&](const QString& line) { return metrics.horizontalAdvance(line) <= width; };
    const QStringList lines = full.split(QLatin1Char('\n'));
    QStringList shown;
    for (const QString& line : lines) {
        if (fits(line)) {
            shown << line;
            continue;
        }
        QString current;
        for (const QString& part : line.split(kStatusSeparator)) {
            const QString longer = current.isEmpty() ? part : current + kStatusSeparator + part;
            if (current.isEmpty() || fits(longer)) {
                current = longer;
            } else {
                shown << current;
                current = part;
            }
        }
        shown << current;
    }
    if (shown.size() > kStatusLines) {
        shown = lines;
    }
    for (QString& line : shown) {
        line = metrics.elidedText(line, Qt::ElideRight, width);
    }
    const QString text = shown.join(QLatin1Char('\n'));
    if (statusLine_->text() != text) {
        statusLine_->setText(text);
    }
    const QString tip = text == full ? QString() : full;
    if (statusLine_->toolTip() != tip) {
        statusLine_->setToolTip(tip);
    }
    // Greyed, text unchanged, while the values are not live.
    const bool live = engine_.antennaLive();
    ui->Label6->setEnabled(live);
    ui->Label7->setEnabled(live);
    skyView_->setAntennaLive(live);
}

}  // namespace beamlink
