// SPDX-License-Identifier: MIT
#include "WindowSignals.h"

#include <QCoreApplication>
#include <csignal>

#include "SignalActions.h"
#include "StationControl.h"

namespace beamlink {

std::unique_ptr<SignalActions> installWindowSignals(StationControl& station) {
    // Every event loop ends, a modal dialog's too, so the program is never held by one.
    const auto stop = [] { QCoreApplication::exit(0); };
    return std::make_unique<SignalActions>(SignalActions::Table{
        {SIGHUP, [&station] { station.reopenLog(); }}, {SIGTERM, stop}, {SIGINT, stop}});
}

}  // namespace beamlink
