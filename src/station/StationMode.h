// SPDX-License-Identifier: MIT
#pragma once
// The radio group's entries in their order (the index is the mode), and how loud a line of the
// station is. Shared by the engine and its views.

namespace beamlink {

enum StationMode : int {
    kNoExternalUnit = 0,
    kSendData = 1,
    kSendDataAndControl = 2,
    kUpdateComInfo = 3,
    kUpdateTime = 4,
};

// The window prints every line alike; the service gives each its journal priority.
enum class Severity { Error, Warning, Info };

}  // namespace beamlink
