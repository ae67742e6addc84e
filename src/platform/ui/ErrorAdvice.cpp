// SPDX-License-Identifier: MIT
#include "ErrorAdvice.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "EComPort.h"
#include "PortName.h"

namespace beamlink {

namespace {

QString text(const std::string& s) {
    return QString::fromStdString(s);
}

// Errors without a known remedy give nullptr, and errorAdvice then adds no remedy line.
const char* remedy(int error) {
    switch (error) {
        case EACCES:
            return "No permission to use the device: join the dialout group "
                   "(sudo usermod -aG dialout $USER) and log in again.";
        case EBUSY:
        // This shares a case with EBUSY, because both mean another holder of the port.
        case EWOULDBLOCK:  // the port is locked by another program
            return "Another program has the port open: close it, or choose another port.";
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return "No such device: check the cable or the port name.";
        case ECONNREFUSED:
        case ETIMEDOUT:
            return "No server at that address: check that the network serial server runs, and "
                   "its host and port number.";
        default:
            return nullptr;
    }
}

}  // namespace

std::string deviceOfPort(const std::string& portName) {
    // Network port names are reported by host and port, with no path to resolve.
    if (auto network = networkPortOf(portName)) {
        return "network port " + network->host + ":" + std::to_string(network->port);
    }
    std::string device = devicePathOf(portName);
    // A udev or by-id link names the device only indirectly; resolving it opens nothing.
    char buffer[PATH_MAX];
    // The resolved path is appended only when it differs, as in "/dev/serial/by-id/x ->
    // /dev/ttyUSB0"; if resolving fails, for example because the node is missing, the name stands
    // alone.
    if (::realpath(device.c_str(), buffer) != nullptr && device != buffer) {
        device += " -> " + std::string(buffer);
    }
    return device;
}

QString errorAdvice(const std::exception& error, const ErrorScene& scene) {
    // Errors other than EComPort add nothing beneath the message.
    const auto* com = dynamic_cast<const EComPort*>(&error);
    if (com == nullptr) {
        return {};
    }
    // A failed store concerns the settings file and not the port, so the port lines are left out.
    if (com->Code() == ComError::StoreFailed) {
        QString advice = QStringLiteral("Settings file: %1")
                             .arg(scene.settingsPath.empty() ? QStringLiteral("(unknown)")
                                                             : text(scene.settingsPath));
        if (!com->Detail().empty()) {
            advice += QStringLiteral("\nReason: %1").arg(text(com->Detail()));
        }
        return advice;
    }
    // An empty port name skips deviceOfPort and shows "none" as the device.
    QString advice = QStringLiteral("Port: %1\nDevice: %2")
                         .arg(text(scene.portName.empty() ? "(empty name)" : scene.portName),
                              text(scene.portName.empty() ? "none" : deviceOfPort(scene.portName)));
    // Which step failed, where the component could tell.
    if (!com->Detail().empty()) {
        advice += QStringLiteral("\nStep: %1").arg(text(com->Detail()));
    }
    // A negative code means there is no system error number; strerror text comes in the local
    // encoding, hence fromLocal8Bit.
    if (com->WinCode() >= 0) {
        advice += QStringLiteral("\nSystem error %1: %2")
                      .arg(com->WinCode())
                      .arg(QString::fromLocal8Bit(std::strerror(com->WinCode())));
        if (const char* what = remedy(com->WinCode())) {
            advice += QLatin1Char('\n') + QString::fromUtf8(what);
        }
    }
    return advice;
}

}  // namespace beamlink
