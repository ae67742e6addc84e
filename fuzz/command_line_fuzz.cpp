// SPDX-License-Identifier: MIT
// The command line: any arguments end in an error message or in options whose values are all
// in range, never in a crash or an exception.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Maidenhead.h"

namespace {

void check(bool ok) {
    if (!ok) {
        __builtin_trap();
    }
}

void checkStation(const beamlink::Station& s) {
    check(std::isfinite(s.latitude) && s.latitude >= -90 && s.latitude <= 90);
    check(std::isfinite(s.longitude) && s.longitude >= -180 && s.longitude <= 180);
    check(std::isfinite(s.height) && s.height >= -1000 && s.height <= 100000);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Arguments are separated by NUL, as in argv.
    std::vector<std::string> args(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.emplace_back();
        } else {
            args.back() += static_cast<char>(data[i]);
        }
    }

    const beamlink::CommandLineResult r = beamlink::parseCommandLine(args);
    if (r.error.empty()) {
        const beamlink::CommandLineOptions& o = r.options;
        check(!(o.station && o.rotctld));
        if (o.station) {
            checkStation(*o.station);
        }
        if (o.rotctld) {
            check(o.rotctld->port >= 1 && !o.rotctld->host.empty());
        }
        if (o.port) {
            check(!o.port->empty());
        }
    }

    // Each argument also as a locator: a centre is always strictly inside the world.
    for (const std::string& a : args) {
        if (const auto p = beamlink::locatorCentre(a)) {
            check(a.size() == 4 || a.size() == 6 || a.size() == 8);
            check(p->latitude > -90 && p->latitude < 90);
            check(p->longitude > -180 && p->longitude < 180);
        }
    }
    return 0;
}
