// SPDX-License-Identifier: MIT
#include "CommandLine.h"

#include <arpa/inet.h>

#include <charconv>
#include <cmath>
#include <ostream>

#include "Maidenhead.h"

namespace beamlink {

namespace {

// A whole finite decimal number with '.' whatever the locale.
std::optional<double> number(std::string_view text) {
    // from_chars does not take a leading '+', so one is dropped here: "+52.1" reads as 52.1.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    // Keeps out leading spaces and the words inf and nan, which from_chars would read; "-inf"
    // passes this check but fails the isfinite test below.
    if (text.empty() || !(text.front() == '-' || text.front() == '.' ||
                          (text.front() >= '0' && text.front() <= '9'))) {
        return std::nullopt;
    }
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing text is refused because end stops short: "52.1N" stops at N. Values beyond the
    // double range, such as "1e999", report an error.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// Always returns at least one part: empty text gives one empty part and "a,,b" gives "a", "", "b";
// empty parts later fail number().
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string_view::npos ? at : at - start));
        if (at == std::string_view::npos) {
            return parts;
        }
        start = at + 1;
    }
}

std::optional<Station> parseStation(std::string_view text) {
    const auto parts = split(text, ',');
    // "52.2,5.1" gives height 0, "52.2,5.1,10" gives height 10, and a fourth part or a trailing
    // comma is refused.
    if (parts.size() < 2 || parts.size() > 3) {
        return std::nullopt;
    }
    const auto lat = number(parts[0]);
    const auto lon = number(parts[1]);
    const auto height = parts.size() == 3 ? number(parts[2]) : std::optional<double>(0.0);
    // All bounds are inclusive: latitude -90..90, longitude -180..180 degrees, height
    // -1000..100000 metres.
    if (!lat || !lon || !height || *lat < -90 || *lat > 90 || *lon < -180 || *lon > 180 ||
        *height < -1000 || *height > 100000) {
        return std::nullopt;
    }
    return Station{*lat, *lon, *height};
}

// inet_pton needs a zero-terminated string, hence std::string; 16 bytes hold an IPv6 address. Host
// names other than localhost are not looked up and are refused.
bool isAddress(const std::string& host) {
    unsigned char buffer[16];
    return host == "localhost" || inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
           inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

std::optional<RotctldAddress> parseRotctld(std::string_view text) {
    RotctldAddress address;
    std::string_view portText = text;
    // The last colon is the separator, so "[::1]:4533" splits into "[::1]" and "4533", and
    // unbracketed "::1:4533" gives host "::1". Text without a colon is only a port and leaves the
    // host at RotctldAddress's default.
    const std::size_t colon = text.rfind(':');
    if (colon != std::string_view::npos) {
        std::string_view host = text.substr(0, colon);
        portText = text.substr(colon + 1);
        // Brackets are removed only as a pair around the whole host.
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
            host = host.substr(1, host.size() - 2);
        }
        address.host = std::string(host);
        // An embedded zero would end c_str() early, so inet_pton would see only the text before
        // it; such hosts are refused. An empty host, as in ":4533", fails isAddress.
        if (host.find('\0') != std::string_view::npos || !isAddress(address.host)) {
            return std::nullopt;
        }
    }
    unsigned port = 0;
    const auto [end, error] =
        std::from_chars(portText.data(), portText.data() + portText.size(), port);
    // from_chars for unsigned takes no sign, an overflowing number reports an error, and 0 or
    // anything above 65535 is refused.
    if (portText.empty() || error != std::errc() || end != portText.data() + portText.size() ||
        port < 1 || port > 65535) {
        return std::nullopt;
    }
    address.port = static_cast<std::uint16_t>(port);
    return address;
}

// "moon, sun, cas-a, cyg-a, tau-a or vir-a"
std::string targetNames() {
    // Names joined with commas and " or " before the last; a single name gets no separator.
    std::string text;
    for (std::size_t i = 0; i < kBodyNames.size(); ++i) {
        if (i > 0) {
            text += i + 1 == kBodyNames.size() ? " or " : ", ";
        }
        text += kBodyNames[i].second;
    }
    return text;
}

}  // namespace

