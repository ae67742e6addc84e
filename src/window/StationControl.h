// SPDX-License-Identifier: MIT
#pragma once
// The window's side of the station's settings: the "Station…" button and its dialog, which
// saves beamlink.conf and applies the result to the engine's settings (StationSetup).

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
class StationEngine;

class StationControl : public QObject {
public:
    // Reads where beamlink.conf is from the environment; adds the "Station…" button.
    StationControl(TForm1& form, StationEngine& engine);
    ~StationControl() override;

    // The demo's port is its simulator's, and a save writes only the place and the body (the
    // demo takes nothing else from the file).
    void setDemo(bool demo);
    void setConfigPath(std::string path) { configPath_ = std::move(path); }
    const std::string& configPath() const { return configPath_; }

    // The engine's settings (StationSetup), for the window's callers.
    std::string apply(const CommandLineOptions& settings, bool reopenLog = false);
    const CommandLineOptions& settings() const;
    void reopenLog();
    void warn(const std::vector<std::string>& warnings);

    // Shows the Station dialog modally; "OK" saves beamlink.conf, then applies.
    void openDialog();

    // How long a save waits for another program's lock on beamlink.conf. The wait runs on a
    // thread of its own: the window, the line and the rotator port go on meanwhile.
    static constexpr std::chrono::seconds kLockWait{10};
    void setLockWait(std::chrono::milliseconds wait) { lockWait_ = wait; }

private:
    void save(const CommandLineOptions& shown, const CommandLineOptions& chosen, bool overwrite,
              StationDialog::SaveDone done);

    TForm1& form_;
    StationEngine& engine_;
    std::string configPath_;
    bool demo_ = false;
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
