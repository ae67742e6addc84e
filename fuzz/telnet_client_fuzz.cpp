// SPDX-License-Identifier: MIT
// Server bytes into the client side of an RFC 2217 conversation: the telnet decoder and the
// handling of negotiations and com port subnegotiations. Besides not crashing:
// - the answers owed to the server never outgrow the bytes that asked for them (no answer storm),
//   and an unsupported option is refused at most once per side and never agreed to;
// - the data handed on never outgrows the input, and what is held between pieces stays bounded;
// - any split of the input gives the same data, answers and events as the input in one piece.

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Rfc2217Protocol.h"
#include "TelnetCodec.h"

namespace {

using beamlink::Rfc2217Protocol;

struct Run {
    std::string data;
    std::string answers;
    bool cts = false;
    bool other = false;
    std::size_t acknowledgements = 0;
    bool agreed = false;
};

// The opening as the device does it, then what the server sends once the port is open.
Run converse(std::string_view opening, std::string_view opened, std::size_t chunk) {
    Rfc2217Protocol protocol;
    (void)protocol.hello();
    protocol.expect(beamlink::telnet::cpo::kSetBaudRate, beamlink::telnet::baudRateValue(9600),
                    true);
    protocol.expect(beamlink::telnet::cpo::kSetDataSize, std::string(1, '\x08'), true);
    protocol.expect(beamlink::telnet::cpo::kSetControl, std::string(1, '\x01'), false);
    Run run;
    auto feed = [&](std::string_view bytes) {
        for (std::size_t at = 0; at < bytes.size(); at += chunk) {
            Rfc2217Protocol::Output out;
            std::string_view piece = bytes.substr(at, chunk);
            protocol.feed(piece, out);
            // Each piece answers for itself: at most one three-byte answer per three bytes.
            if (out.answers.size() > piece.size() + 2 || out.data.size() > piece.size() ||
                protocol.heldBytes() > beamlink::telnet::TelnetDecoder::kMaxSubnegotiation) {
                __builtin_trap();
            }
            run.data += out.data;
            run.answers += out.answers;
            run.cts = run.cts || out.cts;
            run.other = run.other || out.other;
        }
    };
    feed(opening);
    run.acknowledgements = protocol.acknowledgementsSeen();
    run.agreed = protocol.comPortAgreed();
    protocol.setOpened();
    feed(opened);
    return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte picks where the opening ends and how the rest is cut into pieces.
    const std::size_t chunk = 1 + (data[0] & 15);
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t split = bytes.empty() ? 0 : (data[0] >> 4) * bytes.size() / 15;
    const std::string_view opening = bytes.substr(0, split);
    const std::string_view opened = bytes.substr(split);

    Run whole = converse(opening, opened, bytes.size() + 1);
    Run pieces = converse(opening, opened, chunk);
    if (whole.data != pieces.data || whole.answers != pieces.answers || whole.cts != pieces.cts ||
        whole.other != pieces.other || whole.acknowledgements != pieces.acknowledgements ||
        whole.agreed != pieces.agreed) {
        __builtin_trap();
    }
    // No answer storm: answers never exceed the input, and each unsupported option is refused
    // at most once per side.
    if (whole.answers.size() > bytes.size() || whole.data.size() > bytes.size()) {
        __builtin_trap();
    }
    std::bitset<512> refused;  // option, plus 256 for a refusal of a WILL
    for (std::size_t at = 0; at + 2 < whole.answers.size(); at += 3) {
        auto command = static_cast<std::uint8_t>(whole.answers[at + 1]);
        auto option = static_cast<std::uint8_t>(whole.answers[at + 2]);
        if (static_cast<std::uint8_t>(whole.answers[at]) != beamlink::telnet::kIac ||
            command < beamlink::telnet::kWill) {
            __builtin_trap();  // answers are whole three-byte negotiations
        }
        bool supported = option == beamlink::telnet::kOptBinary ||
                         option == beamlink::telnet::kOptSuppressGoAhead ||
                         option == beamlink::telnet::kOptComPort;
        if (!supported) {
            std::size_t slot = option + (command == beamlink::telnet::kDont ? 256u : 0u);
            if (refused.test(slot) ||
                (command != beamlink::telnet::kDont && command != beamlink::telnet::kWont)) {
                __builtin_trap();  // refused twice, or agreed to an option we do not have
            }
            refused.set(slot);
        }
    }
    if (whole.answers.size() % 3 != 0) {
        __builtin_trap();
    }
    return 0;
}
