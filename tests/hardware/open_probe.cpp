// SPDX-License-Identifier: MIT
// Opens a port once with the serial component and prints the outcome, so a test can try an
// opening as another user: "opened" or the error text.
#include <QCoreApplication>
#include <iostream>

#include "ComPort.h"
#include "PortDefaults.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::cerr << "usage: hardware_open_probe PORT\n";
        return 2;
    }
    beamlink::PortSettings settings = beamlink::defaultPortSettings();
    settings.Port = argv[1];
    beamlink::TComPort port;
    port.setSettings(settings);
    try {
        port.Open();
        std::cout << "opened" << std::endl;
        port.Close();
    } catch (const std::exception& e) {
        std::cout << e.what() << std::endl;
    }
    return 0;
}
