// SPDX-License-Identifier: MIT
#include "PortSettings.h"

#include <algorithm>

namespace beamlink {

namespace {

// The match is exact and case-sensitive. The position in the table becomes the enum value, so each
// table must follow enumerator order: "Even" at index 2 gives prEven.
template <typename Enum, std::size_t N>
std::optional<Enum> fromText(const std::array<std::string_view, N>& texts, std::string_view text) {
    auto it = std::find(texts.begin(), texts.end(), text);
    if (it == texts.end()) {
        return std::nullopt;
    }
    return static_cast<Enum>(it - texts.begin());
}

// Indexed by TBaudRate in enumerator order. The 0 at brCustom is not read, because lineRate() uses
// CustomBaudRate for Custom.
constexpr std::array<int, 16> kRates = {0,     110,   300,   600,   1200,  2400,   4800,   9600,
                                        14400, 19200, 38400, 56000, 57600, 115200, 128000, 256000};

}  // namespace

// Only the exact combinations that apply() writes are recognised, and DTR control and DSR flow are
// ignored. So RTS handshake with CTS flow plus XON/XOFF in reads as Custom.
TFlowControl TComFlowControl::summary() const {
    using R = TRTSFlowControl;
    if (ControlRTS == R::rtsHandshake && OutCTSFlow && !XonXoffIn && !XonXoffOut) {
        return TFlowControl::fcHardware;
    }
    // RTS enabled or toggled reaches no branch here and always gives Custom.
    if (ControlRTS == R::rtsDisable && !OutCTSFlow) {
        if (XonXoffIn && XonXoffOut) {
            return TFlowControl::fcSoftware;
        }
        if (!XonXoffIn && !XonXoffOut) {
            return TFlowControl::fcNone;
        }
    }
    return TFlowControl::fcCustom;
}

// After apply, summary() returns the same kind for Hardware, Software and None. After Custom it
// reports whatever the fields already held.
void TComFlowControl::apply(TFlowControl kind) {
    switch (kind) {
        case TFlowControl::fcHardware:
            ControlRTS = TRTSFlowControl::rtsHandshake;
            OutCTSFlow = true;
            XonXoffIn = XonXoffOut = false;
            break;
        case TFlowControl::fcSoftware:
            ControlRTS = TRTSFlowControl::rtsDisable;
            OutCTSFlow = false;
            XonXoffIn = XonXoffOut = true;
            break;
        case TFlowControl::fcNone:
            ControlRTS = TRTSFlowControl::rtsDisable;
            OutCTSFlow = false;
            XonXoffIn = XonXoffOut = false;
            break;
        case TFlowControl::fcCustom:
            break;
    }
}

// br115200 is enumerator 13, and kRates[13] is 115200.
int PortSettings::lineRate() const {
    return BaudRate == TBaudRate::brCustom ? CustomBaudRate
                                           : kRates[static_cast<std::size_t>(BaudRate)];
}

// The enum value is the table index, so toText and the matching FromText undo each other:
// sbOne5StopBits gives "1.5", and "1.5" gives it back.
std::string_view toText(TBaudRate v) {
    return kBaudRateTexts[static_cast<std::size_t>(v)];
}
std::string_view toText(TDataBits v) {
    return kDataBitsTexts[static_cast<std::size_t>(v)];
}
std::string_view toText(TStopBits v) {
    return kStopBitsTexts[static_cast<std::size_t>(v)];
}
std::string_view toText(TParityBits v) {
    return kParityTexts[static_cast<std::size_t>(v)];
}
std::string_view toText(TFlowControl v) {
    return kFlowControlTexts[static_cast<std::size_t>(v)];
}

// Text must match a table entry exactly, so "custom" or " 9600" gives nothing.
std::optional<TBaudRate> baudRateFromText(std::string_view t) {
    return fromText<TBaudRate>(kBaudRateTexts, t);
}
std::optional<TDataBits> dataBitsFromText(std::string_view t) {
    return fromText<TDataBits>(kDataBitsTexts, t);
}
std::optional<TStopBits> stopBitsFromText(std::string_view t) {
    return fromText<TStopBits>(kStopBitsTexts, t);
}
std::optional<TParityBits> parityFromText(std::string_view t) {
    return fromText<TParityBits>(kParityTexts, t);
}
std::optional<TFlowControl> flowControlFromText(std::string_view t) {
    return fromText<TFlowControl>(kFlowControlTexts, t);
}

}  // namespace beamlink
