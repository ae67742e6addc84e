// SPDX-License-Identifier: MIT
// A WebServer over a scripted station, for the browser check (tests/web/browser_check.py).
// Prints "port N" once it listens; then reads commands a line each from standard input:
//   antenna AZ EL   a report from the antenna, now
//   sent AZ EL      the position being sent
//   quit
// and prints "mode M" for each mode the page selects.
// usage: web_probe [[ADDRESS:]PORT] [TOKEN_FILE]   (port 0: any free port)

#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <chrono>
#include <iostream>
#include <sstream>
#include <string>

#include "TokenFile.h"
#include "WebEndpoint.h"
#include "WebServer.h"

namespace {

using namespace beamlink::web;

class ScriptedStation : public WebBackend {
public:
    WebStatus current;

    WebStatus status() const override { return current; }
    ModeOutcome select(WebMode mode) override {
        std::cout << "mode " << formatWebMode(mode) << std::endl;
        current.mode = mode == WebMode::Time ? WebMode::Data : mode;
        current.link = mode == WebMode::None ? WebLink::Closed : WebLink::Open;
        current.timePending = mode == WebMode::Time;
        describe();
        return ModeOutcome::ok();
    }
    std::optional<std::vector<std::string>> logTail(std::size_t) const override {
        return std::nullopt;
    }
    void describe() {
        current.statusText = "probe: " + std::string(formatWebLink(current.link)) + ", " +
                             std::to_string(current.records) + " records";
    }
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ScriptedStation station;
    station.current.port = "rfc2217://127.0.0.1:7000";
    station.current.sent = {180, 30};
    station.describe();

    WebServerConfig config;
    const std::string where = argc > 1 ? argv[1] : "0";
    // Port 0 takes any free port; the option's text itself takes 1..65535 only.
    const bool anyPort = where == "0" || where.ends_with(":0");
    const auto parsed = parseWebEndpoint(anyPort ? where.substr(0, where.size() - 1) + "1" : where);
    if (const auto* error = std::get_if<std::string>(&parsed)) {
        std::cerr << "web_probe: " << *error << std::endl;
        return 2;
    }
    config.endpoint = std::get<WebEndpoint>(parsed);
    if (anyPort) {
        config.endpoint.port = 0;
    }
    if (argc > 2) {
        const auto token = readTokenFile(argv[2]);
        if (const auto* error = std::get_if<TokenFileError>(&token)) {
            std::cerr << error->reason << std::endl;
            return 2;
        }
        config.token = std::get<std::string>(token);
    }
    WebServer server(station, config);
    if (const auto error = server.listen()) {
        std::cerr << *error << std::endl;
        return 2;
    }
    std::cout << "port " << server.port() << std::endl;

    std::string pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[512];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof(buffer));
        if (n <= 0) {
            QCoreApplication::quit();
            return;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            std::istringstream line(pending.substr(0, end));
            pending.erase(0, end + 1);
            std::string command;
            double az = 0;
            double el = 0;
            line >> command >> az >> el;
            if (command == "quit") {
                QCoreApplication::quit();
                return;
            }
            if (command == "antenna") {
                station.current.antenna = WebAntenna{{az, el}, std::chrono::system_clock::now()};
                ++station.current.records;
            } else if (command == "sent") {
                station.current.sent = {az, el};
            }
            station.describe();
            server.statusChanged();
            std::cout << "ok" << std::endl;
        }
    });
    return QCoreApplication::exec();
}
