// SPDX-License-Identifier: MIT
// beamlink: the main window and its event loop.
#include <QApplication>
#include <iostream>

#include "CommandLine.h"
#include "Main.h"
#include "SignalActions.h"
#include "StationConfig.h"
#include "StationControl.h"
#include "StationEngine.h"
#include "StationWeb.h"
#include "WindowSignals.h"

int main(int argc, char** argv) {
    beamlink::CommandLineOptions commandLine;
    if (const auto status =
            beamlink::handleCommandLine(argc, argv, commandLine, std::cout, std::cerr)) {
        return *status;
    }
    const std::string configPath = beamlink::configFilePath();
    const beamlink::ConfigFile file = beamlink::readConfigFile(configPath);
    const beamlink::StartSettings start = beamlink::combineSettings(commandLine, file, false);
    if (!start.error.empty()) {
        std::cerr << "beamlink: " << start.error << '\n' << beamlink::usageText("beamlink");
        return 2;
    }
    QApplication app(argc, argv);
    beamlink::StationEngine engine;
    beamlink::TForm1 form(engine);
    beamlink::StationControl& station = form.station();
    station.setConfigPath(configPath);
    std::vector<std::string> warnings = file.warnings;
    if (const std::string error = station.apply(start.options); !error.empty()) {
        if (!start.rotctldFromFile) {
            std::cerr << "beamlink: " << error << '\n';
            return 1;
        }
        // The program starts all the same; the file is for every start, the option for this one.
        warnings.push_back(configPath + ":" + std::to_string(file.rotctldLine) + ": " + error);
    }
    // Without a usable token the window runs all the same, without the web port.
    std::string webProblem;
    const auto web = beamlink::startStationWeb(engine, start.options.web, std::nullopt, webProblem);
    if (!webProblem.empty()) {
        warnings.push_back(webProblem + "; started without the web port");
    }
    station.warn(warnings);
    const auto signalActions = beamlink::installWindowSignals(station);
    form.show();
    // Also activates the window when no window manager does it.
    form.activateWindow();
    return app.exec();
}
