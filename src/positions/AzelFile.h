// SPDX-License-Identifier: MIT
#pragma once
// WSJT-X's azel.dat, which it rewrites every second: one line per body, "hh:mm:ss,az,el,Moon",
// then the Sun and the Source, then a Doppler line and others. Numbers are written with one
// decimal in a field of five padded with zeros, so "-5.3" may come as "0-5.3". No Qt.

#include <optional>
#include <string_view>

#include "PositionSource.h"

namespace beamlink {

// The lines of azel.dat a position can be taken from.
enum class AzelLine { moon, sun, source };

struct AzelRead {
    enum class Status {
        ok,           // the line was found whole
        halfWritten,  // the line is missing or cut short: the file is being written
    };
    Status status = Status::halfWritten;
    AzEl position;
};

AzelRead readAzelText(std::string_view text, AzelLine line);

}  // namespace beamlink
