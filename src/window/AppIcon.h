// SPDX-License-Identifier: MIT
#pragma once
// The application icon: the picture of packaging/beamlink.svg, as the package installs it.

#include <QIcon>

namespace beamlink {

QIcon applicationIcon();

}  // namespace beamlink
