// SPDX-License-Identifier: MIT
// beamlink: the main window and its event loop.
#include <QApplication>
#include <iostream>
#include <utility>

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
    beamlink::TForm1 form;
    if (options.port) {
        form.comPort().setPort(*options.port);
        // Offered in the settings dialog, which then opens with it selected.
        form.registerPort(*options.port);
    }
    std::string error;
    auto source = beamlink::makePositionSource(options, error);
    if (!error.empty()) {
        std::cerr << "beamlink: " << error << '\n';
        return 1;
    }
    form.setPositionSource(std::move(source));
    form.show();
    // Also activates the window when no window manager does it.
    form.activateWindow();
    return app.exec();
}
