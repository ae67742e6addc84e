// SPDX-License-Identifier: MIT
// The command line, the window's and the service's: any arguments end in an error message or in
// options whose values are all in range, never in a crash or an exception.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "LineSettings.h"
#include "Maidenhead.h"
#include "PortDefaults.h"
#include "WebSettings.h"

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
    const beamlink::CommandLineResult service =
        beamlink::parseCommandLine(args, beamlink::Program::service);
    // The service takes every line the window takes, with the same settings, and more.
    if (r.error.empty()) {
        check(service.error.empty());
        check(!r.options.mode && !r.options.config);
        check(service.options.line == r.options.line && service.options.port == r.options.port &&
              service.options.log == r.options.log &&
              service.options.tracker == r.options.tracker &&
              service.options.web.endpoint.has_value() == r.options.web.endpoint.has_value());
    }
    if (service.error.empty()) {
        const beamlink::CommandLineOptions& o = service.options;
        if (o.mode) {
            check(beamlink::startModeNamed(beamlink::startModeText(*o.mode)) == o.mode);
        }
        if (o.config) {
            check(!o.config->empty() && o.config->find('\0') == std::string::npos);
        }
        // Only the dialog's values, which read back as themselves; never its "Custom".
        check(o.line.baud != beamlink::TBaudRate::brCustom);
        check(o.line.flow != beamlink::TFlowControl::fcCustom);
        for (const auto name : {beamlink::OptionName::baud, beamlink::OptionName::dataBits,
                                beamlink::OptionName::parity, beamlink::OptionName::stopBits,
                                beamlink::OptionName::flow}) {
            if (const auto text = beamlink::lineValueText(name, o.line)) {
                beamlink::LineSettings back;
                check(beamlink::setLineValue(name, *text, back).empty());
                check(beamlink::lineValueText(name, back) == text);
            }
        }
        // The web settings read back as themselves.
        for (const auto name : {beamlink::OptionName::web, beamlink::OptionName::webTokenFile,
                                beamlink::OptionName::webHost}) {
            if (const auto text = beamlink::webValueText(name, o.web)) {
                beamlink::WebSettings back;
                check(beamlink::setWebValue(name, *text, back).empty());
                check(beamlink::webValueText(name, back) == text);
            }
        }
        if (o.web.endpoint) {
            check(o.web.endpoint->port >= 1);
        }
        const beamlink::PortSettings port =
            beamlink::withLineSettings(beamlink::defaultPortSettings(), o.line);
        check(port.lineRate() >= 110 && port.Port == beamlink::defaultPortSettings().Port);
    }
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
