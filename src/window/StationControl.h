// SPDX-License-Identifier: MIT
#pragma once
// The station's settings in effect in a running window: the port to start on, the source of
// the position sent, the exchange log. Applied at start from the command line and
// beamlink.conf, and from the Station dialog, which its "Station…" button opens; warnings go
// to standard error and the status line.

#include <QObject>
#include <memory>
#include <string>
#include <vector>

#include "CommandLine.h"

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

private:
    void applySource(std::string& error);
    void applyLog();
    std::string save(const CommandLineOptions& chosen) const;

    TForm1& form_;
    std::string configPath_;
    bool demo_ = false;
    bool applied_ = false;
    CommandLineOptions settings_;
    std::shared_ptr<ExchangeLog> log_;
    QPushButton* button_;
};

}  // namespace beamlink
