// SPDX-License-Identifier: MIT
#include "StationControl.h"

#include <QMetaObject>
#include <QPushButton>
#include <iostream>
#include <system_error>

#include "ExchangeLog.h"
#include "Main.h"
#include "PositionSources.h"
#include "StationConfig.h"
#include "StationDialog.h"

namespace beamlink {

namespace {

// In free space right of the radio group, below the sky view.
const QRect kButtonGeometry(356, 182, 110, 22);

bool sameStation(const std::optional<Station>& a, const std::optional<Station>& b) {
    return a.has_value() == b.has_value() &&
           (!a ||
            (a->latitude == b->latitude && a->longitude == b->longitude && a->height == b->height));
}

bool sameRotator(const std::optional<RotctldAddress>& a, const std::optional<RotctldAddress>& b) {
    return a.has_value() == b.has_value() && (!a || (a->host == b->host && a->port == b->port));
}

}  // namespace

StationControl::StationControl(TForm1& form)
    : form_(form),
      configPath_(configFilePath()),
      button_(new QPushButton(QStringLiteral("Station\u2026"), &form)) {
    button_->setObjectName(QStringLiteral("StationButton"));
    button_->setGeometry(kButtonGeometry);
    button_->setAutoDefault(false);
    QObject::connect(button_, &QPushButton::clicked, this, [this] { openDialog(); });
}

StationControl::~StationControl() {
    // The log's thread may still say a warning to this object: it ends here, before this goes.
    form_.setExchangeLog({});
    log_.reset();
}

std::string StationControl::apply(const CommandLineOptions& settings, bool reopenLog) {
    const bool logChanged = reopenLog || settings.log != settings_.log || !log_ != !settings.log;
    // A source that stays the same keeps running: its rotator clients stay connected.
    const bool sourceChanged = !applied_ || !sameStation(settings.station, settings_.station) ||
                               settings.target != settings_.target ||
                               !sameRotator(settings.rotctld, settings_.rotctld);
    applied_ = true;
    settings_ = settings;
    // The demo's port is its simulator's.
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

void StationControl::reopenLog() {
    if (log_) {
        log_->reopen();
    }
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

std::string StationControl::save(const CommandLineOptions& chosen) const {
    if (configPath_.empty()) {
        return "Not saved: there is no home folder for beamlink.conf.";
    }
    try {
        if (demo_) {
            saveConfigFile(configPath_, chosen,
                           {OptionName::station, OptionName::locator, OptionName::target});
        } else {
            saveConfigFile(configPath_, chosen);
        }
    } catch (const std::system_error& error) {
        return "Not saved to " + configPath_ + ": " + error.code().message();
    }
    return {};
}

void StationControl::openDialog() {
    StationDialog dialog(
        settings_, form_.comPort().Port(), form_.portChoices(), !demo_,
        [this](const CommandLineOptions& chosen) { return save(chosen); }, &form_);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    // The log is opened afresh: a file that failed before may have been put right meanwhile.
    if (const std::string error = apply(dialog.chosen(), true); !error.empty()) {
        warn({error});
    }
}

}  // namespace beamlink
