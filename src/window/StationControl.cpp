// SPDX-License-Identifier: MIT
#include "StationControl.h"

#include <QMetaObject>
#include <QPushButton>
#include <cerrno>
#include <system_error>

#include "LockHolder.h"
#include "Main.h"
#include "SmallFile.h"
#include "StationConfig.h"
#include "StationDialog.h"
#include "StationEngine.h"
#include "StationSetup.h"

namespace beamlink {

namespace {

// In free space right of the radio group, below the sky view.
const QRect kButtonGeometry(356, 182, 110, 22);

}  // namespace

StationControl::StationControl(TForm1& form, StationEngine& engine)
    : form_(form),
      engine_(engine),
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
}

void StationControl::setDemo(bool demo) {
    demo_ = demo;
    engine_.setup().setDemo(demo);
}

std::string StationControl::apply(const CommandLineOptions& settings, bool reopenLog) {
    return engine_.setup().apply(settings, reopenLog);
}

const CommandLineOptions& StationControl::settings() const {
    return engine_.setup().settings();
}

void StationControl::reopenLog() {
    engine_.setup().reopenLog();
}

void StationControl::warn(const std::vector<std::string>& warnings) {
    engine_.setup().warn(warnings);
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
        settings(), engine_.comPort().Port(), engine_.portChoices(), !demo_,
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
