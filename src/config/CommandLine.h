// SPDX-License-Identifier: MIT
#pragma once
// The command line: every option is opt-in; with none the program behaves as it always did.
// No Qt, so it can be tested and fuzzed on its own.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Body.h"
#include "LineSettings.h"
#include "MoonPosition.h"
#include "OptionValues.h"
#include "TrackerSettings.h"
#include "WebSettings.h"

namespace beamlink {

struct RotctldAddress {
    std::string host = "127.0.0.1";  // an IPv4 or IPv6 literal, or "localhost"
    std::uint16_t port = 0;          // 1..65535
};

// The window takes the options both programs share; the service also --config and --mode.
enum class Program { window, service };

struct CommandLineOptions {
    bool help = false;
    bool version = false;
    std::optional<std::string> port;        // --port NAME
    std::optional<Station> station;         // --station, or the centre of --locator's square
    std::optional<std::string> locator;     // --locator as given, when it set the station
    std::optional<RotctldAddress> rotctld;  // --rotctld [ADDRESS:]PORT
    std::optional<Body> target;             // --target NAME, with a station; moon when unset
    std::optional<std::string> log;         // --log FILE, the exchange log
    TrackerSettings tracker;                // park, corrections, azel.dat
    LineSettings line;                      // --baud, --data-bits, --parity, --stop-bits, --flow
    WebSettings web;                        // --web, --web-token-file, --web-host
    std::optional<StartMode> mode;          // --mode, the service's only; none when unset
    std::optional<std::string> config;      // --config FILE, the service's only
};

struct CommandLineResult {
    CommandLineOptions options;
    std::string error;  // empty when the line is good
};

// `args` without the program name. Options take their value as the next argument or after '='.
// The window does not know --config and --mode.
CommandLineResult parseCommandLine(const std::vector<std::string>& args,
                                   Program which = Program::window);

// One line per option `which` takes.
std::string usageText(std::string_view program, Program which = Program::window);

// Parses argv and answers --help (usage on `out`, 0), --version ("beamlink <version>", or
// "beamlinkd <version>" for the service; 0) and a bad line (the error and the usage on `err`, 2):
// the exit status when the program ends here.
std::optional<int> handleCommandLine(int argc, const char* const* argv, CommandLineOptions& options,
                                     std::ostream& out, std::ostream& err,
                                     Program which = Program::window);

}  // namespace beamlink
