// SPDX-License-Identifier: MIT
#include "RotatorProtocol.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <vector>

namespace beamlink {

namespace {

// Hamlib's error numbers, as sent after "RPRT ".
constexpr int kOk = 0;
constexpr int kInvalid = -1;    // bad or missing argument, unknown command
constexpr int kTimeout = -5;    // no antenna report to trust, or the link is down
constexpr int kIoError = -6;    // stopping raised an error
constexpr int kNotAvail = -11;  // a rotctld command this rotator does not have

enum class Command { SetPos, GetPos, Stop, GetInfo, DumpState, Quit, NotAvailable, Unknown };

struct Name {
    char letter;  // 0: long form only
    std::string_view name;
    Command command;
};

constexpr Name kNames[] = {
    {'P', "set_pos", Command::SetPos},
    {'p', "get_pos", Command::GetPos},
    {'S', "stop", Command::Stop},
    {'_', "get_info", Command::GetInfo},
    {0, "dump_state", Command::DumpState},
    {'q', "quit", Command::Quit},
    {'Q', "", Command::Quit},
    {'K', "park", Command::NotAvailable},
    {'R', "reset", Command::NotAvailable},
    {'M', "move", Command::NotAvailable},
    {'s', "get_status", Command::NotAvailable},
    {'V', "set_level", Command::NotAvailable},
    {'v', "get_level", Command::NotAvailable},
    {'U', "set_func", Command::NotAvailable},
    {'u', "get_func", Command::NotAvailable},
    {'X', "set_parm", Command::NotAvailable},
    {'x', "get_parm", Command::NotAvailable},
    {'C', "set_conf", Command::NotAvailable},
    {'w', "send_cmd", Command::NotAvailable},
    {'1', "dump_caps", Command::NotAvailable},
    {'L', "lonlat2loc", Command::NotAvailable},
    {'l', "loc2lonlat", Command::NotAvailable},
    {'D', "dms2dec", Command::NotAvailable},
    {'d', "dec2dms", Command::NotAvailable},
    {'E', "dmmm2dec", Command::NotAvailable},
    {'e', "dec2dmmm", Command::NotAvailable},
    {'B', "qrb", Command::NotAvailable},
    {'A', "a_sp2a_lp", Command::NotAvailable},
    {'a', "d_sp2d_lp", Command::NotAvailable},
};

const Name* findLetter(char c) {
    for (const Name& n : kNames) {
        if (n.letter != 0 && n.letter == c) {
            return &n;
        }
    }
    return nullptr;
}

const Name* findLong(std::string_view name) {
    for (const Name& n : kNames) {
        if (!n.name.empty() && n.name == name) {
            return &n;
        }
    }
    return nullptr;
}

bool isSpace(char c) {
    return c == ' ' || c == '\t';
}

std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isSpace(text[i])) {
            ++i;
        }
        const std::size_t start = i;
        while (i < text.size() && !isSpace(text[i])) {
            ++i;
        }
        if (i > start) {
            out.push_back(text.substr(start, i - start));
        }
    }
    return out;
}

// A whole finite decimal number, '.' as the separator whatever the locale. A decimal comma is
// taken too, as rotctld takes it: tracking programs format with the user's locale.
std::optional<long double> number(std::string_view original) {
    std::string copy(original);
    if (const std::size_t comma = copy.find(','); comma != std::string::npos) {
        copy[comma] = '.';
    }
    std::string_view text = copy;
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text.front())) ||
                          text.front() == '-' || text.front() == '.')) {
        return std::nullopt;  // also keeps out "inf" and "nan"
    }
    long double value = 0;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::string twoDecimals(long double value) {
    char buffer[64];
    const auto [end, error] = std::to_chars(
        buffer, buffer + sizeof buffer, static_cast<double>(value), std::chars_format::fixed, 2);
    return error == std::errc() ? std::string(buffer, end) : std::string("0.00");
}

std::string report(int code) {
    return "RPRT " + std::to_string(code) + "\n";
}

}  // namespace

long double foldAzimuth(long double az) {
    long double folded = std::fmod(az, 360.0L);
    if (folded < 0) {
        folded += 360.0L;
    }
    // -0 and what rounds up to 360 are north.
    return folded >= 360.0L || folded == 0 ? 0.0L : folded;
}

RotatorSession::RotatorSession(std::string info) : info_(std::move(info)) {}

