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

    const QColor light(0xe8, 0xee, 0xf4);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x1d, 0x2b, 0x4f));
    p.drawRoundedRect(QRectF(2, 2, 60, 60), 10, 10);
    p.setBrush(QColor(0xf2, 0xc1, 0x4e));
    p.drawEllipse(QPointF(48, 16), 9, 9);

    // The dish, its feed and its mount.
    QPainterPath dish;
    dish.moveTo(10, 24);
    dish.quadTo(16, 50, 42, 56);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(light, 5, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(dish);
    p.setPen(QPen(light, 2.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(25, 41), QPointF(37, 29));
    p.setPen(QPen(light, 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(22, 47), QPointF(17, 59));
    p.drawLine(QPointF(11, 59), QPointF(25, 59));
    p.setPen(Qt::NoPen);
    p.setBrush(light);
    p.drawEllipse(QPointF(37, 29), 2.5, 2.5);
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
