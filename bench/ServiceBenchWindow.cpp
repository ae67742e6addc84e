// SPDX-License-Identifier: MIT
// The window as service_bench measures it: what beamlink's main does with its options (no
// beamlink.conf, offscreen), then a click on "Send data to beam unit", since the window has no
// --mode. Prints "ready" once the click has returned, its port opened.
//
// usage: service_bench_window [beamlink options]

#include <QApplication>
#include <QRadioButton>
#include <QTest>
#include <cstdio>
#include <iostream>

#include "CommandLine.h"
#include "Main.h"
#include "RadioGroup.h"
#include "SignalActions.h"
#include "StationConfig.h"
#include "StationControl.h"
#include "StationEngine.h"
#include "WindowSignals.h"

namespace {

constexpr int kSendDataIndex = 1;

}  // namespace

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
        std::cerr << "service_bench: " << start.error << '\n';
        return 2;
    }
    QApplication app(argc, argv);
    beamlink::StationEngine engine;
    beamlink::TForm1 form(engine);
    beamlink::StationControl& station = form.station();
    station.setConfigPath(configPath);
    if (const std::string error = station.apply(start.options); !error.empty()) {
        std::cerr << "service_bench: " << error << '\n';
        return 1;
    }
    const auto signalActions = beamlink::installWindowSignals(station);
    form.show();
    form.activateWindow();
    auto* group = form.findChild<beamlink::TRadioGroup*>(QStringLiteral("RadioGroup1"));
    QRadioButton* button = group ? group->button(kSendDataIndex) : nullptr;
    if (button == nullptr) {
        std::cerr << "service_bench: no radio group\n";
        return 1;
    }
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
