// SPDX-License-Identifier: MIT
#include "StationSetup.h"

#include <fcntl.h>
#include <unistd.h>
#include <QHostAddress>
#include <QMetaObject>

#include "ExchangeLog.h"
#include "LineSettings.h"
#include "PortDefaults.h"
#include "PositionSources.h"
#include "StationEngine.h"

namespace beamlink {

namespace {

bool sameStation(const std::optional<Station>& a, const std::optional<Station>& b) {
    return a.has_value() == b.has_value() &&
           (!a ||
            (a->latitude == b->latitude && a->longitude == b->longitude && a->height == b->height));
}

bool sameRotator(const std::optional<RotctldAddress>& a, const std::optional<RotctldAddress>& b) {
    return a.has_value() == b.has_value() && (!a || (a->host == b->host && a->port == b->port));
}

// The settings a source is made with; the corrections apply without making it again.
bool trackerSourceChanged(const TrackerSettings& a, const TrackerSettings& b) {
    TrackerSettings sourceA = a;
    TrackerSettings sourceB = b;
    for (TrackerSettings* t : {&sourceA, &sourceB}) {
        t->azimuthOffset.reset();
        t->elevationOffset.reset();
        t->azimuthLimits.reset();
        t->elevationLimits.reset();
    }
    return !(sourceA == sourceB);
}

}  // namespace

StationSetup::StationSetup(StationEngine& engine) : engine_(engine) {}

StationSetup::~StationSetup() {
    // The log's thread may still say a warning to this object: it ends here, before this goes.
    engine_.setExchangeLog({});
    log_.reset();
}

std::string StationSetup::apply(const CommandLineOptions& settings, bool reopenLog) {
    const bool logChanged = reopenLog || settings.log != settings_.log || !log_ != !settings.log;
    // A source that stays the same keeps running: its rotator clients stay connected.
    const bool sourceChanged = !applied_ || !sameStation(settings.station, settings_.station) ||
                               settings.target != settings_.target ||
                               !sameRotator(settings.rotctld, settings_.rotctld) ||
                               trackerSourceChanged(settings.tracker, settings_.tracker);
    // Taken at start and when they change (a reload): between them the window's port settings
    // dialog still changes them for its run.
    const bool lineChanged = !applied_ || !(settings.line == settings_.line);
    applied_ = true;
    settings_ = settings;
    if (lineChanged) {
        PortSettings port = withLineSettings(defaultPortSettings(), settings_.line);
        port.Port = engine_.comPort().Port();
        engine_.comPort().setSettings(port);
    }
    if (settings_.port && !demo_) {
        // Taken at the next opening; offered in the settings dialog, which then opens with it.
        engine_.comPort().setPort(*settings_.port);
        engine_.registerPort(*settings_.port);
    }
    engine_.setPointing(pointingCorrection(settings_.tracker));
    std::string error;
    if (sourceChanged) {
        applySource(error);
    }
    if (logChanged) {
        applyLog();
    }
    return error;
}

void StationSetup::applySource(std::string& error) {
    // The old source goes first: a new rotator port may be the same port.
    engine_.setPositionSource(nullptr);
    // A copy, so a source made again at a reload still has the socket to serve on.
    const int socket =
        rotatorSocket_ >= 0 && settings_.rotctld ? ::fcntl(rotatorSocket_, F_DUPFD_CLOEXEC, 0) : -1;
    engine_.setPositionSource(makePositionSource(settings_, error, socket));
    // Taken over only by a rotator source that serves on it.
    if (socket >= 0 && dynamic_cast<RotatorSource*>(engine_.positionSource()) == nullptr) {
        ::close(socket);
    }
    if (!error.empty()) {
        settings_.rotctld.reset();
    } else if (settings_.rotctld &&
               !QHostAddress(QString::fromStdString(settings_.rotctld->host)).isLoopback() &&
               settings_.rotctld->host != "localhost") {
        warn({"the rotator port listens on " + settings_.rotctld->host +
              ": anyone on that network can steer the antenna"});
    }
}

void StationSetup::applyLog() {
    engine_.setExchangeLog({});
    log_.reset();
    if (!settings_.log) {
        return;
    }
    log_ = std::make_shared<ExchangeLog>(*settings_.log, [this](const std::string& message) {
        // From the log's own thread.
        QMetaObject::invokeMethod(
            this, [this, message] { warn({message}); }, Qt::QueuedConnection);
    });
    engine_.setExchangeLog(log_);
}

void StationSetup::reopenLog() {
    if (log_) {
        log_->reopen();
    }
}

void StationSetup::warn(const std::vector<std::string>& warnings) {
    if (warnings.empty()) {
        return;
    }
    for (const std::string& warning : warnings) {
        engine_.say(Severity::Warning, warning);
    }
    std::string shown = warnings.front();
    if (warnings.size() > 1) {
        shown += " (and " + std::to_string(warnings.size() - 1) + " more on standard error)";
    }
    engine_.showWarning(shown);
}

}  // namespace beamlink
