// SPDX-License-Identifier: MIT
#pragma once
// The line settings an operator may give in beamlink.conf or on the command line (baud=,
// data-bits=, parity=, stop-bits=, flow=), with the values the port settings dialog lists.
// Each is opt-in: one not given leaves the port's own setting, so without any the described
// 9600 8N1 holds. No Qt.

#include <optional>
#include <string>
#include <string_view>

#include "OptionValues.h"
#include "PortSettings.h"

namespace beamlink {

struct LineSettings {
    std::optional<TBaudRate> baud;
    std::optional<TDataBits> dataBits;
    std::optional<TParityBits> parity;
    std::optional<TStopBits> stopBits;
    std::optional<TFlowControl> flow;

    bool operator==(const LineSettings&) const = default;
};

// `base` with each line setting that is given put in; the port name and everything else as in
// `base`. Applied to the port's settings at start (and at a reload), not before each opening:
// the window's settings dialog still changes them for its run.
PortSettings withLineSettings(PortSettings base, const LineSettings& line);

// Whether the option is one of these.
bool isLineOption(OptionName name);
// As setOptionValue and optionValueText, for these options.
std::string setLineValue(OptionName name, std::string_view value, LineSettings& line);
std::optional<std::string> lineValueText(OptionName name, const LineSettings& line);
// The values the option takes, as a list for people: "5, 6, 7 or 8".
std::string lineValuesText(OptionName name);

}  // namespace beamlink
