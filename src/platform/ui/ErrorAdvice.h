// SPDX-License-Identifier: MIT
#pragma once
// What the operator needs beneath a serial error's fixed message: the port and the device it
// maps to, the system's words for the error number, and the remedy where one is known.

#include <QString>
#include <exception>
#include <string>

namespace beamlink {

struct ErrorScene {
    std::string portName;      // the port the error concerns
    std::string settingsPath;  // where the settings were being stored
};

// Empty when there is nothing to add.
QString errorAdvice(const std::exception& error, const ErrorScene& scene);

// The device a port name maps to, e.g. "/dev/ttyUSB0" or "network port 127.0.0.1:7000".
std::string deviceOfPort(const std::string& portName);

}  // namespace beamlink
