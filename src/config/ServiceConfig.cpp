// SPDX-License-Identifier: MIT
#include "ServiceConfig.h"

#include "SmallFile.h"
#include "TrackerSettings.h"

namespace beamlink {

// The path comes from --config, or else from configFilePath(). An empty default path means there
// is no file to read, and the command line is used alone.
ServiceSettings readServiceSettings(const CommandLineOptions& commandLine) {
    ServiceSettings s;
    const std::string path = commandLine.config.value_or(configFilePath());
    ConfigFile file;
    if (!path.empty()) {
        const SmallFile read = readSmallFile(path, kMaxConfigSize);
        switch (read.status) {
            case SmallFile::Status::missing:
                // Only a file named with --config has to exist; a missing default file adds no
                // error.
                if (commandLine.config) {
                    s.errors.push_back(path + ": no such file (given with --config)");
                }
                break;
            case SmallFile::Status::refused:
                s.errors.push_back(path + ": cannot be read: " + read.why);
                break;
            case SmallFile::Status::read:
                s.path = path;
                // Parsed as the service, so the warnings say only why a line failed, without ";
                // line ignored".
                file = parseConfigText(read.text, path, Program::service);
                break;
        }
    }
    // For the service, every warning about the file counts as an error that stops the start.
    s.errors.insert(s.errors.end(), file.warnings.begin(), file.warnings.end());
    // false means a full combine, not just the place and body.
    s.start = combineSettings(commandLine, file, false);
    if (!s.start.error.empty()) {
        s.errors.push_back(s.start.error);
    }
    return s;
}

SettingsChange settingsChange(const CommandLineOptions& inEffect, const CommandLineOptions& read) {
    SettingsChange change;
    // Compared by the text each value is written as, which reads back as the same value.
    for (int i = 0; i <= static_cast<int>(OptionName::mode); ++i) {
        const auto name = static_cast<OptionName>(i);
        // Comparing the written texts also treats both sides being unset (none == none) as no
        // change.
        if (optionValueText(name, inEffect) == optionValueText(name, read)) {
            continue;
        }
        // The rotctld case sets two flags, so the branches are checked in this order and each
        // option sets only the flags of its first matching branch.
        if (name == OptionName::port || isLineOption(name)) {
            change.port = true;
        } else if (name == OptionName::log) {
            change.log = true;
        } else if (name == OptionName::rotctld) {
            // The rotator port is a source of positions too.
            change.rotator = true;
            change.source = true;
        } else if (name == OptionName::station || name == OptionName::locator ||
                   name == OptionName::target || name == OptionName::azel ||
                   name == OptionName::azelBody) {
            change.source = true;
        } else if (isTrackerOption(name)) {
            change.tracker = true;
        } else if (isWebOption(name)) {
            change.web = true;
        }
        // The mode: kept as it runs.
    }
    return change;
}

}  // namespace beamlink
