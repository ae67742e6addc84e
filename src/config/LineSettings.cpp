// SPDX-License-Identifier: MIT
#include "LineSettings.h"

#include <array>

namespace beamlink {

namespace {

// Compares case-insensitively for ASCII letters only, and the lengths must match, so "EVEN"
// matches "even" but "even " does not.
bool sameLetters(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// One of the dialog's texts, in any case ("even" as "Even"). "Custom" is left out: in the
// dialog it keeps what the port was given before, which a settings line has no way to say.
template <typename Enum, std::size_t N>
std::optional<Enum> classify(const std::array<std::string_view, N>& texts, std::string_view value,
                             std::optional<Enum> custom) {
    // Index i is cast to the enum, so the texts must be in enum order starting at 0; the first
    // text that matches wins.
    for (std::size_t i = 0; i < N; ++i) {
        const auto kind = static_cast<Enum>(i);
        if (kind != custom && sameLetters(texts[i], value)) {
            return kind;
        }
    }
    return std::nullopt;
}

// "5, 6, 7 or 8", from the same texts.
template <typename Enum, std::size_t N>
std::string allowed(const std::array<std::string_view, N>& texts, std::optional<Enum> custom) {
    std::string text;
    // `left` counts the texts still to be printed, so the last text gets no separator and the one
    // before it gets " or ". With texts a, b, c: a then ", ", b then " or ", c then nothing,
    // giving "a, b or c".
    std::size_t left = custom ? N - 1 : N;
    for (std::size_t i = 0; i < N; ++i) {
        if (static_cast<Enum>(i) == custom) {
            continue;
        }
        text.append(texts[i]);
        --left;
        text.append(left > 1 ? ", " : left == 1 ? " or " : "");
    }
    return text;
}

template <typename Enum, std::size_t N>
std::string set(std::optional<Enum>& field, const std::array<std::string_view, N>& texts,
                std::string_view value, std::optional<Enum> custom = std::nullopt) {
    // When nothing matches, the field keeps its earlier value and the reason lists every accepted
    // text.
    const auto kind = classify(texts, value, custom);
    if (!kind) {
        return "expected " + allowed(texts, custom);
    }
    field = kind;
    return {};
}

template <typename Enum>
std::optional<std::string> text(const std::optional<Enum>& field) {
    // A set field becomes its dialog text through toText. An unset field gives nullopt, which the
    // command line reads as "not given yet".
    return field ? std::optional<std::string>(std::string(toText(*field))) : std::nullopt;
}

}  // namespace

// Only the fields the line sets override `base`. Parity replaces just Parity.Bits, and flow goes
// through FlowControl.apply rather than replacing the whole flow setting.
PortSettings withLineSettings(PortSettings base, const LineSettings& line) {
    if (line.baud) {
        base.BaudRate = *line.baud;
    }
    if (line.dataBits) {
        base.DataBits = *line.dataBits;
    }
    if (line.parity) {
        base.Parity.Bits = *line.parity;
    }
    if (line.stopBits) {
        base.StopBits = *line.stopBits;
    }
    if (line.flow) {
        base.FlowControl.apply(*line.flow);
    }
    return base;
}

bool isLineOption(OptionName name) {
    switch (name) {
        case OptionName::baud:
        case OptionName::dataBits:
        case OptionName::parity:
        case OptionName::stopBits:
        case OptionName::flow:
            return true;
        default:
            return false;
    }
}

// Baud and flow leave out their custom entry, so its text is refused for them. Any other name
// returns a non-empty reason, which callers treat as a failure.
std::string setLineValue(OptionName name, std::string_view value, LineSettings& line) {
    switch (name) {
        case OptionName::baud:
            return set(line.baud, kBaudRateTexts, value, std::optional(TBaudRate::brCustom));
        case OptionName::dataBits:
            return set(line.dataBits, kDataBitsTexts, value);
        case OptionName::parity:
            return set(line.parity, kParityTexts, value);
        case OptionName::stopBits:
            return set(line.stopBits, kStopBitsTexts, value);
        case OptionName::flow:
            return set(line.flow, kFlowControlTexts, value, std::optional(TFlowControl::fcCustom));
        default:
            return "not a line setting";
    }
}

std::optional<std::string> lineValueText(OptionName name, const LineSettings& line) {
    switch (name) {
        case OptionName::baud:
            return text(line.baud);
        case OptionName::dataBits:
            return text(line.dataBits);
        case OptionName::parity:
            return text(line.parity);
        case OptionName::stopBits:
            return text(line.stopBits);
        case OptionName::flow:
            return text(line.flow);
        default:
            return std::nullopt;
    }
}

// Gives an empty string for an option that is not a line setting.
std::string lineValuesText(OptionName name) {
    switch (name) {
        case OptionName::baud:
            return allowed(kBaudRateTexts, std::optional(TBaudRate::brCustom));
        case OptionName::dataBits:
            return allowed(kDataBitsTexts, std::optional<TDataBits>());
        case OptionName::parity:
            return allowed(kParityTexts, std::optional<TParityBits>());
        case OptionName::stopBits:
            return allowed(kStopBitsTexts, std::optional<TStopBits>());
        case OptionName::flow:
            return allowed(kFlowControlTexts, std::optional(TFlowControl::fcCustom));
        default:
            return {};
    }
}

}  // namespace beamlink
