// SPDX-License-Identifier: MIT
#include "ComSetupFrm.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>

#include "ComPort.h"
#include "PortList.h"
#include "Translate.h"
#include "ui_ComSetupFrm.h"

namespace beamlink {

namespace {

// Captions go through cportText for translation, while list items are shown as they are.
QString caption(const char* english) {
    return QString::fromUtf8(cportText(english));
}

// The explicit size matters because a string_view need not end in a NUL.
QString itemText(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// List items are values, never translated.
template <std::size_t N>
void fill(QComboBox* combo, const std::array<std::string_view, N>& texts,
          std::string_view current) {
    // findText gives -1 when the current value's text is not among the items, and
    // setCurrentIndex(-1) then leaves the list empty, which chosenSettings reads as "keep the
    // current value".
    for (auto text : texts) {
        combo->addItem(itemText(text));
    }
    combo->setCurrentIndex(combo->findText(itemText(current)));
}

// The selected item as text, or nothing when no item is selected.
std::optional<std::string> selection(const QComboBox* combo) {
    // An index of -1 is how an unselected list shows, whether it was never matched or is empty.
    if (combo->currentIndex() < 0) {
        return std::nullopt;
    }
    return combo->currentText().toStdString();
}

// out is left unchanged when nothing is selected or the text does not parse, so a value the list
// cannot show is kept and not lost.
template <typename Enum>
void choose(const QComboBox* combo, std::optional<Enum> (*fromText)(std::string_view), Enum& out) {
    if (auto text = selection(combo)) {
        if (auto value = fromText(*text)) {
            out = *value;
        }
    }
}

}  // namespace

TComSetupFrm::TComSetupFrm(const PortSettings& current, const std::vector<std::string>& ports,
                           QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TComSetupFrm>()), current_(current) {
    ui_->setupUi(this);
    setWindowTitle(caption("Setup"));
    ui_->GroupBox1->setTitle(caption(" Settings "));
    ui_->Label1->setText(caption("Port"));
    ui_->Label2->setText(caption("Baud rate"));
    ui_->Label3->setText(caption("Data bits"));
    ui_->Label4->setText(caption("Stop bits"));
    ui_->Label5->setText(caption("Parity"));
    ui_->Label6->setText(caption("Flow control"));
    ui_->Button1->setText(caption("OK"));
    ui_->Button2->setText(caption("Cancel"));
    connect(ui_->Button1, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui_->Button2, &QPushButton::clicked, this, &QDialog::reject);

    for (const auto& port : ports) {
        ui_->Combo1->addItem(QString::fromStdString(port));
    }
    // A port that is not listed leaves the list with nothing selected.
    ui_->Combo1->setCurrentIndex(ui_->Combo1->findText(
        QString::fromStdString(current.Port), Qt::MatchFixedString | Qt::MatchCaseSensitive));
    fill(ui_->Combo2, kBaudRateTexts, toText(current.BaudRate));
    fill(ui_->Combo3, kDataBitsTexts, toText(current.DataBits));
    fill(ui_->Combo4, kStopBitsTexts, toText(current.StopBits));
    fill(ui_->Combo5, kParityTexts, toText(current.Parity.Bits));
    // The flow control list offers only the summary form; the rest of FlowControl stays in
    // current_.
    fill(ui_->Combo6, kFlowControlTexts, toText(current.FlowControl.summary()));

    // Centred on the screen rather than over the parent; an explicit move keeps Qt from
    // re-placing the dialog when it is shown.
    adjustSize();
    // Without a parent, the primary screen is used; if there is no screen at all, the dialog is
    // not moved.
    if (QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen()) {
        // adjustSize has run first, so rect() holds the final size; subtracting its centre puts
        // the dialog's centre on the centre of the screen's free area.
        move(screen->availableGeometry().center() - rect().center());
    }
}

TComSetupFrm::~TComSetupFrm() = default;

PortSettings TComSetupFrm::chosenSettings() const {
    // Starting from the current settings carries over every field that no list sets.
    PortSettings chosen = current_;
    // Nothing selected keeps the current name instead of emptying it.
    if (auto port = selection(ui_->Combo1)) {
        chosen.Port = *port;
    }
    choose(ui_->Combo2, baudRateFromText, chosen.BaudRate);
    choose(ui_->Combo3, dataBitsFromText, chosen.DataBits);
    choose(ui_->Combo4, stopBitsFromText, chosen.StopBits);
    choose(ui_->Combo5, parityFromText, chosen.Parity.Bits);
    // The summary starts from the current one, so an unselected or unparsable flow control item
    // writes back the same summary through apply.
    TFlowControl flow = current_.FlowControl.summary();
    choose(ui_->Combo6, flowControlFromText, flow);
    chosen.FlowControl.apply(flow);
    return chosen;
}

bool ShowSetupDialog(TComPort& port, QWidget* parent) {
    // The port list is read from the system each time the dialog opens.
    return ShowSetupDialog(port, listSerialPorts(), parent);
}

bool ShowSetupDialog(TComPort& port, const std::vector<std::string>& ports, QWidget* parent) {
    // The dialog lives on the stack; exec blocks until OK or Cancel.
    TComSetupFrm dialog(port.settings(), ports, parent);
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    // All six choices reach the port in a single setSettings call, and Cancel leaves the port
    // untouched.
    port.setSettings(dialog.chosenSettings());
    return true;
}

}  // namespace beamlink
