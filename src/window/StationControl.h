// SPDX-License-Identifier: MIT
#pragma once
// The station's settings in effect in a running window: the port to start on, the source of
// the position sent, the exchange log. Applied at start from the command line and
// beamlink.conf, and from the Station dialog, which its "Station…" button opens; warnings go
// to standard error and the status line.

#include <QObject>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CommandLine.h"
#include "StationDialog.h"

class QPushButton;

namespace beamlink {

class TForm1;
class ExchangeLog;

class StationControl : public QObject {
public:
    // Reads where beamlink.conf is from the environment; adds the "Station…" button.
    explicit StationControl(TForm1& form);
    ~StationControl() override;

    // The demo's port is its simulator's, and a save writes only the place and the body (the
    // demo takes nothing else from the file).
    void setDemo(bool demo) { demo_ = demo; }
    void setConfigPath(std::string path) { configPath_ = std::move(path); }
    const std::string& configPath() const { return configPath_; }

    // Sets the port (for its next opening), the position source (when it changed) and the log
    // (when it changed or `reopenLog`, from the next line). Returns why the rotator port cannot
    // listen, or an empty string.
    std::string apply(const CommandLineOptions& settings, bool reopenLog = false);
    const CommandLineOptions& settings() const { return settings_; }

    // The log's next line goes to a file opened afresh under its name (after a rotation).
    void reopenLog();

    // On standard error, each on its own line, and on the status line (the first of them).
    void warn(const std::vector<std::string>& warnings);

    // Shows the Station dialog modally; "OK" saves beamlink.conf, then applies.
    void openDialog();

    // How long a save waits for another program's lock on beamlink.conf. The wait runs on a
    // thread of its own: the window, the line and the rotator port go on meanwhile.
    static constexpr std::chrono::seconds kLockWait{10};
    void setLockWait(std::chrono::milliseconds wait) { lockWait_ = wait; }

private:
    void applySource(std::string& error);
    void applyLog();
    void save(const CommandLineOptions& shown, const CommandLineOptions& chosen, bool overwrite,
              StationDialog::SaveDone done);

    TForm1& form_;
    std::string configPath_;
    bool demo_ = false;
    bool applied_ = false;
    CommandLineOptions settings_;
    std::shared_ptr<ExchangeLog> log_;
    QPushButton* button_;
    std::chrono::milliseconds lockWait_ = kLockWait;
    std::string fileAtOpening_;  // beamlink.conf when the dialog opened
    struct Saver {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    std::vector<Saver> savers_;
    // Set when the dialog goes without OK: a save still waiting for the lock then writes nothing.
    std::shared_ptr<std::atomic<bool>> dialogGone_;
};

}  // namespace beamlink
