// SPDX-License-Identifier: MIT
#include "CommandLine.h"

#include <algorithm>
#include <ostream>
#include <tuple>

#include "OptionValues.h"
#include "PortDefaults.h"

namespace beamlink {

// Walks the arguments once, left to right, and stops at the first error, returning the message
// with whatever options were already set. Conflicts between options are checked only after every
// argument has been read.
CommandLineResult parseCommandLine(const std::vector<std::string>& args, Program which) {
    CommandLineResult result;
    CommandLineOptions& o = result.options;
    // Stores the message and returns the partial result, so each error path is a single return
    // statement.
    auto fail = [&](std::string message) {
        result.error = std::move(message);
        return result;
    };

    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        std::string_view name = arg;
        std::optional<std::string_view> inlineValue;
        // Only an argument that starts with "--" and holds an '=' is split, at the first '=';
        // "--port=a=b" gives the name "--port" and the value "a=b". A single-dash argument keeps
        // its whole text as the name and is reported as unknown.
        if (const std::size_t eq = arg.find('=');
            arg.starts_with("--") && eq != std::string::npos) {
            name = arg.substr(0, eq);
            inlineValue = arg.substr(eq + 1);
        }
        auto option =
            name.starts_with("--") ? optionNamed(name.substr(2)) : std::optional<OptionName>();
        // The window drops --mode here, so it reaches the same unknown-option error as any other
        // name it does not take.
        if (option == OptionName::mode && which != Program::service) {
            option.reset();
        }
        // --help and --version take no value, and with "=..." attached they count as unknown. They
        // do not end the loop, so a later bad argument still makes the line an error.
        if (!option && (name == "--help" || name == "--version") && !inlineValue) {
            (name == "--help" ? o.help : o.version) = true;
            continue;
        }
        // --config is not in the OptionName table, and only the service recognises it.
        const bool config = !option && name == "--config" && which == Program::service;
        if (!option && !config) {
            return fail("unknown option '" + std::string(arg) + "'");
        }
        std::string_view value;
        if (inlineValue) {
            value = *inlineValue;
        } else if (i + 1 < args.size()) {
            value = args[++i];
        } else {
            return fail(std::string(name) + " needs a value");
        }
        // Not a setting: it says where the settings are.
        if (config) {
            if (o.config) {
                return fail("--config given twice");
            }
            if (value.empty() || value.find('\0') != std::string_view::npos) {
                return fail("--config needs a file name");
            }
            o.config = std::string(value);
            continue;
        }
        // --station and --locator both fill o.station, so giving either after the other gets the
        // one "give the place once" error. Any other option counts as already given when
        // optionValueText has text for it.
        const bool place = *option == OptionName::station || *option == OptionName::locator;
        if (place ? o.station.has_value() : optionValueText(*option, o).has_value()) {
            return fail(place ? std::string("give the place once, with --station or --locator")
                              : std::string(name) + " given twice");
        }
        // An empty reason means the value was set. A reason starting with "needs" is appended
        // bare, and any other reason quotes the value, as in "--parity 'x': expected ...".
        if (const std::string why = setOptionValue(*option, value, o); !why.empty()) {
            if (why.starts_with("needs")) {
                return fail(std::string(name) + " " + why);
            }
            // Built by appending: g++ 12 at -O3 warns falsely (-Wrestrict) on "'" + std::string.
            std::string message(name);
            message.append(" '").append(value).append("': ").append(why);
            return fail(message);
        }
    }
    // --station (or --locator), --rotctld and --azel each choose the position sent, so any two of
    // them together is an error. The message names --locator when that is what set the station.
    if (o.station && o.rotctld) {
        return fail(std::string(o.locator ? "--locator" : "--station") +
                    " and --rotctld both choose the position sent: give one of them");
    }
    // --rotctld is named first when it is present; otherwise the message names the option that
    // gave the place.
    if (o.tracker.azel && (o.station || o.rotctld)) {
        return fail(std::string(o.rotctld   ? "--rotctld"
                                : o.locator ? "--locator"
                                            : "--station") +
                    " and --azel both choose the position sent: give one of them");
    }
    return result;
}

namespace {

// "  --data-bits N               ", the option and its value padded to the descriptions.
std::string usageOption(std::string_view option) {
    // Pads to column 30 so that the descriptions line up, but always adds at least one space. For
    // example, "  --baud RATE" (13 characters) is padded to 30, while an option text of 28 or more
    // characters gets a single trailing space.
    std::string text = "  ";
    text.append(option);
    text.resize(std::max<std::size_t>(text.size() + 1, 30), ' ');
    return text;
}

}  // namespace