std::string RotatorSession::receive(std::string_view bytes, RotatorTarget& target) {
    std::string out;
    for (const char c : bytes) {
        if (closed_) {
            break;
        }
        if (c == '\n' || c == '\r') {
            out += command(pending_, target);
            pending_.clear();
            continue;
        }
        if (pending_.size() >= kMaxCommandLine) {
            // Nothing of an over-long line is obeyed.
            pending_.clear();
            closed_ = true;
            out += report(kInvalid);
            break;
        }
        pending_ += c;
    }
    return out;
}

std::string RotatorSession::command(std::string_view line, RotatorTarget& target) {
    while (!line.empty() && isSpace(line.front())) {
        line.remove_prefix(1);
    }
    if (line.empty()) {
        return {};
    }

    // Extended response: '+' puts each item on a line, ';' '|' ',' separate them instead.
    bool extended = false;
    char separator = '\n';
    if (line.front() == '+' || line.front() == ';' || line.front() == '|' || line.front() == ',') {
        extended = true;
        separator = line.front() == '+' ? '\n' : line.front();
        line.remove_prefix(1);
    }

    const Name* name = nullptr;
    std::string_view rest;
    if (!line.empty() && line.front() == '\\') {
        std::size_t end = 1;
        while (end < line.size() && !isSpace(line[end])) {
            ++end;
        }
        name = findLong(line.substr(1, end - 1));
        rest = line.substr(end);
    } else if (!line.empty()) {
        name = findLetter(line.front());
        rest = line.substr(1);
    }
    const std::vector<std::string_view> args = words(rest);
    const Command cmd = name != nullptr ? name->command : Command::Unknown;

    if (cmd == Command::Quit) {
        closed_ = true;
        return {};
    }
    if (cmd == Command::Unknown || cmd == Command::NotAvailable) {
        return report(cmd == Command::Unknown ? kInvalid : kNotAvail);
    }

    // The extended form starts with the command's name and, for set_pos, its arguments.
    std::string head;
    if (extended) {
        head = std::string(name->name) + ":";
        for (std::string_view a : args) {
            head += ' ';
            head += a;
        }
        head += separator;
    }
    // Data goes out only on success; a data answer without the extended form has no RPRT line.
    auto answer = [&](const std::vector<std::string>& items, int code) {
        std::string out = head;
        if (code == kOk) {
            for (const std::string& item : items) {
                out += item;
                out += separator;
            }
        }
        if (extended || code != kOk || items.empty()) {
            out += report(code);
        }
        return out;
    };

    const std::size_t wanted = cmd == Command::SetPos ? 2 : 0;
    if (args.size() != wanted) {
        return answer({}, kInvalid);
    }

    switch (cmd) {
        case Command::SetPos: {
            const auto az = number(args[0]);
            const auto el = number(args[1]);
            if (!az || !el || *az < kMinAzimuth || *az > kMaxAzimuth || *el < kMinElevation ||
                *el > kMaxElevation) {
                return answer({}, kInvalid);
            }
            target.setPosition({foldAzimuth(*az), *el});
            return answer({}, kOk);
        }
        case Command::GetPos: {
            const auto antenna = target.antennaPosition();
            if (!antenna) {
                return answer({}, kTimeout);
            }
            if (extended) {
                return answer({"Azimuth: " + twoDecimals(antenna->azimuth),
                               "Elevation: " + twoDecimals(antenna->elevation)},
                              kOk);
            }
            return answer({twoDecimals(antenna->azimuth), twoDecimals(antenna->elevation)}, kOk);
        }
        case Command::Stop:
            switch (target.stop()) {
                case RotatorTarget::StopResult::done:
                    return answer({}, kOk);
                case RotatorTarget::StopResult::unavailable:
                    return answer({}, kTimeout);
                case RotatorTarget::StopResult::failed:
                    return answer({}, kIoError);
            }
            return answer({}, kIoError);
        case Command::GetInfo:
            return answer({extended ? "Info: " + info_ : info_}, kOk);
        case Command::DumpState:
            // Protocol version 1; model 0: no Hamlib backend is behind this port.
            if (extended) {
                return answer(
                    {"rotctld Protocol Ver: 1", "Rotor Model: 0", "Minimum Azimuth: -180.000000",
                     "Maximum Azimuth: 540.000000", "Minimum Elevation: -90.000000",
                     "Maximum Elevation: 90.000000", "South Zero: 0", "rot_type=AzEl", "done"},
                    kOk);
            }
            return answer({"1", "0", "min_az=-180.000000", "max_az=540.000000", "min_el=-90.000000",
                           "max_el=90.000000", "south_zero=0", "rot_type=AzEl", "done"},
                          kOk);
        default:
            return answer({}, kInvalid);
    }
}

}  // namespace beamlink
