// SPDX-License-Identifier: MIT
#include "RotatorProtocol.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <optional>
#include <vector>

namespace beamlink {

namespace {

// Hamlib's error numbers, as sent after "RPRT ".
constexpr int kOk = 0;
constexpr int kInvalid = -1;    // bad or missing argument, unknown command
constexpr int kTimeout = -5;    // no antenna report to trust, or the link is down
constexpr int kIoError = -6;    // stopping raised an error
constexpr int kNotAvail = -11;  // a rotctld command this rotator does not have

// NotAvailable stands for every command that answers -11; Unknown is for a line that matches no
// entry.
enum class Command {
    SetPos,
    GetPos,
    Stop,
    Park,
    Move,
    GetInfo,
    DumpState,
    DumpCaps,
    Quit,
    NotAvailable,
    Unknown
};

// Each command by its letter and long name, with the number of arguments it takes. Those this
// rotator has no use for answer RPRT -11 with their arguments unread.
struct Name {
    char letter;  // 0: long form only
    std::string_view name;
    Command command;
    // The number of words that must follow; any other count answers RPRT -1. It is not checked for
    // NotAvailable commands.
    std::size_t arity;
};

// Letters and long names are each distinct, so the lookup order does not matter. 'Q' is a second
// letter for quit with no long name, and dump_state has no letter, so only \dump_state reaches it.
constexpr Name kNames[] = {
    {'P', "set_pos", Command::SetPos, 2},
    {'p', "get_pos", Command::GetPos, 0},
    {'S', "stop", Command::Stop, 0},
    {'K', "park", Command::Park, 0},
    {'M', "move", Command::Move, 2},
    {'_', "get_info", Command::GetInfo, 0},
    {0, "dump_state", Command::DumpState, 0},
    {'1', "dump_caps", Command::DumpCaps, 0},
    {'q', "quit", Command::Quit, 0},
    {'Q', "", Command::Quit, 0},
    {'R', "reset", Command::NotAvailable, 0},
    {'s', "get_status", Command::NotAvailable, 0},
    {'V', "set_level", Command::NotAvailable, 0},
    {'v', "get_level", Command::NotAvailable, 0},
    {'U', "set_func", Command::NotAvailable, 0},
    {'u', "get_func", Command::NotAvailable, 0},
    {'X', "set_parm", Command::NotAvailable, 0},
    {'x', "get_parm", Command::NotAvailable, 0},
    {'C', "set_conf", Command::NotAvailable, 0},
    {'w', "send_cmd", Command::NotAvailable, 0},
    {'L', "lonlat2loc", Command::NotAvailable, 0},
    {'l', "loc2lonlat", Command::NotAvailable, 0},
    {'D', "dms2dec", Command::NotAvailable, 0},
    {'d', "dec2dms", Command::NotAvailable, 0},
    {'E', "dmmm2dec", Command::NotAvailable, 0},
    {'e', "dec2dmmm", Command::NotAvailable, 0},
    {'B', "qrb", Command::NotAvailable, 0},
    {'A', "a_sp2a_lp", Command::NotAvailable, 0},
    {'a', "d_sp2d_lp", Command::NotAvailable, 0},
};

// Entries with letter 0 are skipped, so a NUL byte in a line never finds dump_state.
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
        // Skipping empty names keeps a bare backslash from finding the 'Q' entry.
        if (!n.name.empty() && n.name == name) {
            return &n;
        }
    }
    return nullptr;
}

bool isSpace(char c) {
    // Only space and tab: CR and LF never reach a command, because receive() splits lines on them.
    return c == ' ' || c == '\t';
}

// For example, "  12.5\t40 " gives "12.5" and "40". An empty or all-blank text gives no words.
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
    // Only the first comma becomes '.', so "12,5" reads as 12.5 while "1,2,5" fails below.
    if (const std::size_t comma = copy.find(','); comma != std::string::npos) {
        copy[comma] = '.';
    }
    std::string_view text = copy;
    // from_chars takes no leading '+', so one is stripped first.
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
    // Rejects trailing text such as "12.5deg", out-of-range values, and "-inf" or "-nan", which
    // pass the first-character test.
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

// For example, report(-11) gives "RPRT -11\n".
std::string report(int code) {
    return "RPRT " + std::to_string(code) + "\n";
}

