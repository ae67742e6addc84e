// SPDX-License-Identifier: MIT
#pragma once
// The station's settings in effect in a running window: the port to start on, the source of
// the position sent, the exchange log. Applied at start from the command line and
// beamlink.conf; warnings go to standard error and the status line.

#include <QObject>
#include <memory>
#include <string>
#include <vector>

#include "CommandLine.h"

namespace beamlink {

class TForm1;
class ExchangeLog;

class StationControl : public QObject {
public:
    // `demo`: the port is the simulator's, and the log and rotator port are only taken from
    // the command line.
    StationControl(TForm1& form, std::string configPath, bool demo);
    ~StationControl() override;

    // Sets the port (for its next opening), the position source and the log. Returns why the
    // rotator port cannot listen, or an empty string.
    std::string apply(const CommandLineOptions& settings);
    const CommandLineOptions& settings() const { return settings_; }
    const std::string& configPath() const { return configPath_; }

    // On standard error, each on its own line, and on the status line (the first of them).
    void warn(const std::vector<std::string>& warnings);

private:
    void applySource(std::string& error);
    void applyLog();

    TForm1& form_;
    std::string configPath_;
    bool demo_;
    CommandLineOptions settings_;
    bool applied_ = false;
    std::shared_ptr<ExchangeLog> log_;
};

}  // namespace beamlink
