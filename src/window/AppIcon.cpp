#include "AppIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace beamlink {

namespace {

// Drawn on a 64-unit square, as the SVG is.
QPixmap iconPixmap(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 64.0, size / 64.0);

    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x1d, 0x2b, 0x4f));
    p.drawRoundedRect(QRectF(2, 2, 60, 60), 10, 10);
    p.setBrush(QColor(0xf2, 0xc1, 0x4e));
    p.drawEllipse(QPointF(46, 17), 9, 9);

    // The dish, its feed arm and its mount.
    p.setBrush(QColor(0xe8, 0xee, 0xf4));
    QPainterPath dish;
    dish.moveTo(10, 30);
    dish.quadTo(16, 52, 38, 54);
    dish.closeSubpath();
    p.drawPath(dish);
    p.setPen(QPen(QColor(0xe8, 0xee, 0xf4), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(24, 42), QPointF(36, 30));
    p.drawLine(QPointF(22, 50), QPointF(18, 60));
    // Two short beams toward the moon.
    p.setPen(QPen(QColor(0xf2, 0xc1, 0x4e), 2, Qt::DashLine, Qt::RoundCap));
    p.drawLine(QPointF(38, 28), QPointF(41, 25));
    return pixmap;
}

}  // namespace

QIcon applicationIcon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128}) {
        icon.addPixmap(iconPixmap(size));
    }
    return icon;
}

}  // namespace beamlink