int resultCode(RotatorTarget::Result result) {
    switch (result) {
        case RotatorTarget::Result::done:
            return kOk;
        case RotatorTarget::Result::unavailable:
            return kTimeout;
        case RotatorTarget::Result::failed:
            return kIoError;
        case RotatorTarget::Result::notAvailable:
            return kNotAvail;
    }
    // Reached only for a value outside the four enumerators.
    return kIoError;
}

std::string sixDecimals(long double value) {
    char buffer[64];
    const auto [end, error] = std::to_chars(
        buffer, buffer + sizeof buffer, static_cast<double>(value), std::chars_format::fixed, 6);
    return error == std::errc() ? std::string(buffer, end) : std::string("0.000000");
}

// Only the exact decimal codes 2, 4, 8 and 16 are accepted. "3", "right" or "8x" give none.
std::optional<MoveDirection> moveDirection(std::string_view text) {
    int code = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), code);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    for (const MoveDirection d :
         {MoveDirection::up, MoveDirection::down, MoveDirection::left, MoveDirection::right}) {
        if (static_cast<int>(d) == code) {
            return d;
        }
    }
    return std::nullopt;
}

// 1 to 100 inclusive. 0 or 101 give none, which the caller answers with RPRT -1.
std::optional<int> moveSpeed(std::string_view text) {
    int speed = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), speed);
    if (error != std::errc() || end != text.data() + text.size() || speed < kMinMoveSpeed ||
        speed > kMaxMoveSpeed) {
        return std::nullopt;
    }
    return speed;
}

// rotctld's capability lines, in its spelling, so clients that read the limits from them find
// them; the limits are those in force.
std::vector<std::string> capabilityLines(const std::string& model, const RotatorLimits& l,
                                         bool canPark) {
    // Only Can Park and the limits vary; every other capability line is fixed.
    return {"Caps dump for model:\t0",
            "Model name:\t\t" + model,
            "Mfg name:\t\tbeamlink",
            "Rot type:\t\tAz-El",
            "Min Azimuth:\t\t" + twoDecimals(l.minAzimuth),
            "Max Azimuth:\t\t" + twoDecimals(l.maxAzimuth),
            "Min Elevation:\t\t" + twoDecimals(l.minElevation),
            "Max Elevation:\t\t" + twoDecimals(l.maxElevation),
            "Can set Position:\tY",
            "Can get Position:\tY",
            "Can Stop:\t\tY",
            std::string("Can Park:\t\t") + (canPark ? "Y" : "N"),
            "Can Reset:\t\tN",
            "Can Move:\t\tY",
            "Can get Info:\t\tY"};
}

}  // namespace

long double foldAzimuth(long double az) {
    // fmod keeps the sign, so -90 gives -90 and becomes 270, while 540 gives 180.
    long double folded = std::fmod(az, 360.0L);
    if (folded < 0) {
        folded += 360.0L;
    }
    // -0 and what rounds up to 360 are north.
    return folded >= 360.0L || folded == 0 ? 0.0L : folded;
}

RotatorSession::RotatorSession(std::string info, std::string model)
    : info_(std::move(info)), model_(std::move(model)) {}

// Bytes wait in pending_ across calls, so a command split over several reads runs once its line
// end arrives. CRLF makes an empty second line, which command() ignores.
std::string RotatorSession::receive(std::string_view bytes, RotatorTarget& target) {
    std::string out;
    for (const char c : bytes) {
        // Once a quit has run, the rest of the bytes are dropped, even complete commands after it.
        if (closed_) {
            break;
        }
        if (c == '\n' || c == '\r') {
            out += command(pending_, target);
            pending_.clear();
            continue;
        }
        // The test fires on the 257th character before it is stored, so a line of exactly 256
        // characters still runs.
        if (pending_.size() >= kMaxCommandLine) {
            // Nothing of an over-long line is obeyed.
            pending_.clear();
            closed_ = true;
            // RPRT -1 comes last, after any answers to earlier lines in the same call.
            out += report(kInvalid);
            break;
        }
        pending_ += c;
    }
    return out;
}

