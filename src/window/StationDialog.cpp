// SPDX-License-Identifier: MIT
#include "StationDialog.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <cstdio>

#include "Maidenhead.h"
#include "OptionValues.h"
#include "StationConfig.h"
#include "TrackerFields.h"

namespace beamlink {

namespace {

// Gives the widget the objectName by which the header lists it and returns the same pointer, so a
// widget can be created and named in one expression; the name is read as Latin-1.
template <typename W>
W* named(W* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// Plain text, so a reason is shown as written even if it contains markup-like characters; word
// wrap keeps long reasons inside the error column of the grid.
QLabel* errorLabel(const char* name) {
    auto* label = named(new QLabel, name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: #b00000"));
    return label;
}

std::string text(const QLineEdit* edit) {
    return edit->text().toStdString();
}

// A decimal comma is taken as a point, as the user's keyboard may give it.
std::string number(const QLineEdit* edit) {
    // Only commas are replaced: "52,1" becomes "52.1", but "1,5,2" becomes "1.5.2" and goes to the
    // parser as such.
    std::string value = text(edit);
    for (char& c : value) {
        if (c == ',') {
            c = '.';
        }
    }
    return value;
}

// %.10g gives at most ten significant digits and drops trailing zeros, so 43.2 prints as "43.2"
// and 0.0 as "0"; snprintf never writes past the 32 bytes.
std::string shortest(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.10g", value);
    return buffer;
}

// Sets `why` beside the field; true when there is nothing to say.
bool say(QLabel* label, const std::string& why) {
    // An empty reason hides the label. Callers combine the result as say(...) && ok, so the label
    // is updated even after an earlier field has failed.
    label->setText(QString::fromStdString(why));
    label->setVisible(!why.empty());
    return why.empty();
}

}  // namespace

StationDialog::StationDialog(const CommandLineOptions& current, const std::string& currentPort,
                             const std::vector<std::string>& ports, bool portChangeable, Save save,
                             QWidget* parent)
    : QDialog(parent), current_(current), save_(std::move(save)) {
    setObjectName(QStringLiteral("StationDialog"));
    setWindowTitle(QStringLiteral("Station"));
    setModal(true);

    port_ = named(new QComboBox, "PortCombo");
    // Editable with NoInsert: the operator may type a port that is not listed, and typed text is
    // never added to the list; setCurrentText puts currentPort in the edit even when it is not
    // among `ports`.
    port_->setEditable(true);
    port_->setInsertPolicy(QComboBox::NoInsert);
    port_->setMinimumWidth(200);
    for (const auto& name : ports) {
        port_->addItem(QString::fromStdString(name));
    }
    port_->setCurrentText(QString::fromStdString(currentPort));
    // When disabled, validate() skips the port check and chosen() copies current_.port.
    port_->setEnabled(portChangeable);

    sourceFixed_ =
        named(new QRadioButton(QStringLiteral("The fixed position (43.2 / 1.01)")), "SourceFixed");
    sourceStation_ =
        named(new QRadioButton(QStringLiteral("A body, seen from the station")), "SourceStation");
    sourceRotator_ =
        named(new QRadioButton(QStringLiteral("A tracking program, on the rotator port")),
              "SourceRotator");
    sourceAzel_ = named(new QRadioButton(QStringLiteral("WSJT-X's azel.dat")), "SourceAzel");
    // The group belongs to the dialog and is exclusive, so exactly one source is checked at a
    // time.
    auto* sources = new QButtonGroup(this);
    for (QRadioButton* b : {sourceFixed_, sourceStation_, sourceRotator_, sourceAzel_}) {
        sources->addButton(b);
    }
    azel_ = named(new QLineEdit, "AzelEdit");
    azel_->setPlaceholderText(QStringLiteral("~/.local/share/WSJT-X/azel.dat"));
    azelBody_ = named(new QComboBox, "AzelBodyCombo");
    for (const char* line : {"moon", "sun", "source"}) {
        azelBody_->addItem(QString::fromLatin1(line));
    }
    azelError_ = errorLabel("AzelError");
    // TrackerFields fills its edits from current.tracker and validates them in its own
    // constructor.
    tracker_ = new TrackerFields(current.tracker);

    placeLocator_ = named(new QRadioButton(QStringLiteral("Locator")), "PlaceLocator");
    placeCoordinates_ =
        named(new QRadioButton(QStringLiteral("Latitude, longitude, height")), "PlaceCoordinates");
    auto* places = new QButtonGroup(this);
    places->addButton(placeLocator_);
    places->addButton(placeCoordinates_);
    locator_ = named(new QLineEdit, "LocatorEdit");
    locator_->setPlaceholderText(QStringLiteral("JO22nb"));
    locatorCentre_ = named(new QLabel, "LocatorCentre");
    latitude_ = named(new QLineEdit, "LatitudeEdit");
    latitude_->setPlaceholderText(QStringLiteral("degrees N"));
    longitude_ = named(new QLineEdit, "LongitudeEdit");
    longitude_->setPlaceholderText(QStringLiteral("degrees E"));
    height_ = named(new QLineEdit, "HeightEdit");
    height_->setPlaceholderText(QStringLiteral("metres"));

    body_ = named(new QComboBox, "BodyCombo");
    for (const auto& [body, name] : kBodyNames) {
        body_->addItem(QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())));
    }
    rotator_ = named(new QLineEdit, "RotatorEdit");
    rotator_->setPlaceholderText(QStringLiteral("[ADDRESS:]PORT, such as 4533"));
    log_ = named(new QLineEdit, "LogEdit");
    log_->setPlaceholderText(QStringLiteral("no log"));

