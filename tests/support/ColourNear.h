// SPDX-License-Identifier: MIT
#pragma once
// A drawn pixel against the colour meant, with room for antialiasing and the style's blending.

#include <QColor>
#include <cstdlib>

namespace beamlink::testing {

inline bool colourNear(QRgb pixel, const QColor& colour) {
    return std::abs(qRed(pixel) - colour.red()) < 40 &&
           std::abs(qGreen(pixel) - colour.green()) < 40 &&
           std::abs(qBlue(pixel) - colour.blue()) < 40;
}

}  // namespace beamlink::testing