std::string RotatorSession::command(std::string_view line, RotatorTarget& target) {
    // Leading blanks are skipped, and a blank line gets no answer at all.
    while (!line.empty() && isSpace(line.front())) {
        line.remove_prefix(1);
    }
    if (line.empty()) {
        return {};
    }

    // Extended response: '+' puts each item on a line, ';' '|' ',' separate them instead.
    bool extended = false;
    char separator = '\n';
    // For example, ";p" answers "get_pos:;Azimuth: 12.00;Elevation: 40.00;RPRT 0\n".
    if (line.front() == '+' || line.front() == ';' || line.front() == '|' || line.front() == ',') {
        extended = true;
        separator = line.front() == '+' ? '\n' : line.front();
        line.remove_prefix(1);
    }

    const Name* name = nullptr;
    std::string_view rest;
    // Long form: a backslash, then the name up to the first blank. The short form takes one
    // letter, so "P10 20" gives the same arguments as "P 10 20".
    if (!line.empty() && line.front() == '\\') {
        std::size_t end = 1;
        while (end < line.size() && !isSpace(line[end])) {
            ++end;
        }
        // A name or letter not in the table gives null, which becomes Unknown.
        name = findLong(line.substr(1, end - 1));
        rest = line.substr(end);
    } else if (!line.empty()) {
        name = findLetter(line.front());
        rest = line.substr(1);
    }
    const std::vector<std::string_view> args = words(rest);
    const Command cmd = name != nullptr ? name->command : Command::Unknown;

    // Quit gives no answer, even in the extended form.
    if (cmd == Command::Quit) {
        closed_ = true;
        return {};
    }
    if (cmd == Command::Unknown) {
        // An unknown command gets no extended head, since there is no name to print.
        return report(kInvalid);
    }

    // The extended form starts with the command's name and its arguments, whatever the result.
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

    if (cmd == Command::NotAvailable) {
        // Answered before the arity test, so the arguments of these commands are never read.
        return answer({}, kNotAvail);
    }
    // For example, "P 10" answers RPRT -1.
    if (args.size() != name->arity) {
        return answer({}, kInvalid);
    }

    switch (cmd) {
        case Command::SetPos: {
            const auto az = number(args[0]);
            const auto el = number(args[1]);
            // Both ranges are inclusive. "P 450 30" sets azimuth 90, and -180 and 540 both fold to
            // 180.
            if (!az || !el || *az < kMinAzimuth || *az > kMaxAzimuth || *el < kMinElevation ||
                *el > kMaxElevation) {
                return answer({}, kInvalid);
            }
            target.setPosition({foldAzimuth(*az), *el});
            return answer({}, kOk);
        }
        case Command::GetPos: {
            // None when there is no report to trust, which answers RPRT -5.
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
            return answer({}, resultCode(target.stop()));
        case Command::Park:
            return answer({}, resultCode(target.park()));
        case Command::Move: {
            const auto direction = moveDirection(args[0]);
            const auto speed = moveSpeed(args[1]);
            if (!direction || !speed) {
                return answer({}, kInvalid);
            }
            return answer({}, resultCode(target.move(*direction, *speed)));
        }
        case Command::GetInfo:
            // A single item, so the plain form sends only the info line, with no RPRT.
            return answer({extended ? "Info: " + info_ : info_}, kOk);
        case Command::DumpState: {
            // Protocol version 1; model 0: no Hamlib backend is behind this port.
            const RotatorLimits l = target.limits();
            if (extended) {
                return answer({"rotctld Protocol Ver: 1", "Rotor Model: 0",
                               "Minimum Azimuth: " + sixDecimals(l.minAzimuth),
                               "Maximum Azimuth: " + sixDecimals(l.maxAzimuth),
                               "Minimum Elevation: " + sixDecimals(l.minElevation),
                               "Maximum Elevation: " + sixDecimals(l.maxElevation), "South Zero: 0",
                               "rot_type=AzEl", "done"},
                              kOk);
            }
            // The plain form sends these nine lines ending with "done", and no RPRT because it has
            // data.
            return answer(
                {"1", "0", "min_az=" + sixDecimals(l.minAzimuth),
                 "max_az=" + sixDecimals(l.maxAzimuth), "min_el=" + sixDecimals(l.minElevation),
                 "max_el=" + sixDecimals(l.maxElevation), "south_zero=0", "rot_type=AzEl", "done"},
                kOk);
        }
        case Command::DumpCaps: {
            // rotctld ends this one with RPRT 0 in the plain form too.
            std::string out = head;
            for (const std::string& caps :
                 capabilityLines(model_, target.limits(), target.parkable())) {
                out += caps;
                out += separator;
            }
            return out + report(kOk);
        }
        default:
            // Every command that reaches the switch has its own case. This answers -1 for any
            // other.
            return answer({}, kInvalid);
    }
}

}  // namespace beamlink
