// SPDX-License-Identifier: MIT
#pragma once
// The Station dialog's group for tracking programs and pointing: the park position, the move
// rate, the offsets and the limits, each an edit read by the same parser as beamlink.conf.
// Children by objectName: ParkEdit, MoveRateEdit, AzimuthOffsetEdit, ElevationOffsetEdit,
// AzimuthLimitsEdit, ElevationLimitsEdit and TrackerError.

#include <QGroupBox>
#include <array>
#include <string>

#include "TrackerSettings.h"

class QLabel;
class QLineEdit;

namespace beamlink {

class TrackerFields : public QGroupBox {
    Q_OBJECT

public:
    explicit TrackerFields(const TrackerSettings& current, QWidget* parent = nullptr);

    // Says what cannot be used beside the group; true when every field can.
    bool validate();
    // The fields' values in `settings` (an empty field: unset).
    void fill(TrackerSettings& settings) const;

Q_SIGNALS:
    void edited();

private:
    struct Field {
        OptionName name;
        QLineEdit* edit;
    };
    std::array<Field, 6> fields_;
    QLabel* error_;
};

}  // namespace beamlink
