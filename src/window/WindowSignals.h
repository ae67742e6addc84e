// SPDX-License-Identifier: MIT
#pragma once
// beamlink's answers to signals: SIGHUP (logrotate's postrotate) only reopens the exchange
// log and never ends the program; SIGTERM and SIGINT end the event loop, after which the
// window goes as when it is closed: the port closed with DTR and RTS off, the log written out.
//
// Process-wide side effect: installs handlers for SIGHUP, SIGTERM and SIGINT while the returned
// object exists (see SignalActions).

#include <memory>

namespace beamlink {

class SignalActions;
class StationControl;

std::unique_ptr<SignalActions> installWindowSignals(StationControl& station);

}  // namespace beamlink
