// SPDX-License-Identifier: MIT
#pragma once
// The Station dialog: the port to start on, where the position sent comes from (the fixed one,
// a body for the station, or a rotator port), the station, the body, the rotator port and the
// exchange log. Each field says beside it why its text cannot be used, and "OK" stays disabled
// until all can. Children by objectName: PortCombo, SourceFixed, SourceStation, SourceRotator,
// PlaceLocator, PlaceCoordinates, LocatorEdit, LocatorCentre, LatitudeEdit, LongitudeEdit,
// HeightEdit, BodyCombo, RotatorEdit, LogEdit, the ...Error labels beside them, SaveError,
// OkButton and CancelButton; for WSJT-X's azel.dat SourceAzel, AzelEdit, AzelBodyCombo and
// AzelError, and the group of TrackerFields.h.

#include <QDialog>
#include <functional>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "StationConfig.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace beamlink {

class TrackerFields;

class StationDialog : public QDialog {
    Q_OBJECT

public:
    // What a save came to: why it failed, or the settings also changed in the file meanwhile.
    // Neither: saved, and the dialog closes.
    struct SaveResult {
        std::string error;
        std::vector<ConfigConflict> conflicts;
    };
    using SaveDone = std::function<void(const SaveResult&)>;
    // Runs on "OK" with what the dialog showed when it opened and what it says now, and whether
    // the operator chose to overwrite the conflicts shown. It may finish later (a lock to wait
    // for): `done` runs on the main thread then, while the dialog stays responsive.
    using Save =
        std::function<void(const CommandLineOptions& shown, const CommandLineOptions& chosen,
                           bool overwrite, SaveDone done)>;

    // Opens with `current` and `currentPort` (the port in effect) among `ports`. Without
    // `portChangeable` the port is shown only.
    StationDialog(const CommandLineOptions& current, const std::string& currentPort,
                  const std::vector<std::string>& ports, bool portChangeable, Save save,
                  QWidget* parent = nullptr);

    // What the fields say; meaningful once validate() holds.
    CommandLineOptions chosen() const;

private:
    // Says beside each field what is wrong and enables "OK" only when nothing is.
    bool validate();
    void accepting();
    void saved(const SaveResult& result);

    CommandLineOptions current_;
    CommandLineOptions shown_;  // what the fields said at opening
    Save save_;
    bool saving_ = false;
    bool overwrite_ = false;  // the conflicts shown: the next OK writes the choice over them
    QComboBox* port_;
    QRadioButton* sourceFixed_;
    QRadioButton* sourceStation_;
    QRadioButton* sourceRotator_;
    QRadioButton* placeLocator_;
    QRadioButton* placeCoordinates_;
    QLineEdit* locator_;
    QLabel* locatorCentre_;
    QLineEdit* latitude_;
    QLineEdit* longitude_;
    QLineEdit* height_;
    QComboBox* body_;
    QLineEdit* rotator_;
    QLineEdit* log_;
    // WSJT-X's azel.dat as the source, and the tracker and pointing settings.
    QRadioButton* sourceAzel_;
    QLineEdit* azel_;
    QComboBox* azelBody_;
    QLabel* azelError_;
    TrackerFields* tracker_;
    QLabel* portError_;
    QLabel* placeError_;
    QLabel* rotatorError_;
    QLabel* logError_;
    QLabel* saveError_;
    QPushButton* ok_;
};

}  // namespace beamlink
