// SPDX-License-Identifier: MIT
#include "Rfc2217Protocol.h"

#include <algorithm>

namespace beamlink {

using namespace telnet;

// Assigning a fresh object clears the decoder's held bytes, expectations, refusals and modem
// state, so each connection starts over. Each option then gets WILL and DO with both sides marked
// requested, so the server's first reply counts as an answer and is not answered back.
std::string Rfc2217Protocol::hello() {
    *this = Rfc2217Protocol();
    options_ = {{kOptBinary, {}, {}}, {kOptSuppressGoAhead, {}, {}}, {kOptComPort, {}, {}}};
    std::string bytes;
    for (auto& option : options_) {
        bytes += negotiation(kWill, option.code);
        bytes += negotiation(kDo, option.code);
        option.local.requested = option.remote.requested = true;
    }
    return bytes;
}

void Rfc2217Protocol::expect(std::uint8_t command, std::string value, bool checkValue) {
    // The stored code is the one the server answers with: a command c is awaited as c + 100 per
    // the header, so a command 3 waits for 103.
    expected_.push_back(Expected{static_cast<std::uint8_t>(command + cpo::kServerReply),
                                 std::move(value),
                                 checkValue,
                                 false,
                                 false,
                                 {}});
}

void Rfc2217Protocol::feed(std::string_view bytes, Output& out) {
    // The decoder keeps an incomplete item between calls, so bytes may arrive split anywhere.
    // items_ is only scratch space, reused to avoid a new vector per feed.
    items_.clear();
    decoder_.feed(bytes, items_);
    for (const auto& item : items_) {
        handle(item, out);
    }
    items_.clear();
}

void Rfc2217Protocol::handle(const TelnetItem& item, Output& out) {
    switch (item.kind) {
        case TelnetItem::Kind::Data:
            // Bytes that arrive during the opening are discarded, so only data after setOpened()
            // reaches the user.
            if (opened_) {
                out.data += item.bytes;
            }
            break;
        case TelnetItem::Kind::Negotiation:
            handleNegotiation(item.command, item.option, out);
            break;
        case TelnetItem::Kind::Subnegotiation:
            // A com port subnegotiation carries the option code, then the com port code, then the
            // value. Anything shorter, or for another option, is ignored.
            if (item.bytes.size() >= 2 && static_cast<std::uint8_t>(item.bytes[0]) == kOptComPort) {
                handleComPort(static_cast<std::uint8_t>(item.bytes[1]),
                              std::string_view(item.bytes).substr(2), out);
            }
            break;
        case TelnetItem::Kind::Command:
            break;
    }
}

void Rfc2217Protocol::handleNegotiation(std::uint8_t command, std::uint8_t code, Output& out) {
    // DO and DONT concern our side of the option, WILL and WONT the server's. DO and WILL ask for
    // it on.
    bool local = command == kDo || command == kDont;
    bool yes = command == kDo || command == kWill;
    Option* option = findOption(code);
    if (option == nullptr) {
        // Unsupported options stay off; a request to turn one on is refused once.
        auto& refused = local ? refusedLocal_ : refusedRemote_;
        // The bitset is kept per side, so a server that repeats DO for one unsupported code gets a
        // single WONT, not one per request.
        if (yes && !refused.test(code)) {
            refused.set(code);
            out.answers += refusal(command, code);
        }
        return;
    }
    OptionSide& side = local ? option->local : option->remote;
    // Answer only a change we did not ask for, so the two ends never loop.
    if (yes && !side.enabled && !side.requested) {
        out.answers += negotiation(local ? kWill : kDo, code);
    } else if (!yes && side.enabled && !side.requested) {
        out.answers += negotiation(local ? kWont : kDont, code);
    }
    // The server's word decides the state in every case, and answered stays true for
    // comPortAnswered().
    side.enabled = yes;
    side.requested = false;
    side.answered = true;
}

void Rfc2217Protocol::handleComPort(std::uint8_t code, std::string_view value, Output& out) {
    if (code == cpo::kNotifyModemState + cpo::kServerReply) {
        if (value.empty()) {
            return;
        }
        auto state = static_cast<std::uint8_t>(value[0]);
        if (opened_) {
            // The delta bit counts even when the level looks unchanged, which catches a CTS pulse
            // between two notifications. Before opening, the state is stored without events, so
            // the first notification only sets the level.
            bool moved = ((state ^ modemState_) & cpo::kModemCts) != 0;
            out.cts = out.cts || moved || (state & cpo::kModemDeltaCts) != 0;
            // DSR, RING, RLSD: their levels or their delta bits.
            out.other = out.other || ((state ^ modemState_) & 0xE0) != 0 || (state & 0x0E) != 0;
        }
        modemState_ = state;
        modemStateSeen_ = true;
        return;
    }
    if (code == cpo::kNotifyLineState + cpo::kServerReply) {
        out.other = out.other || opened_;
        return;
    }
    if (opened_) {
        // Answers to a purge and flow-control requests need nothing from us.
        return;
    }
    // The first unseen expectation with this reply code takes the answer, so repeated commands
    // pair with replies in send order. Only the first value.size() bytes are compared, so the
    // server may append more.
    for (auto& e : expected_) {
        if (e.reply == code && !e.seen) {
            e.seen = true;
            e.answer = std::string(value);
            e.matched = !e.checkValue || value.substr(0, e.value.size()) == e.value;
            break;
        }
    }
}

Rfc2217Protocol::Option* Rfc2217Protocol::findOption(std::uint8_t code) {
    auto it = std::find_if(options_.begin(), options_.end(),
                           [code](const Option& o) { return o.code == code; });
    return it == options_.end() ? nullptr : &*it;
}

const Rfc2217Protocol::Option* Rfc2217Protocol::comPort() const {
    auto it = std::find_if(options_.begin(), options_.end(),
                           [](const Option& o) { return o.code == kOptComPort; });
    return it == options_.end() ? nullptr : &*it;
}

bool Rfc2217Protocol::comPortAnswered() const {
    // Com port commands go out under our WILL, so its answer is awaited. Should the server
    // refuse it yet offer the option from its side, that is taken, as lenient servers do.
    const Option* o = comPort();
    return o != nullptr && o->local.answered && (o->local.enabled || o->remote.answered);
}

bool Rfc2217Protocol::comPortAgreed() const {
    const Option* o = comPort();
    // Either direction being enabled is enough to send com port commands.
    return o != nullptr && (o->local.enabled || o->remote.enabled);
}

std::size_t Rfc2217Protocol::acknowledgementsSeen() const {
    return static_cast<std::size_t>(
        std::count_if(expected_.begin(), expected_.end(), [](const auto& e) { return e.seen; }));
}

namespace {

const char* settingName(std::uint8_t command) {
    switch (command) {
        case cpo::kSetBaudRate:
            return "SET-BAUDRATE";
        case cpo::kSetDataSize:
            return "SET-DATASIZE";
        case cpo::kSetParity:
            return "SET-PARITY";
        case cpo::kSetStopSize:
            return "SET-STOPSIZE";
        case cpo::kSetControl:
            return "SET-CONTROL";
        default:
            return "a com port setting";
    }
}

// A setting's value as a number: four bytes in network order for the rate, else one byte.
std::string valueText(std::string_view value) {
    // Up to the first four bytes are folded big-endian. For example, 00 00 25 80 gives 9600 and a
    // single byte 8 gives 8. Any further bytes are ignored.
    std::uint32_t number = 0;
    for (char c : value.substr(0, 4)) {
        number = (number << 8) | static_cast<std::uint8_t>(c);
    }
    return value.empty() ? std::string("nothing") : std::to_string(number);
}

}  // namespace

// Expectations are checked in the order they were sent. The name comes back from the reply code
// minus the reply offset.
std::string Rfc2217Protocol::settingTrouble() const {
    for (const auto& e : expected_) {
        const char* name = settingName(static_cast<std::uint8_t>(e.reply - cpo::kServerReply));
        if (!e.seen) {
            return std::string("the server left ") + name + " unanswered";
        }
        if (!e.matched) {
            return std::string("the server answered ") + name + " with " + valueText(e.answer) +
                   ", asked " + valueText(e.value);
        }
    }
    return {};
}

bool Rfc2217Protocol::acknowledgementsMatch() const {
    // matched is set only when a reply was seen, so any unanswered setting makes this false. With
    // no settings expected, it is true.
    return std::all_of(expected_.begin(), expected_.end(), [](const auto& e) { return e.matched; });
}

}  // namespace beamlink
