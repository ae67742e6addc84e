// SPDX-License-Identifier: MIT
#include "BeamSim.h"

#include <array>
#include <vector>

#include "TelnetCodec.h"

namespace beamlink::sim {

namespace {

using namespace telnet;
// Only the low byte of value is kept; callers pass single-byte states.
std::string oneByte(unsigned value) {
    return std::string(1, static_cast<char>(value));
}

// "set baud 9600", "set parity 1", ...: one log line per line setting the client sends.
std::string describeSetting(std::uint8_t code, const std::string& value) {
    // The names are indexed by code minus kSetBaudRate, so a call is only valid for codes
    // kSetBaudRate through kSetControl, the range onComPort checks before logging.
    static constexpr std::array<const char*, 5> kNames = {"baud", "data size", "parity",
                                                          "stop size", "control"};
    // Baud comes from the whole value; the other settings come from its first byte, or 0 when the
    // value is empty.
    unsigned number = code == cpo::kSetBaudRate ? baudRateFromValue(value)
                      : value.empty()           ? 0u
                                                : static_cast<std::uint8_t>(value[0]);
    return std::string("set ") + kNames[code - cpo::kSetBaudRate] + " " + std::to_string(number);
}

// The server's side of the option agreement: it asks for nothing and agrees to BINARY,
// SUPPRESS-GO-AHEAD and COM-PORT-OPTION in both directions.
struct ServerOptions {
    // The local and remote flags use this order, so index 2 is COM-PORT-OPTION in comPort().
    static constexpr std::array<std::uint8_t, 3> kSupported = {kOptBinary, kOptSuppressGoAhead,
                                                               kOptComPort};
    // local: the client's DO/DONT, whether the server does the option; remote: the client's
    // WILL/WONT, whether the client does it.
    std::array<bool, 3> local{};
    std::array<bool, 3> remote{};

    // The answer to one negotiation, possibly empty.
    std::string answer(std::uint8_t command, std::uint8_t option) {
        std::size_t i = 0;
        while (i < kSupported.size() && kSupported[i] != option) {
            ++i;
        }
        if (i == kSupported.size()) {
            // Options outside kSupported get a refusal and change no state.
            return refusal(command, option);
        }
        bool isLocal = command == kDo || command == kDont;
        bool yes = command == kDo || command == kWill;
        bool& enabled = isLocal ? local[i] : remote[i];
        // A request for the state already in force gets no answer, so the two sides cannot keep
        // replying to each other.
        if (enabled == yes) {
            return {};
        }
        enabled = yes;
        if (isLocal) {
            // DO is answered WILL and DONT is answered WONT.
            return negotiation(yes ? kWill : kWont, option);
        }
        // WILL is answered DO and WONT is answered DONT.
        return negotiation(yes ? kDo : kDont, option);
    }
    // The com port counts as agreed when it is enabled in either direction.
    bool comPort() const { return local[2] || remote[2]; }
};

}  // namespace

// The client's telnet state, on the server thread only.
struct BeamSim::Session {
    TelnetDecoder decoder;
    ServerOptions options;
    std::uint8_t flow = cpo::kFlowNone, dtr = cpo::kDtrOff, rts = cpo::kRtsOff;

