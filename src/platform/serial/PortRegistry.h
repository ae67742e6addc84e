// SPDX-License-Identifier: MIT
#pragma once
// Every port the settings dialog offers: the ports with hardware behind them, the stable names
// under /dev/serial/by-id/, the ports the user registered in a file, and the ports given at
// start. Listing opens no device.

#include <iosfwd>
#include <string>
#include <vector>

namespace beamlink {

// Where ports are looked for; tests point these at fixtures.
struct PortSources {
    std::string sysClassTty = "/sys/class/tty";
    std::string byIdDir = "/dev/serial/by-id";
    // One port name a line, '#' starts a comment.
    std::vector<std::string> registryFiles = defaultRegistryFiles();

    // $XDG_CONFIG_HOME/beamlink/ports (~/.config/beamlink/ports when unset), /etc/beamlink/ports.
    static std::vector<std::string> defaultRegistryFiles();
};

// The entries of `dir` as full paths; empty when it cannot be read.
std::vector<std::string> listByIdPorts(const std::string& dir);

// The port names in one registry file. A missing or unreadable file adds nothing; a malformed
// line is skipped with one line on `warnings`.
std::vector<std::string> readRegisteredPorts(const std::string& file, std::ostream& warnings);

// All sources plus `startPorts`, without duplicates, sorted as text without regard to case.
std::vector<std::string> listAllPorts(const PortSources& sources,
                                      const std::vector<std::string>& startPorts,
                                      std::ostream& warnings);

// The sort order of the "Port" list.
void sortPortNames(std::vector<std::string>& names);

}  // namespace beamlink
