// SPDX-License-Identifier: MIT
#include "TrackerFields.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>

#include "StationConfig.h"

namespace beamlink {

namespace {

// One row of the group: its option, the objectName of its edit, its caption and its placeholder.
struct FieldText {
    OptionName name;
    const char* object;
    const char* caption;
    const char* placeholder;
};

// Indexed in step with fields_ (a std::array of six), so the order here is the order of the form's
// rows.
constexpr FieldText kFields[] = {
    {OptionName::park, "ParkEdit", "Park position", "AZ,EL (none: park is refused)"},
    {OptionName::moveRate, "MoveRateEdit", "Move rate", "degrees a second (2)"},
    {OptionName::azimuthOffset, "AzimuthOffsetEdit", "Azimuth offset", "degrees (0)"},
    {OptionName::elevationOffset, "ElevationOffsetEdit", "Elevation offset", "degrees (0)"},
    {OptionName::azimuthLimits, "AzimuthLimitsEdit", "Azimuth limits", "MIN,MAX (none)"},
    {OptionName::elevationLimits, "ElevationLimitsEdit", "Elevation limits", "MIN,MAX (none)"},
};

// A decimal comma in a single number is taken as a point, as the keyboard may give it; in a
// pair the comma separates.
std::string valueOf(const QLineEdit* edit, OptionName name) {
    // Trimmed first; the move rate and the two offsets turn "1,5" into "1.5", while the park
    // position and the limits keep "-10,370" as a pair.
    std::string value = edit->text().trimmed().toStdString();
    const bool single = name == OptionName::moveRate || name == OptionName::azimuthOffset ||
                        name == OptionName::elevationOffset;
    if (single) {
        for (char& c : value) {
            c = c == ',' ? '.' : c;
        }
    }
    return value;
}

}  // namespace

// Each edit starts with the current value, or empty when unset; each text change is re-emitted as
// edited() so the dialog re-runs its own validate().
TrackerFields::TrackerFields(const TrackerSettings& current, QWidget* parent)
    : QGroupBox(QStringLiteral("Tracking programs and pointing"), parent), error_(new QLabel) {
    setObjectName(QStringLiteral("TrackerFields"));
    auto* form = new QFormLayout(this);
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        auto* edit = new QLineEdit;
        edit->setObjectName(QString::fromLatin1(kFields[i].object));
        edit->setPlaceholderText(QString::fromLatin1(kFields[i].placeholder));
        edit->setText(QString::fromStdString(
            trackerValueText(kFields[i].name, current).value_or(std::string())));
        form->addRow(QString::fromLatin1(kFields[i].caption), edit);
        fields_[i] = Field{kFields[i].name, edit};
        connect(edit, &QLineEdit::textChanged, this, [this] { Q_EMIT edited(); });
    }
    error_->setObjectName(QStringLiteral("TrackerError"));
    error_->setTextFormat(Qt::PlainText);
    error_->setWordWrap(true);
    error_->setStyleSheet(QStringLiteral("color: #b00000"));
    form->addRow(error_);
    // Shows any problem in the initial values as soon as the group opens.
    validate();
}

bool TrackerFields::validate() {
    std::string why;
    TrackerSettings scratch;
    // The loop stops at the first problem, so only one reason is shown, prefixed with its caption,
    // such as "Move rate: ...". Empty fields are skipped as unset, and scratch is discarded.
    for (std::size_t i = 0; i < fields_.size() && why.empty(); ++i) {
        const std::string value = valueOf(fields_[i].edit, fields_[i].name);
        if (value.empty()) {
            continue;
        }
        why = configValueProblem(value);
        if (why.empty()) {
            why = setTrackerValue(fields_[i].name, value, scratch);
        }
        if (!why.empty()) {
            why = std::string(kFields[i].caption) + ": " + why;
        }
    }
    error_->setText(QString::fromStdString(why));
    error_->setVisible(!why.empty());
    return why.empty();
}

void TrackerFields::fill(TrackerSettings& settings) const {
    // Results of setTrackerValue are ignored; an empty field leaves its setting in `settings`
    // untouched.
    for (const Field& f : fields_) {
        const std::string value = valueOf(f.edit, f.name);
        if (!value.empty()) {
            setTrackerValue(f.name, value, settings);
        }
    }
}

}  // namespace beamlink