    // SET-CONTROL answers: a change is echoed, a request gets the current state.
    std::uint8_t controlAnswer(std::uint8_t value) {
        // Values that only ask are answered from the stored state; setting values are stored and
        // echoed; any other value is echoed unchanged.
        switch (value) {
            case 0:
                return flow;
            case 4:
                return 6;  // BREAK is never on
            case 7:
                return dtr;
            case 10:
                return rts;
            case cpo::kFlowNone:
            case cpo::kFlowXonXoff:
            case cpo::kFlowHardware:
                flow = value;
                return value;
            case cpo::kDtrOn:
            case cpo::kDtrOff:
                dtr = value;
                return value;
            case cpo::kRtsOn:
            case cpo::kRtsOff:
                rts = value;
                return value;
            default:
                return value;
        }
    }
};

BeamSim::BeamSim(BeamSimOptions options)
    : UnitHost(UnitOptions{options.ctsPeriodMs, options.slewDegPerSec, options.reportBeforeRise,
                           options.log},
               options.port, "beamsim"),
      session_(std::make_unique<Session>()) {
    // The session is already built here, because the server thread started by start() uses it from
    // clientArrived() and consume().
    start();
}

BeamSim::~BeamSim() {
    // The server thread is stopped before this object's members, session_ and the guarded flags,
    // are destroyed.
    stop();
}

std::string BeamSim::url() const {
    // port() is the bound port, which differs from options.port when that was 0.
    return "rfc2217://127.0.0.1:" + std::to_string(port());
}

bool BeamSim::waitForClient(int timeoutMs) {
    // The client is ready only when connected, agreed on the com port and has sent its modem-state
    // mask.
    return waitUntil(timeoutMs, [this] { return connected_ && agreed_ && maskReceived_; });
}

bool BeamSim::waitForDisconnect(int timeoutMs) {
    return waitUntil(timeoutMs, [this] { return !connected_; });
}

bool BeamSim::clientConnected() const {
    std::lock_guard lock(mutex_);
    return connected_;
}

LineSettings BeamSim::lineSettings() const {
    std::lock_guard lock(mutex_);
    return settings_;
}

void BeamSim::sendToHost(const std::string& bytes) {
    send(telnet::escapeData(bytes));
}

void BeamSim::ctsChanged(bool) {
    // Before agreement a CTS change is not sent; the client gets the level once agreement is
    // reached in handle().
    if (connected_ && agreed_) {
        notifyModemState(true);
    }
}

void BeamSim::sendComPort(std::uint8_t code, const std::string& value) {
    send(
        telnet::comPortCommand(static_cast<std::uint8_t>(code + telnet::cpo::kServerReply), value));
}

void BeamSim::notifyModemState(bool delta) {
    using namespace telnet;
    // With CTS on and delta set the state has both the CTS and delta-CTS bits before masking.
    std::uint8_t state = (unit_.cts() ? cpo::kModemCts : 0) | (delta ? cpo::kModemDeltaCts : 0);
    // A delta notification with every bit masked out is dropped; a non-delta one, a reply or the
    // first report, is always sent, even as 0.
    if (delta && (state & modemMask_) == 0) {
        return;
    }
    sendComPort(cpo::kNotifyModemState, oneByte(state & modemMask_));
}

void BeamSim::clientArrived() {
    *session_ = Session{};
    {
        std::lock_guard lock(mutex_);
        connected_ = true;
        agreed_ = false;
        maskReceived_ = false;
        // Every modem bit passes until the client sends its own mask.
        modemMask_ = 255;
        settings_ = {};
        // A line the previous client left unfinished is dropped.
        unit_.hostArrived();
    }
    // This wakes callers waiting in waitForDisconnect() or waitForClient().
    notify();
    unit_.log("client connected");
}

void BeamSim::clientLeft() {
    {
        std::lock_guard lock(mutex_);
        connected_ = false;
        agreed_ = false;
        maskReceived_ = false;
    }
    unit_.log("client left");
}

void BeamSim::consume(std::string& input) {
    std::vector<telnet::TelnetItem> items;
    session_->decoder.feed(input, items);
    // The decoder keeps any incomplete telnet sequence itself, so every input byte counts as
    // consumed.
    input.clear();
    for (const auto& item : items) {
        handle(item);
    }
}

void BeamSim::handle(const telnet::TelnetItem& item) {
    using namespace telnet;
    switch (item.kind) {
        case TelnetItem::Kind::Data: {
            {
                std::lock_guard lock(mutex_);
                // Data bytes reach the unit under the lock, which also guards the unit's own
                // state.
                unit_.fromHost(item.bytes);
            }
            notify();
            break;
        }
        case TelnetItem::Kind::Negotiation: {
            // The answer goes out first, possibly empty, then agreement is checked on the updated
            // options.
            send(session_->options.answer(item.command, item.option));
            std::lock_guard lock(mutex_);
            // agreed_ becomes true once per connection, so the initial CTS report is sent only
            // once.
            if (!agreed_ && session_->options.comPort()) {
                agreed_ = true;
                // The client learns the line's CTS level right away, as servers do.
                notifyModemState(false);
                notify();
            }
            break;
        }
        case TelnetItem::Kind::Subnegotiation:
            // The first byte names the option and the second the com port command; the rest is its
            // value.
            if (item.bytes.size() >= 2 && static_cast<std::uint8_t>(item.bytes[0]) == kOptComPort) {
                onComPort(static_cast<std::uint8_t>(item.bytes[1]), item.bytes.substr(2));
            }
            break;
        case TelnetItem::Kind::Command:
            break;
    }
}

void BeamSim::onComPort(std::uint8_t code, const std::string& value) {
    // first is the value's first byte, or 0 for an empty value.
    auto first = value.empty() ? 0u : static_cast<std::uint8_t>(value[0]);
    using namespace telnet;
    std::unique_lock lock(mutex_);
    switch (code) {
        case cpo::kSignature:
            sendComPort(code, "beamsim");
            break;
        case cpo::kSetBaudRate:
            // A baud of 0 changes nothing, and the reply reports the current baud either way.
            if (std::uint32_t baud = baudRateFromValue(value); baud != 0) {
                settings_.baud = baud;
            }
            sendComPort(code, baudRateValue(settings_.baud));
            break;
        case cpo::kSetDataSize:
            // A value of 0 is a request: the current size is kept and reported.
            settings_.dataSize = first != 0 ? static_cast<int>(first) : settings_.dataSize;
            sendComPort(code, oneByte(static_cast<unsigned>(settings_.dataSize)));
            break;
        case cpo::kSetParity:
            settings_.parity = first != 0 ? static_cast<int>(first) : settings_.parity;
            sendComPort(code, oneByte(static_cast<unsigned>(settings_.parity)));
            break;
        case cpo::kSetStopSize:
            settings_.stopSize = first != 0 ? static_cast<int>(first) : settings_.stopSize;
            sendComPort(code, oneByte(static_cast<unsigned>(settings_.stopSize)));
            break;
        case cpo::kSetControl:
            // Every SET-CONTROL value is recorded, requests included.
            settings_.controls.push_back(static_cast<int>(first));
            sendComPort(code, oneByte(session_->controlAnswer(static_cast<std::uint8_t>(first))));
            break;
        case cpo::kNotifyLineState:
            sendComPort(code, oneByte(0));
            break;
        case cpo::kNotifyModemState:
            // A request for the modem state gets the current level without the delta bit.
            notifyModemState(false);
            break;
        case cpo::kSetLineStateMask:
        case cpo::kPurgeData:
            sendComPort(code, oneByte(first));
            break;
        case cpo::kSetModemStateMask:
            modemMask_ = static_cast<std::uint8_t>(first);
            maskReceived_ = true;
            sendComPort(code, oneByte(first));
            // The lock is released before notify() so that woken waiters can take it.
            lock.unlock();
            notify();
            break;
        default:
            // Flow-control suspend/resume and unknown commands get no answer.
            break;
    }
    // Each line setting is logged after its reply has been sent.
    if (code >= cpo::kSetBaudRate && code <= cpo::kSetControl) {
        unit_.log(describeSetting(code, value));
    }
}

}  // namespace beamlink::sim
