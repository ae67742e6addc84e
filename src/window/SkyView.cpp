// SPDX-License-Identifier: MIT
#include "SkyView.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace beamlink {

namespace {

// Room outside the horizon ring for the "N" and for marks drawn on the ring.
constexpr double kMargin = 10.0;

}  // namespace

// Draws a polar sky plot showing the moon as a filled dot and the antenna as a ring. The setters
// store each position as a QPointF, with x as the azimuth and y as the elevation, and repaint only
// when the value changes. paintEvent draws a body only after its setter has run at least once,
// because both fields start empty. pointFor places each pair using radius(), which follows the
// current widget size.
SkyView::SkyView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("SkyView"));
    // Left false because paintEvent paints only the disc, so Qt has to fill the corners behind it.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

QColor SkyView::moonColor() {
    return QColor(214, 120, 0);
}

QColor SkyView::antennaColor() {
    return QColor(0, 80, 200);
}

void SkyView::setMoon(double azimuth, double elevation) {
    const QPointF position(azimuth, elevation);
    // Sending an equal position again schedules no repaint, so repeated identical updates cost
    // nothing.
    if (moon_ != position) {
        moon_ = position;
        update();
    }
}

void SkyView::setAntenna(double azimuth, double elevation) {
    const QPointF position(azimuth, elevation);
    if (antenna_ != position) {
        antenna_ = position;
        update();
    }
}

void SkyView::setAntennaLive(bool live) {
    if (antennaLive_ != live) {
        antennaLive_ = live;
        update();
    }
}

double SkyView::radius() const {
    // For example, a 200 by 150 widget gives 150 / 2 - 10 = 65. The floor of 1 keeps a tiny widget
    // from getting a zero or negative radius.
    return std::max(1.0, std::min(width(), height()) / 2.0 - kMargin);
}

QPointF SkyView::pointFor(double azimuth, double elevation) const {
    // With radius 65, elevation 45 gives r = 32.5. Azimuth 90 gives sin 1 and cos 0, so the point
    // lies right of the centre. The y term is negated because screen y grows downward, which puts
    // azimuth 0 at the top.
    const double r = radius() * (90.0 - std::clamp(elevation, 0.0, 90.0)) / 90.0;
    const double a = azimuth * std::numbers::pi / 180.0;
    const QPointF centre(width() / 2.0, height() / 2.0);
    return centre + QPointF(r * std::sin(a), -r * std::cos(a));
}

void SkyView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(width() / 2.0, height() / 2.0);
    const double r = radius();

    p.setPen(QPen(palette().color(QPalette::Mid), 1));
    p.setBrush(palette().color(QPalette::Base));
    p.drawEllipse(centre, r, r);
    p.setBrush(Qt::NoBrush);
    for (double elevation : {30.0, 60.0}) {
        const double ring = r * (90.0 - elevation) / 90.0;
        p.drawEllipse(centre, ring, ring);
    }
    p.drawLine(centre - QPointF(0, r), centre + QPointF(0, r));
    p.drawLine(centre - QPointF(r, 0), centre + QPointF(r, 0));
    p.setPen(palette().color(QPalette::WindowText));
    // The box spans the margin strip from the widget's top edge down to the top of the ring.
    p.drawText(QRectF(centre.x() - kMargin, 0, 2 * kMargin, centre.y() - r), Qt::AlignCenter,
               QStringLiteral("N"));

    if (antenna_) {
        QColor colour = antennaColor();
        if (!antennaLive_) {
            // A stale antenna report keeps its colour but at 110 of 255 opacity.
            colour.setAlpha(110);
        }
        p.setPen(QPen(colour, 2));
        p.drawEllipse(pointFor(antenna_->x(), antenna_->y()), 5.0, 5.0);
    }
    // The moon is painted after the antenna, so its dot stays visible inside the antenna ring when
    // they overlap.
    if (moon_) {
        p.setPen(Qt::NoPen);
        p.setBrush(moonColor());
        p.drawEllipse(pointFor(moon_->x(), moon_->y()), 3.0, 3.0);
    }
}

}  // namespace beamlink
