// SPDX-License-Identifier: MIT
#include "StationService.h"

#include <QCoreApplication>
#include <chrono>
#include <csignal>
#include <cstdlib>

#include "ServiceConfig.h"
#include "SignalActions.h"
#include "StationSetup.h"

namespace beamlink {

namespace {

// The radio group's entry for each mode the service can start in.
int entryFor(StartMode mode) {
    // Maps each start mode to the radio group's entry; the engine is later driven by this number
    // just as a click on that entry would be.
    switch (mode) {
        case StartMode::none:
            return kNoExternalUnit;
        case StartMode::data:
            return kSendData;
        case StartMode::control:
            return kSendDataAndControl;
        case StartMode::time:
            return kUpdateTime;
    }
    // A value outside the four enumerators falls out of the switch and gets the same entry as
    // none.
    return kNoExternalUnit;
}

daemon::Priority priorityOf(Severity severity) {
    switch (severity) {
        case Severity::Error:
            return daemon::Priority::Error;
        case Severity::Warning:
            return daemon::Priority::Warning;
        case Severity::Info:
            return daemon::Priority::Info;
    }
    // As in entryFor, an out-of-range severity falls out of the switch, here to Info.
    return daemon::Priority::Info;
}

}  // namespace

StationService::StationService(CommandLineOptions commandLine, daemon::LogLines lines,
                               daemon::ServiceNotifier notifier, posix::UniqueFd rotatorSocket)
    : commandLine_(std::move(commandLine)),
      lines_(lines),
      notifier_(std::move(notifier)),
      rotatorSocket_(std::move(rotatorSocket)) {
    // Engine messages pass through say, so they get the same prefix rule as the service's own
    // lines.
    engine_.setSay(
        [this](Severity severity, const std::string& text) { say(priorityOf(severity), text); });
    // No operator is there to select a mode again, so a failed opening is left to the engine to
    // retry; start and reload only log it with "trying again".
    engine_.setRetryOpening(true);
    // The raw descriptor goes to the setup before start or reload applies any settings; the
    // UniqueFd member keeps owning it.
    if (rotatorSocket_.valid()) {
        engine_.setup().setRotatorSocket(rotatorSocket_.get());
    }
    // Every engine status change goes through tellStatus, which drops repeats and anything after
    // stop.
    connect(&engine_, &StationEngine::statusChanged, this, [this] { tellStatus(); });
    // From the engine's own event loop: a loop that hangs stops the pings, and systemd
    // restarts the service.
    if (const auto interval = notifier_.pingInterval()) {
        watchdog_.setTimerType(Qt::CoarseTimer);
        watchdog_.setInterval(std::chrono::duration_cast<std::chrono::milliseconds>(*interval));
        connect(&watchdog_, &QTimer::timeout, this, [this] { notifier_.watchdogPing(); });
        watchdog_.start();
    }
}

// The engine goes after this object's members, and its closing reports CTS off, a status
// change: nothing of this object may hear it then.
StationService::~StationService() {
    disconnect(&engine_, nullptr, this, nullptr);
}

// Journal style writes the text bare; any other style gets the same "beamlinkd: " prefix that
// main's lines carry.
void StationService::say(daemon::Priority priority, const std::string& text) const {
    lines_.write(priority,
                 lines_.style() == daemon::LineStyle::Journal ? text : "beamlinkd: " + text);
}

// The lambdas capture this; they stay valid because signals_ is a member and goes with this
// object.
void StationService::installSignals() {
    signals_ = std::make_unique<SignalActions>(SignalActions::Table{
        {SIGHUP, [this] { reload(); }},
        {SIGTERM, [this] { stop(); }},
        {SIGINT, [this] { stop(); }},
    });
}

void StationService::usePassedSocket(CommandLineOptions& settings) const {
    if (!rotatorSocket_.valid() || settings.rotctld) {
        return;
    }
    // A station position or azel.dat source outranks the passed socket; station is named when both
    // are set.
    if (settings.station || settings.tracker.azel) {
        say(daemon::Priority::Warning,
            "the rotator socket passed by the service manager is not used: the position sent "
            "comes from " +
                std::string(settings.station ? "the station's place" : "azel.dat"));
        return;
    }
    // A default address switches the rotator port on; the socket handed over in the constructor
    // then serves it.
    settings.rotctld = RotctldAddress{};
}

// systemd's LoadCredential= hands the token over there: the service's dynamic user owns nothing
// in /etc.
std::string StationService::startWeb(const WebSettings& settings) {
    // No endpoint counts as success and leaves web_ null.
    if (!settings.endpoint) {
        return {};
    }
    // Unset variable: no credentials directory is passed at all.
    const char* credentials = std::getenv("CREDENTIALS_DIRECTORY");
    std::string why;
    web_ = startStationWeb(
        engine_, settings,
        credentials != nullptr ? std::optional<std::string>(credentials) : std::nullopt, why);
    if (!web_) {
        return why;
    }
    // The bound port replaces the configured one, so a configured port of 0 is logged as the port
    // actually chosen.
    web::WebEndpoint serving = *settings.endpoint;
    serving.port = web_->server()->port();
    say(daemon::Priority::Info, "web port on http://" + serving.text() + "/");
    return {};
}

std::string StationService::start(CommandLineOptions settings) {
    // The web port starts before the settings are applied, so a web setting that cannot be used
    // stops the start before the engine is set up.
    usePassedSocket(settings);
    if (std::string error = startWeb(settings.web); !error.empty()) {
        return error;
    }
    if (std::string error = engine_.setup().apply(settings); !error.empty()) {
        return error;
    }
    engine_.FormActivate();
    const StartMode mode = settings.mode.value_or(StartMode::none);
    if (mode == StartMode::none) {
        // A reload keeps the mode and a rotator client cannot leave this one: only a start
        // with another mode does.
        say(daemon::Priority::Warning,
            "started in \"No external unit\": the port stays closed and nothing is sent; set "
            "mode= in the file (or --mode) and start the service again");
    }
    // A failed first opening is not fatal: the service still reports READY.
    try {
        engine_.RadioGroup1Click(entryFor(mode));
    } catch (const std::exception& error) {
        // The opening is tried again by itself.
        say(daemon::Priority::Error, std::string(error.what()) + "; trying again");
    }
    // Sent before READY, so the manager has a status line when it learns the service runs.
    tellStatus();
    notifier_.ready();
    return {};
}

void StationService::reload() {
    // Every path below ends in ready(), so the manager's reload always completes.
    notifier_.reloading();
    ServiceSettings read = readServiceSettings(commandLine_);
    if (!read.errors.empty()) {
        for (const std::string& error : read.errors) {
            say(daemon::Priority::Error, error);
        }
        say(daemon::Priority::Warning,
            "reload: the file cannot be used; the settings in force stay");
        // Reopened even when the file is rejected, so a SIGHUP still serves log rotation.
        engine_.setup().reopenLog();
        notifier_.ready();
        return;
    }
    usePassedSocket(read.start.options);
    // Compared before apply, which replaces the settings in force with the new ones.
    const SettingsChange change = settingsChange(engine_.setup().settings(), read.start.options);
    if (std::string error = engine_.setup().apply(read.start.options, true); !error.empty()) {
        // An apply error is logged but the reload goes on, so a port change below is still acted
        // on.
        say(daemon::Priority::Error, error);
    }
    if (change.web) {
        say(daemon::Priority::Warning,
            "reload: the web port's settings take effect at the next start");
    }
    if (change.port) {
        try {
            engine_.reopenPort();
        } catch (const std::exception& error) {
            say(daemon::Priority::Error, std::string(error.what()) + "; trying again");
        }
    }
    say(daemon::Priority::Info, read.path.empty()
                                    ? std::string("reloaded the command line (no file)")
                                    : "reloaded " + read.path);
    notifier_.ready();
}

void StationService::stop() {
    // Set before quit, so the status changes made while the engine closes are not sent.
    stopping_ = true;
    notifier_.stopping();
    QCoreApplication::quit();
}

void StationService::tellStatus() {
    const std::string text = engine_.statusText();
    // The closing's own changes are no news once the manager was told the service stops.
    if (!stopping_ && text != toldStatus_) {
        toldStatus_ = text;
        notifier_.status(text);
    }
}

}  // namespace beamlink
