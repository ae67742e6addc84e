// SPDX-License-Identifier: MIT
#include "StationWeb.h"

#include <sys/stat.h>
#include <algorithm>
#include <exception>
#include <fstream>

#include "PositionSources.h"
#include "RotctldServer.h"
#include "StationEngine.h"
#include "StationSetup.h"
#include "TokenFile.h"

namespace beamlink {

namespace {

// The credential's name in the unit's LoadCredential= line.
constexpr const char* kCredentialName = "web-token";
// The log's tail is read from its end; lines are short, so this holds far more than asked.
constexpr std::streamoff kLogTailBytes = 256 * 1024;

// Maps the engine's selected entry to the page's mode by where each action leaves the selection
// rather than by the action itself. Any index outside 0..4 also shows as None.
web::WebMode webMode(int itemIndex) {
    switch (itemIndex) {
        case kSendData:
        case kUpdateTime:  // ends on "Send data to beam unit"
            return web::WebMode::Data;
        case kSendDataAndControl:
            return web::WebMode::Control;
        default:  // "Update COM info" ends on "No external unit"
            return web::WebMode::None;
    }
}

// The reverse mapping, used when the page selects a mode. Time selects "Update time", whose action
// then moves the selection on to "Send data to beam unit". No web mode selects "Update COM info".
// The final return covers a value outside the enumeration's named ones.
int itemIndexOf(web::WebMode mode) {
    switch (mode) {
        case web::WebMode::None:
            return kNoExternalUnit;
        case web::WebMode::Data:
            return kSendData;
        case web::WebMode::Control:
            return kSendDataAndControl;
        case web::WebMode::Time:
            return kUpdateTime;
    }
    return kNoExternalUnit;
}

// Converts a steady-clock instant to wall time by subtracting its age from the system clock's now.
// For example, a command 2.5 s old gives system now minus 2.5 s. Because both nows are read at the
// call, repeated calls for the same instant differ slightly.
web::UtcTime utcOf(std::chrono::steady_clock::time_point at) {
    return std::chrono::time_point_cast<web::UtcTime::duration>(
        std::chrono::system_clock::now() -
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::steady_clock::now() - at));
}

// Splits on '\n' and keeps empty lines. Text ending in a newline yields a trailing empty string,
// and empty text yields one empty string. For example, "a\nb\n" gives {"a", "b", ""}. The `<=` in
// the loop condition is what pushes that last piece.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return lines;
}

}  // namespace

// An explicit token file always wins. An empty credentials folder is ignored. A token read error
// or a missing token on a non-loopback endpoint returns the message instead of a config; loopback
// without a token is accepted.
std::variant<web::WebServerConfig, std::string> webServerConfig(
    const WebSettings& settings, const std::optional<std::string>& credentialsFolder) {
    web::WebServerConfig config;
    config.endpoint = settings.endpoint.value_or(web::WebEndpoint{});
    config.hostNames = settings.hostNames;
    std::optional<std::string> tokenPath = settings.tokenFile;
    if (!tokenPath && credentialsFolder && !credentialsFolder->empty()) {
        const std::string path = *credentialsFolder + "/" + kCredentialName;
        struct stat info {};
        // Only an entry that exists in the folder becomes the token path. Without it there is no
        // token, and the loopback check below decides.
        if (::lstat(path.c_str(), &info) == 0) {
            tokenPath = path;
        }
    }
    if (tokenPath) {
        auto read = web::readTokenFile(*tokenPath);
        if (const auto* error = std::get_if<web::TokenFileError>(&read)) {
            return "web port " + config.endpoint.text() + ": " + error->reason;
        }
        config.token = std::get<std::string>(std::move(read));
    }
    if (!config.token && !config.endpoint.loopback()) {
        return "web port " + config.endpoint.text() +
               ": an address beyond loopback needs a token; give web-token-file=PATH (a file "
               "only its owner can read) or serve on 127.0.0.1 behind SSH or a TLS proxy";
    }
    return config;
}

std::unique_ptr<StationWeb> startStationWeb(StationEngine& engine, const WebSettings& settings,
                                            const std::optional<std::string>& credentialsFolder,
                                            std::string& why) {
    // Cleared first, so a null result with an empty `why` means web= was not given, not that
    // starting failed.
    why.clear();
    if (!settings.endpoint) {
        return nullptr;
    }
    auto config = webServerConfig(settings, credentialsFolder);
    if (auto* error = std::get_if<std::string>(&config)) {
        why = std::move(*error);
        return nullptr;
    }
    auto web = std::make_unique<StationWeb>(engine);
    // The config is moved into the server. A listen failure leaves no StationWeb behind.
    if (auto error = web->start(std::get<web::WebServerConfig>(std::move(config)))) {
        why = std::move(*error);
        return nullptr;
    }
    return web;
}

