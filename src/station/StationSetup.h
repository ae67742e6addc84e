// SPDX-License-Identifier: MIT
#pragma once
// The station's settings in effect: the port to open, the source of the position sent, the
// pointing corrections and the exchange log. Applied at start from the command line and
// beamlink.conf, and again from the window's Station dialog or the service's reload; warnings
// go to the engine's lines and its status line.

#include <QObject>
#include <memory>
#include <string>
#include <vector>

#include "CommandLine.h"

namespace beamlink {

class StationEngine;
class ExchangeLog;

class StationSetup : public QObject {
public:
    explicit StationSetup(StationEngine& engine);
    ~StationSetup() override;

    // The demo's port is its simulator's: the settings never set it.
    void setDemo(bool demo) { demo_ = demo; }
    bool demo() const { return demo_; }

    // Sets the port (for its next opening), the position source (when it changed) and the log
    // (when it changed or `reopenLog`, from the next line). Returns why the rotator port cannot
    // listen, or an empty string.
    std::string apply(const CommandLineOptions& settings, bool reopenLog = false);
    const CommandLineOptions& settings() const { return settings_; }

    // A listening socket the service manager passed for the rotator port: each rotator source
    // made from now on serves there (on a copy) instead of binding its address.
    void setRotatorSocket(int listeningSocket) { rotatorSocket_ = listeningSocket; }

    // The log's next line goes to a file opened afresh under its name (after a rotation).
    void reopenLog();

    // Each on a line of its own, and on the status line (the first of them).
    void warn(const std::vector<std::string>& warnings);

private:
    void applySource(std::string& error);
    void applyLog();

    StationEngine& engine_;
    bool demo_ = false;
    bool applied_ = false;
    CommandLineOptions settings_;
    std::shared_ptr<ExchangeLog> log_;
    int rotatorSocket_ = -1;
};

}  // namespace beamlink
