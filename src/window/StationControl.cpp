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

std::string StationControl::apply(const CommandLineOptions& settings) {
    const bool logChanged = settings.log != settings_.log || !log_ != !settings.log;
    settings_ = settings;
    if (settings_.port && !demo_) {
        // Taken at the next opening; offered in the settings dialog, which then opens with it.
        form_.comPort().setPort(*settings_.port);
        form_.registerPort(*settings_.port);
    }
    std::string error;
    applySource(error);
    if (logChanged) {
        applyLog();
    }
    return error;
}

void StationControl::applySource(std::string& error) {
    // The old source lets go of the window before the new one takes it.
    source_.reset();
    form_.setMoonPosition(43.2L, 1.01L);
    source_ = attachPositionSource(form_, settings_, error);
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
