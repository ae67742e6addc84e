// SPDX-License-Identifier: MIT
#pragma once
// The main window: a view of the station engine. It shows the moon and antenna labels, the five
// operating modes, the sky view and the status line, forwards the operator's selection to the
// engine, and gives the engine the port settings dialog that "Update COM info" shows.

#include <QWidget>
#include <memory>

namespace Ui {
class TForm1;
}

class QLabel;

namespace beamlink {

class SkyView;
class StationControl;
class StationEngine;

class TForm1 : public QWidget {
    Q_OBJECT

public:
    explicit TForm1(StationEngine& engine, QWidget* parent = nullptr);
    ~TForm1() override;

    // The station's settings in effect and the Station dialog.
    StationControl& station() { return *station_; }

protected:
    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    void FormActivate();
    void FormClose();
    void RadioGroup1Click();

    void fitOuterGeometry();
    void addOperatorViews();
    void placeStatusLine();
    void showStatus();
    void showMoon();
    void showAntenna();

    StationEngine& engine_;
    std::unique_ptr<Ui::TForm1> ui;
    bool activated_ = false;
    std::unique_ptr<StationControl> station_;
    QLabel* statusLine_ = nullptr;
    SkyView* skyView_ = nullptr;
};

}  // namespace beamlink
