// SPDX-License-Identifier: MIT
// A stand-in service for the systemd guest: speaks the notify protocol through our own notifier
// as beamlinkd will (READY with STATUS, watchdog pings, RELOADING then READY on SIGHUP, STOPPING
// on SIGTERM, exit 0), writes one line of each priority to standard error, takes the sockets
// passed to it, and says in its status what it found and what its sandbox lets it do.
//   notify_probe [FILE]   FILE: one the service should be able to read (a dialout file)
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "LogLines.h"
#include "ServiceNotifier.h"
#include "SocketActivation.h"

using beamlink::daemon::LogLines;
using beamlink::daemon::Priority;
using beamlink::daemon::ServiceNotifier;

namespace {

std::string describe(const ServiceNotifier& notifier, const beamlink::daemon::Activation& passed,
                     const char* file) {
    std::string text = "probe running; watchdog ";
    text += notifier.watchdog() ? std::to_string(notifier.watchdog()->count()) + " us" : "off";
    for (const auto& socket : passed.sockets) {
        text += "; socket " + socket.name;
    }
    if (file != nullptr) {
        const int fd = ::open(file, O_RDONLY | O_CLOEXEC);
        text += fd >= 0 ? "; file readable" : "; file not readable";
        if (fd >= 0) {
            ::close(fd);
        }
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    const char* file = argc > 1 && argv[1][0] == '/' ? argv[argc - 1] : nullptr;
    const auto passed = beamlink::daemon::takeActivatedSockets();
    ServiceNotifier notifier = ServiceNotifier::fromEnvironment();
    const LogLines log = LogLines::standardError();
    log.write(Priority::Error, "probe: error line");
    log.write(Priority::Warning, "probe: warning line");
    log.write(Priority::Info, "probe: info line");
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    sigprocmask(SIG_BLOCK, &signals, nullptr);

    int reloads = 0;
    notifier.status(describe(notifier, passed, file));
    notifier.ready();
    const auto interval = notifier.pingInterval().value_or(std::chrono::seconds(3600));
    const timespec wait{static_cast<time_t>(interval.count() / 1000000),
                        static_cast<long>(interval.count() % 1000000) * 1000};
    for (;;) {
        const int signal = sigtimedwait(&signals, nullptr, &wait);
        if (signal == SIGTERM) {
            notifier.stopping();
            return 0;
        }
        if (signal == SIGHUP) {
            notifier.reloading();
            notifier.status(describe(notifier, passed, file) + "; reloaded " +
                            std::to_string(++reloads));
            notifier.ready();
        } else {
            notifier.watchdogPing();
        }
    }
}