// The engine keeps no time for reports, so the antenna's time is stamped here on arrival. Every
// other engine signal only tells the server that the status may differ.
StationWeb::StationWeb(StationEngine& engine) : engine_(engine) {
    connect(&engine_, &StationEngine::antennaReported, this, [this] {
        antenna_ = web::WebAntenna{
            {static_cast<double>(engine_.state().AntennaAz),
             static_cast<double>(engine_.state().AntennaEl)},
            std::chrono::time_point_cast<web::UtcTime::duration>(std::chrono::system_clock::now())};
        changed();
    });
    connect(&engine_, &StationEngine::statusChanged, this, [this] { changed(); });
    connect(&engine_, &StationEngine::moonChanged, this, [this] { changed(); });
    connect(&engine_, &StationEngine::selectionChanged, this, [this] { changed(); });
}

StationWeb::~StationWeb() = default;

std::optional<std::string> StationWeb::start(web::WebServerConfig config) {
    auto server = std::make_unique<web::WebServer>(*this, std::move(config));
    if (auto error = server->listen()) {
        return error;
    }
    server_ = std::move(server);
    return std::nullopt;
}

// Before start() succeeds there is no server, so engine signals arriving earlier are dropped.
void StationWeb::changed() {
    if (server_) {
        server_->statusChanged();
    }
}

// Built afresh from the engine on every call; nothing but the antenna report and the rotator time
// is kept between calls.
web::WebStatus StationWeb::status() const {
    web::WebStatus s;
    const LinkState& state = engine_.state();
    s.mode = webMode(engine_.ItemIndex());
    s.timePending = state.TimePending;
    const TComPort& port = engine_.comPort();
    s.link = !port.Connected() ? web::WebLink::Closed
             : port.Lost()     ? web::WebLink::Lost
                               : web::WebLink::Open;
    // CTS is shown only on an open line, so the level last reported is hidden while the line is
    // closed or lost.
    s.cts = engine_.ctsOn() && s.link == web::WebLink::Open;
    s.port = port.Port();
    s.sent = {static_cast<double>(state.MoonAz), static_cast<double>(state.MoonEl)};
    s.antenna = antenna_;
    s.records = engine_.recordsSent();
    s.statusText = engine_.statusText();
    // Beyond the first line (the link) and the source's line, each line is a warning.
    const std::string source = engine_.sourceText();
    std::vector<std::string> lines = linesOf(s.statusText);
    // Starts at 1 to skip the link line. Empty lines and the source's line are dropped, and each
    // remaining line is moved into the warnings.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (!lines[i].empty() && lines[i] != source) {
            s.warnings.push_back(std::move(lines[i]));
        }
    }
    // Client count and last command are shown only when the position source is a rotator source.
    if (const auto* rotator = dynamic_cast<const RotatorSource*>(engine_.positionSource())) {
        web::WebRotator r;
        r.clients = rotator->server().clientCount();
        if (const auto at = rotator->server().lastCommandAt()) {
            // The UTC value is converted again only when the steady instant changes, so repeated
            // status calls keep producing the same text.
            if (!lastCommand_ || lastCommand_->first != *at) {
                lastCommand_ = std::pair{*at, utcOf(*at)};
            }
            r.lastCommand = lastCommand_->second;
        }
        s.rotator = r;
    }
    return s;
}

web::ModeOutcome StationWeb::select(web::WebMode mode) {
    // "Update COM info" is selected only while its settings dialog is open, with the port
    // closed: a selection now would run inside that action, which then undoes it.
    if (engine_.ItemIndex() == kUpdateComInfo) {
        return web::ModeOutcome::busy(
            "the port settings dialog is open in the window; close it first");
    }
    try {
        engine_.RadioGroup1Click(itemIndexOf(mode));
    } catch (const std::exception& error) {
        // As a click's error: said, and the selection has moved all the same.
        engine_.say(Severity::Error, std::string("web port: selecting the mode: ") + error.what());
        return web::ModeOutcome::openingFailed(error.what());
    }
    return web::ModeOutcome::ok();
}

// Returns nullopt when no log is set, and an empty list when the file cannot be opened. At most
// the last kLogTailBytes are read.
std::optional<std::vector<std::string>> StationWeb::logTail(std::size_t count) const {
    const auto& path = engine_.setup().settings().log;
    if (!path) {
        return std::nullopt;
    }
    std::ifstream file(*path, std::ios::binary);
    if (!file) {
        return std::vector<std::string>{};
    }
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    const std::streamoff from = std::max<std::streamoff>(0, size - kLogTailBytes);
    file.seekg(from);
    std::string text(static_cast<std::size_t>(size - from), '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    // Trimmed to what was actually read, in case the file shrank after its size was taken.
    text.resize(static_cast<std::size_t>(file.gcount()));
    std::vector<std::string> lines = linesOf(text);
    // A cut first line is not a line of the log; the text after the last newline is unfinished.
    if (from > 0 && !lines.empty()) {
        lines.erase(lines.begin());
    }
    if (!lines.empty()) {
        lines.pop_back();
    }
    // Keeps the newest `count` lines; a count of zero leaves none.
    if (lines.size() > count) {
        lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
    }
    return lines;
}

}  // namespace beamlink
