// SPDX-License-Identifier: MIT
#include "StationControl.h"

#include <QMetaObject>
#include <iostream>

#include "ExchangeLog.h"
#include "Main.h"
#include "PositionSources.h"

namespace beamlink {

StationControl::StationControl(TForm1& form, std::string configPath, bool demo)
    : form_(form), configPath_(std::move(configPath)), demo_(demo) {}

StationControl::~StationControl() {
    // The log's thread may still say a warning to this object: it ends here, before this goes.
    form_.setExchangeLog({});
    log_.reset();
}

namespace {

bool sameStation(const std::optional<Station>& a, const std::optional<Station>& b) {
    return a.has_value() == b.has_value() &&
           (!a ||
            (a->latitude == b->latitude && a->longitude == b->longitude && a->height == b->height));
}

bool sameRotator(const std::optional<RotctldAddress>& a, const std::optional<RotctldAddress>& b) {
    return a.has_value() == b.has_value() && (!a || (a->host == b->host && a->port == b->port));
}

}  // namespace

std::string StationControl::apply(const CommandLineOptions& settings) {
    const bool logChanged = settings.log != settings_.log || !log_ != !settings.log;
    // A source that stays the same keeps running: its rotator clients stay connected.
    const bool sourceChanged = !applied_ || !sameStation(settings.station, settings_.station) ||
                               settings.target != settings_.target ||
                               !sameRotator(settings.rotctld, settings_.rotctld);
    applied_ = true;
    settings_ = settings;
    if (settings_.port && !demo_) {
        // Taken at the next opening; offered in the settings dialog, which then opens with it.
        form_.comPort().setPort(*settings_.port);
        form_.registerPort(*settings_.port);
    }
    std::string error;
    if (sourceChanged) {
        applySource(error);
    }
    if (logChanged) {
        applyLog();
    }
    return error;
}

void StationControl::applySource(std::string& error) {
    // The old source goes first: a new rotator port may be the same port.
    form_.setPositionSource(nullptr);
    form_.setPositionSource(makePositionSource(settings_, error));
    if (!error.empty()) {
        settings_.rotctld.reset();
    }
}

void StationControl::applyLog() {
    form_.setExchangeLog({});
    log_.reset();
    if (!settings_.log) {
        return;
    }
    log_ = std::make_shared<ExchangeLog>(*settings_.log, [this](const std::string& message) {
        // From the log's own thread.
        QMetaObject::invokeMethod(
            this, [this, message] { warn({message}); }, Qt::QueuedConnection);
    });
    form_.setExchangeLog(log_);
}

void StationControl::warn(const std::vector<std::string>& warnings) {
    if (warnings.empty()) {
        return;
    }
    for (const std::string& warning : warnings) {
        std::cerr << "beamlink: " << warning << std::endl;
    }
    std::string shown = warnings.front();
    if (warnings.size() > 1) {
        shown += " (and " + std::to_string(warnings.size() - 1) + " more on standard error)";
    }
    form_.showWarning(shown);
}

}  // namespace beamlink
