// SPDX-License-Identifier: MIT
#include "AppIcon.h"

namespace beamlink {

QIcon applicationIcon() {
    // The package's own 256 px picture, built into the program as a resource; Qt scales it to
    // the sizes a desktop asks for.
    return QIcon(QStringLiteral(":/beamlink/beamlink-256.png"));
}

}  // namespace beamlink
