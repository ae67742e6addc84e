// SPDX-License-Identifier: MIT
#include "StationControl.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QPushButton>
#include <cerrno>
#include <iostream>
#include <system_error>

#include "ExchangeLog.h"
#include "LockHolder.h"
#include "Main.h"
#include "PositionSources.h"
#include "SmallFile.h"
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
    for (Saver& saver : savers_) {
        saver.thread.join();
    }
    // The log's thread may still say a warning to this object: it ends here, before this goes.
    form_.setExchangeLog({});
    log_.reset();
}

std::string StationControl::apply(const CommandLineOptions& settings, bool reopenLog) {
    const bool logChanged = reopenLog || settings.log != settings_.log || !log_ != !settings.log;
    // A source that stays the same keeps running: its rotator clients stay connected.
    const bool sourceChanged = !applied_ || !sameStation(settings.station, settings_.station) ||
                               settings.target != settings_.target ||
                               !sameRotator(settings.rotctld, settings_.rotctld) ||
                               trackerSourceChanged(settings.tracker, settings_.tracker);
    applied_ = true;
    settings_ = settings;
    // The demo's port is its simulator's.
    if (settings_.port && !demo_) {
        // Taken at the next opening; offered in the settings dialog, which then opens with it.
        form_.comPort().setPort(*settings_.port);
        form_.registerPort(*settings_.port);
    }
    form_.setPointing(pointingCorrection(settings_.tracker));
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
    } else if (settings_.rotctld &&
               !QHostAddress(QString::fromStdString(settings_.rotctld->host)).isLoopback() &&
               settings_.rotctld->host != "localhost") {
        warn({"the rotator port listens on " + settings_.rotctld->host +
              ": anyone on that network can steer the antenna"});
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

namespace {

StationDialog::SaveResult saveOffThread(const std::string& path, const ConfigEdit& edit,
                                        bool overwrite, std::chrono::milliseconds lockWait,
                                        const std::atomic<bool>& dialogGone) {
    StationDialog::SaveResult result;
    try {
        result.conflicts = saveConfigEdit(path, edit, overwrite, lockWait,
                                          [&dialogGone] { return !dialogGone.load(); });
    } catch (const std::system_error& error) {
        const int code = error.code().value();
        if (code == EWOULDBLOCK) {
            const std::string holders = lockHolders(path);
            result.error = "Not saved: another program holds beamlink.conf (" +
                           (holders.empty() ? std::string("locked") : holders) +
                           "). Close it, or wait for it to finish, then press OK again.";
        } else if (code == ENODEV) {
            result.error = "Not saved to " + path + ": it leads to a device, not a file.";
        } else {
            result.error = "Not saved to " + path + ": " + error.code().message();
        }
    } catch (const std::exception& error) {
        result.error = "Not saved to " + path + ": " + error.what();
    }
    return result;
}

}  // namespace

void StationControl::save(const CommandLineOptions& shown, const CommandLineOptions& chosen,
                          bool overwrite, StationDialog::SaveDone done) {
    if (configPath_.empty()) {
        done({"Not saved: there is no home folder for beamlink.conf.", {}});
        return;
    }
    // The demo writes only the place and the body: it takes nothing else from the file.
    const std::vector<OptionName> names =
        demo_
            ? std::vector<OptionName>{OptionName::station, OptionName::locator, OptionName::target}
            : allOptionNames();
    ConfigEdit edit{configValues(fileAtOpening_), settingValues(shown, names),
                    settingValues(chosen, names)};
    // A save of a dialog cancelled during its wait may still run: never waited for here, so
    // the window never waits for a lock; the finished ones are joined.
    std::erase_if(savers_, [](Saver& saver) {
        if (!saver.finished->load()) {
            return false;
        }
        saver.thread.join();
        return true;
    });
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([this, path = configPath_, edit = std::move(edit), overwrite,
                        wait = lockWait_, gone = dialogGone_, finished, done = std::move(done)] {
        StationDialog::SaveResult result = saveOffThread(path, edit, overwrite, wait, *gone);
        // Back on the main thread, where the dialog lives.
        QMetaObject::invokeMethod(
            this, [done, result] { done(result); }, Qt::QueuedConnection);
        *finished = true;
    });
    savers_.push_back({std::move(thread), std::move(finished)});
}

void StationControl::openDialog() {
    // What the file said when the dialog opened: a change on disk after this is the file's own.
    fileAtOpening_.clear();
    if (!configPath_.empty()) {
        const SmallFile read = readSmallFile(configPath_, kMaxConfigSize);
        if (read.status != SmallFile::Status::refused) {
            fileAtOpening_ = read.text;
        }
    }
    dialogGone_ = std::make_shared<std::atomic<bool>>(false);
    StationDialog dialog(
        settings_, form_.comPort().Port(), form_.portChoices(), !demo_,
        [this](const CommandLineOptions& shown, const CommandLineOptions& chosen, bool overwrite,
               StationDialog::SaveDone done) { save(shown, chosen, overwrite, std::move(done)); },
        &form_);
    if (dialog.exec() != QDialog::Accepted) {
        *dialogGone_ = true;
        return;
    }
    // The log is opened afresh: a file that failed before may have been put right meanwhile.
    if (const std::string error = apply(dialog.chosen(), true); !error.empty()) {
        warn({error});
    }
}

}  // namespace beamlink
