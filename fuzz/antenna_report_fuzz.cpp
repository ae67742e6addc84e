// SPDX-License-Identifier: MIT
// Received bytes through the framing into the report handler: anything a line can carry must
// end in stored values or a conversion error, never in a crash or another exception. Beyond
// that it checks the rules both follow:
// - the framing buffer stays below its bound, and every packet is a piece of the input that
//   holds no stop string and fits the packet size;
// - a report is read from its first 20 characters only; the separator matters only when the
//   text holds it; fields are stored in order, so a failed report never changes the
//   acknowledgement; a report that converts holds nothing but number characters in its fields.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "AntennaReport.h"
#include "ComDataPacket.h"
#include "FloatText.h"

namespace {

constexpr std::size_t kReportChars = 20;
constexpr std::size_t kPacketSize = 24;
constexpr std::int32_t kUnsetAck = -1234567;

void check(bool ok) {
    if (!ok) {
        __builtin_trap();
    }
}

struct Outcome {
    beamlink::LinkState state;
    std::optional<beamlink::AntennaLabels> labels;  // none: the report threw EConvertError
};

Outcome handle(const std::string& text, char separator) {
    Outcome out;
    out.state.AckValue = kUnsetAck;
    try {
        out.labels = beamlink::handleAntennaReport(out.state, text, separator);
    } catch (const beamlink::EConvertError&) {
    }
    return out;
}

bool sameValues(const beamlink::LinkState& a, const beamlink::LinkState& b) {
    // Bitwise, so two NaNs or two zeros of one sign compare as what was stored.
    return std::memcmp(&a.AntennaAz, &b.AntennaAz, 10) == 0 &&
           std::memcmp(&a.AntennaEl, &b.AntennaEl, 10) == 0 && a.AckValue == b.AckValue;
}

bool numberChar(char c, char separator) {
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == 'e' || c == 'E' || c == '.' ||
           c == separator;
}

void checkReport(const std::string& text, char separator) {
    const Outcome full = handle(text, separator);
    const std::string head = text.substr(0, kReportChars);

    // Only the first 20 characters count.
    const Outcome cut = handle(head, separator);
    check(full.labels.has_value() == cut.labels.has_value());
    check(sameValues(full.state, cut.state));

    if (!full.labels) {
        check(full.state.AckValue == kUnsetAck);
        return;
    }
    check(full.labels->azimuth.size() >= 5 && full.labels->elevation.size() >= 5);

    // Fields end at the first two spaces; the acknowledgement at the next one or the end.
    std::size_t firstSpace = head.find(' ');
    std::size_t secondSpace = head.find(' ', firstSpace + 1);
    check(firstSpace != std::string::npos && secondSpace != std::string::npos);
    std::size_t ackEnd = head.find(' ', secondSpace + 1);
    std::string_view fields = std::string_view(head).substr(0, ackEnd);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        check(i == firstSpace || i == secondSpace || numberChar(fields[i], separator));
    }

    // The other separator changes nothing when the text holds neither.
    const char other = separator == ',' ? ';' : ',';
    if (head.find(other) == std::string::npos && head.find(separator) == std::string::npos) {
        const Outcome alt = handle(text, other);
        check(alt.labels.has_value() && sameValues(full.state, alt.state));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte picks the user's separator and how the rest is cut into chunks.
    const char separator = (data[0] & 1) != 0 ? ',' : '.';
    const std::size_t chunk = 1 + (data[0] >> 1);
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    checkReport(std::string(bytes), separator);

    beamlink::TComDataPacket framing;
    framing.setStartString("A ");
    framing.setStopString("\r");
    framing.setSize(kPacketSize);
    beamlink::LinkState state;
    framing.OnPacket = [&](const std::string& Str) {
        check(Str.size() <= kPacketSize - 2);
        check(Str.find('\r') == std::string::npos);
        check(bytes.find(Str) != std::string_view::npos);
        checkReport(Str, separator);
        try {
            (void)beamlink::handleAntennaReport(state, Str, separator);
        } catch (const beamlink::EConvertError&) {
        }
    };
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
        try {
            framing.HandleData(bytes.substr(at, chunk));
        } catch (const beamlink::EConvertError&) {
        }
        check(framing.buffer().size() < beamlink::TComDataPacket::MaxBufferSize);
    }
    return 0;
}