CommandLineResult parseCommandLine(const std::vector<std::string>& args) {
    CommandLineResult result;
    CommandLineOptions& o = result.options;
    bool locatorGiven = false;
    // Stores the message and returns a copy of result, so parsing ends at the first problem found.
    auto fail = [&](std::string message) {
        result.error = std::move(message);
        return result;
    };

    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        std::string_view name = arg;
        std::optional<std::string_view> inlineValue;
        // Only options starting with "--" are split at '=': "--port=COM2" gives name "--port" and
        // value "COM2", and "--port=" an empty value that is refused below.
        if (const std::size_t eq = arg.find('=');
            arg.starts_with("--") && eq != std::string::npos) {
            name = arg.substr(0, eq);
            inlineValue = arg.substr(eq + 1);
        }
        const bool takesValue = name == "--port" || name == "--station" || name == "--locator" ||
                                name == "--rotctld" || name == "--target";
        // --help and --version take no value, so "--help=x" falls through to the unknown option
        // error. Both may be given; handleCommandLine then answers with the help.
        if (!takesValue && (name == "--help" || name == "--version") && !inlineValue) {
            (name == "--help" ? o.help : o.version) = true;
            continue;
        }
        if (!takesValue) {
            // Everything else, including plain words and single-dash options, is an error.
            return fail("unknown option '" + std::string(arg) + "'");
        }
        std::string_view value;
        if (inlineValue) {
            value = *inlineValue;
        } else if (i + 1 < args.size()) {
            // The next argument is the value even when it starts with "--": "--port --help" names
            // the port "--help".
            value = args[++i];
        } else {
            return fail(std::string(name) + " needs a value");
        }
        // Built by appending: g++ 12 at -O3 warns falsely (-Wrestrict) on "'" + std::string.
        std::string quoted(1, '\'');
        quoted.append(value).push_back('\'');

        if (name == "--port") {
            if (o.port) {
                return fail("--port given twice");
            }
            if (value.empty() || value.find('\0') != std::string_view::npos) {
                return fail("--port needs a port name");
            }
            o.port = std::string(value);
        } else if (name == "--station" || name == "--locator") {
            // --station and --locator share one slot, so either given twice, or both together, is
            // refused.
            if (o.station) {
                return fail("give the place once, with --station or --locator");
            }
            if (name == "--station") {
                o.station = parseStation(value);
                if (!o.station) {
                    return fail("--station " + quoted +
                                ": expected LAT,LON[,HEIGHT] in degrees (-90..90, -180..180) and "
                                "metres");
                }
            } else {
                const auto centre = locatorCentre(value);
                if (!centre) {
                    return fail("--locator " + quoted +
                                ": expected a Maidenhead locator of 4, 6 or 8 characters, such "
                                "as JO22 or JO22nb");
                }
                // A locator carries no height, so the station is placed at 0 m.
                o.station = Station{centre->latitude, centre->longitude, 0.0};
                // Remembered only to name the right option in the conflict message after the loop.
                locatorGiven = true;
            }
        } else if (name == "--target") {
            if (o.target) {
                return fail("--target given twice");
            }
            o.target = bodyFromName(value);
            if (!o.target) {
                return fail("--target " + quoted + ": expected " + targetNames());
            }
        } else {
            // Only --rotctld reaches this branch: the other four names that take a value are
            // handled above.
            if (o.rotctld) {
                return fail("--rotctld given twice");
            }
            o.rotctld = parseRotctld(value);
            if (!o.rotctld) {
                return fail("--rotctld " + quoted +
                            ": expected [ADDRESS:]PORT with an IP address and a port 1..65535");
            }
        }
    }
    // A body is pointed at from a place; alone it would silently send the fixed position.
    if (o.target && !o.station) {
        return fail("--target needs the place it is seen from: give --station or --locator");
    }
    // Checked after every argument is read, so the conflict is found whatever the order of the
    // options, though an error in a single option is reported first.
    if (o.station && o.rotctld) {
        return fail(std::string(locatorGiven ? "--locator" : "--station") +
                    " and --rotctld both choose the position sent: give one of them");
    }
    return result;
}

std::string usageText(std::string_view program) {
    std::string text = "Usage: " + std::string(program) + " [OPTION]...\n";
    text +=
        "  --port NAME                 start on this serial port (COM2, ttyUSB0, "
        "rfc2217://HOST:PORT)\n"
        "  --station LAT,LON[,HEIGHT]  send the moon for this place (degrees N and E, metres)\n"
        "  --locator LOCATOR           send the moon for the centre of this Maidenhead square\n"
        "  --target BODY               send this body for the place: moon (default), sun, cas-a, "
        "cyg-a, tau-a, vir-a\n"
        "  --rotctld [ADDRESS:]PORT    take positions from Hamlib's rotator protocol "
        "(127.0.0.1 by default)\n"
        "  --help                      show this help and exit\n"
        "  --version                   show the version and exit\n";
    return text;
}

std::optional<int> handleCommandLine(int argc, const char* const* argv, CommandLineOptions& options,
                                     std::ostream& out, std::ostream& err) {
    // argv[0] may be missing or null; only the text after the last '/' is used in messages.
    std::string program = argc > 0 && argv[0] != nullptr ? argv[0] : "beamlink";
    if (const std::size_t slash = program.rfind('/'); slash != std::string::npos) {
        program.erase(0, slash + 1);
    }
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        // Null entries become empty strings, which parseCommandLine refuses as an unknown option.
        args.emplace_back(argv[i] != nullptr ? argv[i] : "");
    }
    CommandLineResult result = parseCommandLine(args);
    // Every message given to fail is non-empty, so an empty error means the parse succeeded.
    if (!result.error.empty()) {
        err << program << ": " << result.error << '\n' << usageText(program);
        // Exit code 2 for a usage error, 0 after the help or the version, and nullopt to go on;
        // options is assigned only in that last case.
        return 2;
    }
    if (result.options.help) {
        out << usageText(program);
        return 0;
    }
    if (result.options.version) {
        out << "beamlink " << BEAMLINK_VERSION << '\n';
        return 0;
    }
    options = std::move(result.options);
    return std::nullopt;
}

}  // namespace beamlink
