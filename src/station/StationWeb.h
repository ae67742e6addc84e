// SPDX-License-Identifier: MIT
#pragma once
// The web port over the station engine: the status the page and the API show, read from the
// engine at each request and each change, and the page's mode selection done as the click.
// Both the window and the service start it from the web settings (WebSettings.h).

#include <QObject>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "WebBackend.h"
#include "WebServer.h"
#include "WebSettings.h"

namespace beamlink {

class StationEngine;

// The server's settings from web=, web-token-file= and web-host=, or why the web port cannot
// start: a token file that cannot be used, or a non-loopback address without a token. Without
// a token file, `credentialsFolder` (systemd's $CREDENTIALS_DIRECTORY, when set) is looked in
// for `web-token`. Needs `settings.endpoint`.
std::variant<web::WebServerConfig, std::string> webServerConfig(
    const WebSettings& settings, const std::optional<std::string>& credentialsFolder);

class StationWeb;

// The web port as `settings` ask for it: null without web=, or when it cannot start (then
// `why` says why: the token, the address, the port in use).
std::unique_ptr<StationWeb> startStationWeb(StationEngine& engine, const WebSettings& settings,
                                            const std::optional<std::string>& credentialsFolder,
                                            std::string& why);

class StationWeb : public QObject, public web::WebBackend {
public:
    explicit StationWeb(StationEngine& engine);
    ~StationWeb() override;

    // Listens; why not when it cannot (the port in use, the address not on this machine).
    std::optional<std::string> start(web::WebServerConfig config);
    // Null before start() succeeded.
    web::WebServer* server() const { return server_.get(); }

    web::WebStatus status() const override;
    web::ModeOutcome select(web::WebMode mode) override;
    std::optional<std::vector<std::string>> logTail(std::size_t lines) const override;

private:
    void changed();

    StationEngine& engine_;
    // The last report and when it came: the engine keeps no time of its own for it.
    std::optional<web::WebAntenna> antenna_;
    // The rotator's last command on the steady clock and as UTC, converted once: converting at
    // each status would move it by microseconds, and a different text is an event.
    mutable std::optional<std::pair<std::chrono::steady_clock::time_point, web::UtcTime>>
        lastCommand_;
    std::unique_ptr<web::WebServer> server_;
};

}  // namespace beamlink
