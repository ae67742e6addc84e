// SPDX-License-Identifier: MIT
#pragma once
// The settings the command line and beamlink.conf both give, by their long names, each read by
// one parser whichever way it came. No Qt.

#include <optional>
#include <string>
#include <string_view>

namespace beamlink {

struct CommandLineOptions;

enum class OptionName {
    port,
    station,
    locator,
    target,
    rotctld,
    log,
    // For trackers and EME stations (TrackerSettings.h).
    park,
    moveRate,
    azimuthOffset,
    elevationOffset,
    azimuthLimits,
    elevationLimits,
    azel,
    azelBody,
    // The serial line (LineSettings.h).
    baud,
    dataBits,
    parity,
    stopBits,
    flow,
    // The web port (WebSettings.h).
    web,
    webTokenFile,
    webHost,
    // beamlinkd's mode at start; the window takes no such option and skips the key. Last:
    // every name up to it is walked (settingsChange).
    mode,
};

// The radio group's entry beamlinkd selects at start, as the click would: "No external unit",
// "Send data to beam unit", "Send data and control beam", "Update time".
enum class StartMode { none, data, control, time };

// "none", "data", "control", "time".
std::optional<StartMode> startModeNamed(std::string_view name);
std::string_view startModeText(StartMode mode);

// The long option name without dashes ("port", "station", ...), or none.
std::optional<OptionName> optionNamed(std::string_view name);
std::string_view optionText(OptionName name);

// Sets the option's field of `options` from `value`. Returns why the value cannot be used
// ("expected ..."), or an empty string when it was set.
std::string setOptionValue(OptionName name, std::string_view value, CommandLineOptions& options);

// The value as it would be written back, for an option that `options` holds.
std::optional<std::string> optionValueText(OptionName name, const CommandLineOptions& options);

// A whole finite decimal number with '.' whatever the locale; the shortest text that reads back
// as the same number.
std::optional<double> optionNumber(std::string_view text);
std::string optionNumberText(double value);

}  // namespace beamlink
