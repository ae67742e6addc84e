// SPDX-License-Identifier: MIT
// beamlink-demo: the beamlink window talking to a built-in simulated beam unit on a loopback
// network serial port, for trying the program without hardware. Takes beamlink's options, and
// the place and body of beamlink.conf; the simulated antenna slews to wherever the moon or a
// rotator client says.
#include <QApplication>
#include <cstdio>
#include <iostream>

#include "BeamSim.h"
#include "CommandLine.h"
#include "Main.h"
#include "StationConfig.h"
#include "StationControl.h"
#include "StationEngine.h"
#include "StationWeb.h"

int main(int argc, char** argv) {
    beamlink::CommandLineOptions commandLine;
    if (const auto status =
            beamlink::handleCommandLine(argc, argv, commandLine, std::cout, std::cerr)) {
        return *status;
    }
    const std::string configPath = beamlink::configFilePath();
    const beamlink::ConfigFile file = beamlink::readConfigFile(configPath);
    const beamlink::StartSettings start = beamlink::combineSettings(commandLine, file, true);
    if (!start.error.empty()) {
        std::cerr << "beamlink-demo: " << start.error << '\n'
                  << beamlink::usageText("beamlink-demo");
        return 2;
    }
    QApplication app(argc, argv);

    beamlink::sim::BeamSimOptions simOptions;
    simOptions.ctsPeriodMs = 1000;
    simOptions.reportBeforeRise = true;
    simOptions.log = true;
    beamlink::sim::BeamSim unit(simOptions);
    std::printf("simulated beam unit on %s\n", unit.url().c_str());
    std::fflush(stdout);

    beamlink::StationEngine engine;
    beamlink::TForm1 form(engine);
    // Both are offered in the settings dialog, which opens with the port in use selected.
    engine.registerPort(unit.url());
    if (commandLine.port) {
        engine.registerPort(*commandLine.port);
    }
    engine.comPort().setPort(commandLine.port ? *commandLine.port : unit.url());
    beamlink::StationControl& station = form.station();
    station.setConfigPath(configPath);
    station.setDemo(true);
    if (const std::string error = station.apply(start.options); !error.empty()) {
        std::cerr << "beamlink-demo: " << error << '\n';
        return 1;
    }
    std::vector<std::string> warnings = file.warnings;
    std::string webProblem;
    const auto web = beamlink::startStationWeb(engine, start.options.web, std::nullopt, webProblem);
    if (!webProblem.empty()) {
        warnings.push_back(webProblem + "; started without the web port");
    }
    station.warn(warnings);
    form.show();
    form.activateWindow();
    return app.exec();
}
