#pragma once
// The application icon: a dish aimed at the moon, drawn at the sizes a desktop asks for. The
// same picture as packaging/beamlink.svg, painted here so no image plugin is needed.

#include <QIcon>

namespace beamlink {

QIcon applicationIcon();

}  // namespace beamlink
