// SPDX-License-Identifier: MIT
// beamlink-demo: the beamlink window talking to a built-in simulated beam unit on a loopback
// network serial port, for trying the program without hardware. Takes beamlink's options; the
// simulated antenna slews to wherever the moon or a rotator client says.
#include <QApplication>
#include <cstdio>
#include <iostream>
#include <utility>

#include "BeamSim.h"
#include "CommandLine.h"
#include "Main.h"
#include "PositionSources.h"

int main(int argc, char** argv) {
    beamlink::CommandLineOptions options;
    if (const auto status =
            beamlink::handleCommandLine(argc, argv, options, std::cout, std::cerr)) {
        return *status;
    }
    QApplication app(argc, argv);

    beamlink::sim::BeamSimOptions simOptions;
    simOptions.ctsPeriodMs = 1000;
    simOptions.reportBeforeRise = true;
    simOptions.log = true;
    beamlink::sim::BeamSim unit(simOptions);
    std::printf("simulated beam unit on %s\n", unit.url().c_str());
    std::fflush(stdout);

    beamlink::TForm1 form;
    // Both are offered in the settings dialog, which opens with the port in use selected.
    form.registerPort(unit.url());
    if (options.port) {
        form.registerPort(*options.port);
    }
    form.comPort().setPort(options.port ? *options.port : unit.url());
    std::string error;
    auto source = beamlink::makePositionSource(options, error);
    if (!error.empty()) {
        std::cerr << "beamlink-demo: " << error << '\n';
        return 1;
    }
    form.setPositionSource(std::move(source));
    form.show();
    form.activateWindow();
    return app.exec();
}
