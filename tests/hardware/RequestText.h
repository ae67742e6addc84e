// SPDX-License-Identifier: MIT
#pragma once
// Control requests as a line of text, for the log a failed or passed run leaves behind.

#include <cstdio>
#include <string>

#include "Ft232rChip.h"

namespace beamlink::hw {

// Turns one control request into a single log line: a name for it, then its type, request number,
// value and index in hex.
inline std::string describe(const sim::ControlRequest& r) {
    // Indexed by the vendor request number; the "?" entry keeps SET_LATENCY at index 9.
    static const char* const kNames[] = {"RESET",          "MODEM_CTRL",     "SET_FLOW_CTRL",
                                         "SET_BAUD_RATE",  "SET_DATA",       "GET_MODEM_STATUS",
                                         "SET_EVENT_CHAR", "SET_ERROR_CHAR", "?",
                                         "SET_LATENCY",    "GET_LATENCY",    "SET_BITMODE",
                                         "READ_PINS"};
    // Requests that are not vendor ones are "standard" whatever their number; vendor numbers past
    // the table are checked for the EEPROM read before falling back to "vendor".
    std::string name = !r.vendor()                           ? "standard"
                       : r.request < std::size(kNames)       ? kNames[r.request]
                       : r.request == sim::ftdi::kReadEeprom ? "READ_EEPROM"
                                                             : "vendor";
    // snprintf cuts the text at 96 bytes rather than writing past it.
    char text[96];
    std::snprintf(text, sizeof text, "%s (type 0x%02X, request 0x%02X) value 0x%04X index 0x%04X",
                  name.c_str(), r.requestType, r.request, r.value, r.index);
    return text;
}

}  // namespace beamlink::hw
