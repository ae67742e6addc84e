// SPDX-License-Identifier: MIT
#pragma once
// A small polar plot of the sky, north up: rings at elevation 0, 30 and 60 degrees, a dot for
// the moon position being sent and a ring for the antenna's last reported position.

#include <QWidget>
#include <optional>

namespace beamlink {

class SkyView : public QWidget {
    Q_OBJECT

public:
    explicit SkyView(QWidget* parent = nullptr);

    void setMoon(double azimuth, double elevation);
    void setAntenna(double azimuth, double elevation);
    // Drawn paler while the antenna's report is stale.
    void setAntennaLive(bool live);

    // Where a position is drawn: azimuth clockwise from north, elevation 90 at the centre and 0
    // on the outer ring; below the horizon stays on the outer ring.
    QPointF pointFor(double azimuth, double elevation) const;

    static QColor moonColor();
    static QColor antennaColor();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double radius() const;

    std::optional<QPointF> moon_;
    std::optional<QPointF> antenna_;  // azimuth, elevation
    bool antennaLive_ = false;
};

}  // namespace beamlink
