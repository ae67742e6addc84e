// SPDX-License-Identifier: MIT
#pragma once
// beamlinkd's settings: its command line with its file, read at start and again at each reload.
// The window goes on past a file it cannot use; the service, whose operator sees only the
// journal, does not start on one (exit 2, which the unit does not restart on). No Qt.

#include <string>
#include <vector>

#include "CommandLine.h"
#include "StationConfig.h"

namespace beamlink {

struct ServiceSettings {
    std::string path;                 // the file read, or empty when there was none to read
    StartSettings start;              // the command line over the file; start.error is in errors
    std::vector<std::string> errors;  // none: go on; else exit 2, each a line for the journal
};

// Reads --config's file, or $XDG_CONFIG_HOME/beamlink/beamlink.conf without it, and combines it
// with the command line. Errors: --config's file missing; a file that cannot be read (no
// permission, a directory, a FIFO, too large, not UTF-8 text); each line it cannot use, as
// FILE:LINE: why. The default file missing is no error: the command line alone is used.
ServiceSettings readServiceSettings(const CommandLineOptions& commandLine);

// What a reload changed, by what has to happen for it. The mode is not among them: a reload
// keeps the mode that runs.
struct SettingsChange {
    bool port = false;     // the port's name or a line setting: reopen it
    bool log = false;      // another exchange log file (the log is reopened at every reload)
    bool source = false;   // what the position sent comes from: place, body, azel.dat, rotator
    bool rotator = false;  // the rotator port's address: listen there instead
    bool tracker = false;  // park, move rate, corrections or limits
    bool web = false;      // the web port's address, token file or names: taken at the next start
    bool operator==(const SettingsChange&) const = default;
};

// `inEffect` the settings the service runs with, `read` those the reload just read.
SettingsChange settingsChange(const CommandLineOptions& inEffect, const CommandLineOptions& read);

}  // namespace beamlink