    portError_ = errorLabel("PortError");
    placeError_ = errorLabel("PlaceError");
    rotatorError_ = errorLabel("RotatorError");
    logError_ = errorLabel("LogError");
    saveError_ = errorLabel("SaveError");
    ok_ = named(new QPushButton(QStringLiteral("OK")), "OkButton");
    ok_->setDefault(true);
    auto* cancel = named(new QPushButton(QStringLiteral("Cancel")), "CancelButton");

    // The fields as they are now.
    const CommandLineOptions& c = current;
    (c.rotctld        ? sourceRotator_
     : c.station      ? sourceStation_
     : c.tracker.azel ? sourceAzel_
                      : sourceFixed_)
        ->setChecked(true);
    // The azel path is filled whichever source is checked, so switching to azel later shows it.
    azel_->setText(QString::fromStdString(c.tracker.azel.value_or("")));
    // Without a value the combo keeps its first item, "moon".
    if (const auto line = optionValueText(OptionName::azelBody, c)) {
        azelBody_->setCurrentText(QString::fromStdString(*line));
    }
    // The locator form is chosen when a locator is given, or when neither a locator nor a station
    // is given; with both set, the locator wins and the coordinate edits stay empty.
    const bool byLocator = c.locator.has_value() || !c.station;
    (byLocator ? placeLocator_ : placeCoordinates_)->setChecked(true);
    if (c.locator) {
        locator_->setText(QString::fromStdString(*c.locator));
    } else if (c.station) {
        latitude_->setText(QString::fromStdString(shortest(c.station->latitude)));
        longitude_->setText(QString::fromStdString(shortest(c.station->longitude)));
        height_->setText(QString::fromStdString(shortest(c.station->height)));
    }
    // The target defaults to the moon; if its name were not in the combo, findText gives -1 and
    // the combo shows no selection.
    body_->setCurrentIndex(
        body_->findText(QString::fromLatin1(bodyName(c.target.value_or(Body::moon)).data())));
    if (const auto rotator = optionValueText(OptionName::rotctld, c)) {
        rotator_->setText(QString::fromStdString(*rotator));
    }
    log_->setText(QString::fromStdString(c.log.value_or("")));

