// SPDX-License-Identifier: MIT
// beamlink.conf: any text gives usable settings and warnings that name a line, never a crash;
// and what is written back reads back as the same settings, whatever lines it kept. The same
// for the service, which also reads mode= and warns where the window would go on.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "StationConfig.h"

namespace {

void check(bool ok) {
    if (!ok) {
        __builtin_trap();
    }
}

bool same(const beamlink::CommandLineOptions& a, const beamlink::CommandLineOptions& b) {
    const bool stations = a.station.has_value() == b.station.has_value() &&
                          (!a.station || (a.station->latitude == b.station->latitude &&
                                          a.station->longitude == b.station->longitude &&
                                          a.station->height == b.station->height));
    const bool rotators =
        a.rotctld.has_value() == b.rotctld.has_value() &&
        (!a.rotctld || (a.rotctld->host == b.rotctld->host && a.rotctld->port == b.rotctld->port));
    return stations && rotators && a.port == b.port && a.locator == b.locator &&
           a.target == b.target && a.log == b.log && a.tracker == b.tracker && a.line == b.line &&
           a.mode == b.mode;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const beamlink::ConfigFile file = beamlink::parseConfigText(text, "f");
    const beamlink::CommandLineOptions& o = file.options;
    check(!(o.station && o.rotctld));
    check(!o.target || o.station);
    if (o.station) {
        check(std::isfinite(o.station->latitude) && std::fabs(o.station->latitude) <= 90);
        check(std::isfinite(o.station->longitude) && std::fabs(o.station->longitude) <= 180);
    }
    for (const std::string& warning : file.warnings) {
        // A line, or the whole file when it is not UTF-8 text.
        check(warning.starts_with("f:") &&
              (warning.ends_with("; line ignored") ||
               (warning.starts_with("f: skipped: ") && file.warnings.size() == 1)));
        check(warning.find('\0') == std::string::npos);
    }
    const bool readable = beamlink::configEncodingProblem(text).empty();

    // Settings whose values a line can hold are written and read back unchanged; the lines
    // written over the fuzzed text never warn more than the text did.
    bool writable = true;
    for (const auto& value : {o.port, o.log}) {
        writable = writable && (!value || beamlink::configValueProblem(*value).empty());
    }
    if (writable && readable) {
        const std::string written = beamlink::updateConfigText(text, o);
        const beamlink::ConfigFile back = beamlink::parseConfigText(written, "f");
        check(same(back.options, o));
        check(back.warnings.size() <= file.warnings.size());
    }
    // The service reads the same text: everything the window takes, and mode=; its problems
    // stop it, so none says the line was ignored.
    const beamlink::ConfigFile service =
        beamlink::parseConfigText(text, "f", beamlink::Program::service);
    check(!o.mode);
    check(service.options.line == o.line && service.options.port == o.port);
    for (const std::string& problem : service.warnings) {
        check(problem.starts_with("f:") && !problem.ends_with("; line ignored"));
    }
    check(service.warnings.size() >= file.warnings.size());
    // Written with every name, the line settings and the mode too, it reads back the same.
    if (writable && readable) {
        std::vector<beamlink::OptionName> names = beamlink::allOptionNames();
        names.insert(names.end(), {beamlink::OptionName::baud, beamlink::OptionName::dataBits,
                                   beamlink::OptionName::parity, beamlink::OptionName::stopBits,
                                   beamlink::OptionName::flow, beamlink::OptionName::mode});
        const std::string written = beamlink::updateConfigText(text, service.options, names);
        const beamlink::ConfigFile back =
            beamlink::parseConfigText(written, "f", beamlink::Program::service);
        check(same(back.options, service.options));
        check(back.warnings.size() <= service.warnings.size());
    }
    // A save that edits one name leaves exactly that value for it, whatever the text around.
    if (readable) {
        const beamlink::ConfigEdit edit{{}, {}, {{"port", "COM9"}}};
        const beamlink::ConfigMerge merged = beamlink::mergeConfigText(text, edit, true);
        check(beamlink::parseConfigText(merged.text, "f").options.port.value_or("") == "COM9");
        check(beamlink::configValues(merged.text).at("port") == "COM9");
    }
    return 0;
}
