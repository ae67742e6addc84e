// SPDX-License-Identifier: MIT
// beamlinkd: the station without a window, for systemd (or a terminal). Exit status 2 for a
// command line or beamlink.conf that cannot be used, saying why; 0 after SIGTERM or SIGINT.
#include <QCoreApplication>
#include <iostream>

#include "CommandLine.h"
#include "LogLines.h"
#include "ServiceConfig.h"
#include "ServiceNotifier.h"
#include "SocketActivation.h"
#include "StationService.h"

namespace {

// The rotator port's socket, when the manager passed one; anything else it passed is said and
// closed.
beamlink::posix::UniqueFd rotatorSocket(const beamlink::daemon::LogLines& lines) {
    using namespace beamlink::daemon;
    Activation activation = takeActivatedSockets();
    for (const RejectedDescriptor& rejected : activation.rejected) {
        lines.write(Priority::Warning,
                    "beamlinkd: descriptor " + std::to_string(rejected.fd) + " (" + rejected.name +
                        ") passed by the service " +
                        "manager is not used: " + std::string(rejectionText(rejected.why)));
    }
    if (activation.sockets.empty()) {
        return {};
    }
    if (activation.sockets.size() > 1) {
        lines.write(Priority::Warning,
                    "beamlinkd: only the first listening socket passed is the rotator port");
    }
    return std::move(activation.sockets.front().fd);
}

}  // namespace

int main(int argc, char** argv) {
    using beamlink::daemon::Priority;
    // Before any thread: it changes the environment.
    const auto lines = beamlink::daemon::LogLines::standardError();
    beamlink::posix::UniqueFd socket = rotatorSocket(lines);

    beamlink::CommandLineOptions commandLine;
    if (const auto status = beamlink::handleCommandLine(argc, argv, commandLine, std::cout,
                                                        std::cerr, beamlink::Program::service)) {
        return *status;
    }
    const beamlink::ServiceSettings read = beamlink::readServiceSettings(commandLine);
    if (!read.errors.empty()) {
        for (const std::string& error : read.errors) {
            lines.write(Priority::Error, "beamlinkd: " + error);
        }
        return 2;
    }
    QCoreApplication app(argc, argv);
    beamlink::StationService service(commandLine, lines,
                                     beamlink::daemon::ServiceNotifier::fromEnvironment(),
                                     std::move(socket));
    service.installSignals();
    if (const std::string error = service.start(read.start.options); !error.empty()) {
        lines.write(Priority::Error, "beamlinkd: " + error);
        return 2;
    }
    return QCoreApplication::exec();
}