    auto* grid = new QGridLayout;
    int row = 0;
    // Caption in column 0, field in column 1, optional error in column 2; row is captured by
    // reference, so each call takes the next row.
    const auto add = [&](const char* caption, QWidget* field, QLabel* error) {
        grid->addWidget(new QLabel(QString::fromLatin1(caption)), row, 0);
        grid->addWidget(field, row, 1);
        if (error != nullptr) {
            grid->addWidget(error, row, 2);
        }
        ++row;
    };
    add("Port to start on", port_, portError_);
    auto* sourceBox = new QWidget;
    auto* sourceLayout = new QVBoxLayout(sourceBox);
    sourceLayout->setContentsMargins(0, 0, 0, 0);
    for (QRadioButton* b : {sourceFixed_, sourceStation_, sourceRotator_, sourceAzel_}) {
        sourceLayout->addWidget(b);
    }
    add("Position sent", sourceBox, nullptr);
    auto* placeBox = new QWidget;
    auto* placeLayout = new QGridLayout(placeBox);
    placeLayout->setContentsMargins(0, 0, 0, 0);
    placeLayout->addWidget(placeLocator_, 0, 0);
    placeLayout->addWidget(locator_, 0, 1);
    placeLayout->addWidget(locatorCentre_, 0, 2);
    placeLayout->addWidget(placeCoordinates_, 1, 0);
    auto* coordinates = new QHBoxLayout;
    coordinates->addWidget(latitude_);
    coordinates->addWidget(longitude_);
    coordinates->addWidget(height_);
    placeLayout->addLayout(coordinates, 1, 1, 1, 2);
    add("Station", placeBox, placeError_);
    add("Body", body_, nullptr);
    add("Rotator port", rotator_, rotatorError_);
    add("Exchange log", log_, logError_);
    auto* azelBox = new QWidget;
    auto* azelLayout = new QHBoxLayout(azelBox);
    azelLayout->setContentsMargins(0, 0, 0, 0);
    azelLayout->addWidget(azel_, 1);
    azelLayout->addWidget(azelBody_);
    add("azel.dat", azelBox, azelError_);
    // The tracker group spans all three columns on a row of its own.
    grid->addWidget(tracker_, row++, 0, 1, 3);
    // The error column keeps at least 160 pixels whether or not any error label is visible.
    grid->setColumnMinimumWidth(2, 160);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(saveError_, 1);
    buttons->addStretch();
    buttons->addWidget(ok_);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);
    // The dialog takes the layout's size hint, so it grows and shrinks as error labels appear and
    // disappear, and cannot be resized by hand.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // OK goes through accepting(), not accept(), so validation and the save run before the dialog
    // closes.
    connect(ok_, &QPushButton::clicked, this, [this] { accepting(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    for (QRadioButton* b : {sourceFixed_, sourceStation_, sourceRotator_, sourceAzel_,
                            placeLocator_, placeCoordinates_}) {
        // Every toggle re-runs validate(), which also enables or disables the fields that depend
        // on the checked source and place form.
        connect(b, &QRadioButton::toggled, this, [this] { validate(); });
    }
    connect(tracker_, &TrackerFields::edited, this, [this] { validate(); });
    for (QLineEdit* e : {locator_, latitude_, longitude_, height_, rotator_, log_, azel_}) {
        connect(e, &QLineEdit::textChanged, this, [this] { validate(); });
    }
    connect(port_, &QComboBox::currentTextChanged, this, [this] { validate(); });
    connect(body_, &QComboBox::currentIndexChanged, this, [this] { validate(); });
    // The save label starts hidden.
    say(saveError_, {});
    validate();
    // Taken once the fields are filled, so shown_ is the opening state as read back through the
    // same parsers; the save uses it as the baseline for detecting what changed in the file
    // meanwhile.
    shown_ = chosen();
}

bool StationDialog::validate() {
    const bool station = sourceStation_->isChecked();
    const bool byLocator = placeLocator_->isChecked();
    // Fields of an unchecked source are disabled but keep their text, so switching back restores
    // them.
    locator_->setEnabled(station && byLocator);
    for (QLineEdit* e : {latitude_, longitude_, height_}) {
        e->setEnabled(station && !byLocator);
    }
    placeLocator_->setEnabled(station);
    placeCoordinates_->setEnabled(station);
    body_->setEnabled(station);
    rotator_->setEnabled(sourceRotator_->isChecked());
    azel_->setEnabled(sourceAzel_->isChecked());
    azelBody_->setEnabled(sourceAzel_->isChecked());

    // scratch only collects parsed values to obtain a reason; it is discarded.
    CommandLineOptions scratch;
    bool ok = true;
    // A field that is not needed gets an empty reason, which hides its label. The file-level check
    // runs before setOptionValue, and the label receives the first reason found.
    const auto check = [&](OptionName name, const std::string& value, QLabel* error, bool needed) {
        std::string why;
        if (needed) {
            why = configValueProblem(value);
            if (why.empty()) {
                why = setOptionValue(name, value, scratch);
            }
        }
        ok = say(error, why) && ok;
    };
    const std::string port = port_->currentText().toStdString();
    check(OptionName::port, port, portError_, port_->isEnabled());
    // Only the checked place form is checked; both forms report to placeError_.
    if (byLocator) {
        check(OptionName::locator, text(locator_), placeError_, station);
    } else {
        const std::string height = number(height_);
        // Built as "lat,lon[,height]": latitude "52,1", longitude "4,9" and an empty height give
        // "52.1,4.9".
        check(OptionName::station,
              number(latitude_) + "," + number(longitude_) + (height.empty() ? "" : "," + height),
              placeError_, station);
    }
    // The centre of the square the locator names, as it is sent.
    const auto centre = locatorCentre(text(locator_));
    locatorCentre_->setText(centre ? QStringLiteral("centre %1 N %2 E")
                                         .arg(centre->latitude, 0, 'f', 4)
                                         .arg(centre->longitude, 0, 'f', 4)
                                   : QString());
    check(OptionName::rotctld, text(rotator_), rotatorError_, sourceRotator_->isChecked());
    // An empty log edit means no log, so it is checked only when something is typed.
    check(OptionName::log, text(log_), logError_, !log_->text().isEmpty());
    check(OptionName::azel, text(azel_), azelError_, sourceAzel_->isChecked());
    // tracker_->validate() comes first, so the tracker's label is updated even when ok is already
    // false.
    ok = tracker_->validate() && ok;
    // While a save is under way, OK stays disabled even if every field is valid.
    ok_->setEnabled(ok && !saving_);
    return ok;
}

CommandLineOptions StationDialog::chosen() const {
    // Starts from a default CommandLineOptions, so settings the dialog does not show are left
    // unset in the result; results of setOptionValue are not checked here.
    CommandLineOptions o;
    if (port_->isEnabled()) {
        setOptionValue(OptionName::port, port_->currentText().toStdString(), o);
    } else {
        o.port = current_.port;
    }
    // Only the checked source's options are set; the fixed source sets none of them.
    if (sourceStation_->isChecked()) {
        if (placeLocator_->isChecked()) {
            setOptionValue(OptionName::locator, text(locator_), o);
        } else {
            const std::string height = number(height_);
            setOptionValue(
                OptionName::station,
                number(latitude_) + "," + number(longitude_) + (height.empty() ? "" : "," + height),
                o);
        }
        setOptionValue(OptionName::target, body_->currentText().toStdString(), o);
    } else if (sourceRotator_->isChecked()) {
        setOptionValue(OptionName::rotctld, text(rotator_), o);
    } else if (sourceAzel_->isChecked()) {
        setOptionValue(OptionName::azel, text(azel_), o);
        setOptionValue(OptionName::azelBody, azelBody_->currentText().toStdString(), o);
    }
    // Tracker settings are filled whichever source is checked.
    tracker_->fill(o.tracker);
    if (!log_->text().isEmpty()) {
        setOptionValue(OptionName::log, text(log_), o);
    }
    return o;
}

void StationDialog::accepting() {
    // A second click while saving, or a field that no longer validates, does nothing.
    if (saving_ || !validate()) {
        return;
    }
    // Without a save function, OK closes the dialog directly.
    if (!save_) {
        accept();
        return;
    }
    saving_ = true;
    ok_->setEnabled(false);
    say(saveError_, "Saving\u2026");
    // If the dialog is destroyed before the save finishes, self becomes null and the result is
    // dropped.
    QPointer<StationDialog> self(this);
    // overwrite_ is false on the first attempt and true after the conflicts have been shown.
    save_(shown_, chosen(), overwrite_, [self](const SaveResult& result) {
        if (self) {
            self->saved(result);
        }
    });
}

void StationDialog::saved(const SaveResult& result) {
    // Cleared before validate() so OK can be enabled again.
    saving_ = false;
    validate();
    if (!result.conflicts.empty()) {
        std::string text = "Changed in beamlink.conf since this dialog opened:";
        // Quotes a value or writes "(none)": a conflict on locator with "JO33aa" on disk and no
        // value chosen reads "locator: the file says 'JO33aa', this dialog (none)".
        const auto shown = [](const std::optional<std::string>& value) {
            return value ? "'" + *value + "'" : std::string("(none)");
        };
        for (const ConfigConflict& c : result.conflicts) {
            text += "\n" + c.name + ": the file says " + shown(c.onDisk) + ", this dialog " +
                    shown(c.chosen);
        }
        text += "\nOK writes this dialog's values; Cancel keeps the file's.";
        say(saveError_, text);
        // The dialog stays open; the next OK passes overwrite as true.
        overwrite_ = true;
        return;
    }
    // An empty error hides the label and closes the dialog; otherwise the reason stays shown and
    // the dialog stays open.
    if (say(saveError_, result.error)) {
        accept();
    }
}

}  // namespace beamlink