// The service's own options come first, then the shared ones. The five line options are generated,
// so their listed values and defaults come from the same tables the parser and the port settings
// use.
std::string usageText(std::string_view program, Program which) {
    std::string text = "Usage: " + std::string(program) + " [OPTION]...\n";
    if (which == Program::service) {
        text +=
            "  --config FILE               read FILE instead of "
            "$XDG_CONFIG_HOME/beamlink/beamlink.conf\n"
            "  --mode MODE                 start in this mode: none (default), data, control "
            "or time\n";
    }
    text +=
        "  --port NAME                 start on this serial port (COM2, ttyUSB0, "
        "rfc2217://HOST:PORT)\n"
        "  --station LAT,LON[,HEIGHT]  send the moon for this place (degrees N and E, metres)\n"
        "  --locator LOCATOR           send the moon for the centre of this Maidenhead square\n"
        "  --target BODY               send this body for the place: moon (default), sun, cas-a, "
        "cyg-a, tau-a, vir-a\n"
        "  --rotctld [ADDRESS:]PORT    take positions from Hamlib's rotator protocol "
        "(127.0.0.1 by default)\n"
        "  --azel FILE                 follow WSJT-X's azel.dat (the moon line, or --azel-body)\n"
        "  --azel-body BODY            the line of azel.dat to follow: moon, sun or source\n"
        "  --park AZ,EL                the position a rotator client's park command sends\n"
        "  --move-rate DEG             degrees a second of a rotator client's move at 100 %\n"
        "  --azimuth-offset DEG        added to the azimuth sent, taken off the reports\n"
        "  --elevation-offset DEG      added to the elevation sent, taken off the reports\n"
        "  --azimuth-limits MIN,MAX    an azimuth beyond is sent at the limit\n"
        "  --elevation-limits MIN,MAX  an elevation beyond is sent at the limit\n"
        "  --log FILE                  append each record sent and report received to FILE\n"
        "  --web [ADDRESS:]PORT        serve the station's web page and API "
        "(127.0.0.1 by default)\n"
        "  --web-token-file PATH       the web port's token (needed beyond loopback; "
        "owner-only file)\n"
        "  --web-host NAME[,NAME]      further names the web port answers to (a reverse "
        "proxy's)\n";
    // The values the port dialog lists, and the described line's own without the option.
    const PortSettings described = defaultPortSettings();
    // Each tuple holds an option, its value placeholder and its default from
    // defaultPortSettings(). Each line gets the padded option, the accepted values from
    // lineValuesText, then "(default ...)".
    for (const auto& [option, value, byDefault] :
         {std::tuple{OptionName::baud, " RATE", toText(described.BaudRate)},
          std::tuple{OptionName::dataBits, " N", toText(described.DataBits)},
          std::tuple{OptionName::parity, " PARITY", toText(described.Parity.Bits)},
          std::tuple{OptionName::stopBits, " N", toText(described.StopBits)},
          std::tuple{OptionName::flow, " FLOW", toText(described.FlowControl.summary())}}) {
        text.append(usageOption("--" + std::string(optionText(option)) + value))
            .append(lineValuesText(option))
            .append(" (default ")
            .append(byDefault)
            .append(")\n");
    }
    text +=
        "  --help                      show this help and exit\n"
        "  --version                   show the version and exit\n";
    return text;
}

// On success it moves the parsed options into `options` and returns nullopt. Whenever an exit
// status is returned, `options` is left untouched.
std::optional<int> handleCommandLine(int argc, const char* const* argv, CommandLineOptions& options,
                                     std::ostream& out, std::ostream& err, Program which) {
    const char* const name = which == Program::service ? "beamlinkd" : "beamlink";
    // Falls back to the fixed name when argv is empty or argv[0] is null. Only the text after the
    // last '/' is kept, so "/usr/bin/beamlink" shows as "beamlink".
    std::string program = argc > 0 && argv[0] != nullptr ? argv[0] : name;
    if (const std::size_t slash = program.rfind('/'); slash != std::string::npos) {
        program.erase(0, slash + 1);
    }
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        // A null argv entry becomes an empty argument rather than being skipped, so the values
        // that follow keep their positions.
        args.emplace_back(argv[i] != nullptr ? argv[i] : "");
    }
    CommandLineResult result = parseCommandLine(args, which);
    // An error wins over --help and --version, and --help wins over --version, when several are
    // given.
    if (!result.error.empty()) {
        err << program << ": " << result.error << '\n' << usageText(program, which);
        return 2;
    }
    if (result.options.help) {
        out << usageText(program, which);
        return 0;
    }
    if (result.options.version) {
        // Prints the fixed program name, not argv[0].
        out << name << ' ' << BEAMLINK_VERSION << '\n';
        return 0;
    }
    options = std::move(result.options);
    return std::nullopt;
}

}  // namespace beamlink
