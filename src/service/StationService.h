// SPDX-License-Identifier: MIT
#pragma once
// beamlinkd's run: the station engine driven from beamlink.conf and the command line instead of
// clicks, its lines in the journal, and systemd told how it goes (READY, STATUS, WATCHDOG,
// RELOADING). SIGHUP reloads the file, SIGTERM and SIGINT stop cleanly.

#include <QObject>
#include <QTimer>
#include <memory>
#include <optional>
#include <string>

#include "CommandLine.h"
#include "LogLines.h"
#include "ServiceNotifier.h"
#include "StationEngine.h"
#include "StationWeb.h"
#include "UniqueFd.h"

namespace beamlink {

class SignalActions;

class StationService : public QObject {
public:
    // `commandLine` is read again with the file at each reload. `rotatorSocket`, when valid, is
    // a listening socket the service manager passed for the rotator port.
    StationService(CommandLineOptions commandLine, daemon::LogLines lines,
                   daemon::ServiceNotifier notifier, posix::UniqueFd rotatorSocket = {});
    ~StationService() override;

    // Starts the web port when one is set, applies the settings read at start, selects the mode
    // and tells the manager READY=1 once the first opening was tried. An empty string when the
    // service runs; else why not (exit 2 for a setting, said by the caller): a web port without
    // a usable token beyond loopback is one.
    std::string start(CommandLineOptions settings);
    // SIGHUP reloads, SIGTERM and SIGINT stop, from the event loop. Process-wide: their
    // handlers are replaced for as long as the service exists (SignalActions).
    void installSignals();

    // SIGHUP: the file read again; the log reopened; the port reopened when its settings
    // changed; the mode kept. A file that cannot be used keeps the settings in force.
    void reload();
    // SIGTERM, SIGINT: the event loop ends; the engine's end closes the port with DTR and RTS
    // off and writes out the log.
    void stop();

    StationEngine& engine() { return engine_; }
    // Null without a web port.
    StationWeb* web() const { return web_.get(); }

private:
    // A socket passed for the rotator port serves it whatever address the file names, at start
    // and after every reload; a source that is not the rotator port leaves it unused.
    void usePassedSocket(CommandLineOptions& settings) const;
    void say(daemon::Priority priority, const std::string& text) const;
    void tellStatus();
    std::string startWeb(const WebSettings& settings);

    CommandLineOptions commandLine_;
    daemon::LogLines lines_;
    daemon::ServiceNotifier notifier_;
    posix::UniqueFd rotatorSocket_;
    StationEngine engine_;
    // After the engine: it goes first.
    std::unique_ptr<StationWeb> web_;
    QTimer watchdog_{this};
    std::unique_ptr<SignalActions> signals_;
    std::string toldStatus_;
    bool stopping_ = false;
};

}  // namespace beamlink
