// SPDX-License-Identifier: MIT
// The beam unit of the systemd guest: the simulated unit behind an emulated FT232R, served over
// USB/IP on the guest's loopback (usbip --tcp-port PORT attach -r 127.0.0.1 -b 1-1), with CTS
// pulsing and bytes taking their time on the line. The guest's shell script checks the service
// from outside, so the unit's view is kept in files it can read at any moment:
//   DIR/records  each record received, one line each, appended as it arrives
//   DIR/line     "attached=A dtr=D rts=R baud=B cts-rises=N", replaced whole on each change
// The modem lines come from the chip's own state: the levels the driver last set with the
// chip's modem-control request, not what any program believes it set.
//   guest_beam_unit DIR PORT PERIOD_MS
// Stops on SIGTERM or SIGINT.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "RecordParser.h"
#include "UsbAdapter.h"

namespace {

volatile sig_atomic_t stopRequested = 0;

void onStop(int) {
    stopRequested = 1;
}

// Written beside and renamed over, so a reader never sees half a line.
void replaceFile(const std::string& path, const std::string& text) {
    const std::string partial = path + ".partial";
    {
        std::ofstream out(partial, std::ios::trunc);
        out << text << '\n';
    }
    std::rename(partial.c_str(), path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: guest_beam_unit DIR PORT PERIOD_MS\n";
        return 2;
    }
    const std::string dir = argv[1];
    beamlink::sim::AdapterOptions options;
    options.port = std::stoi(argv[2]);
    options.busId = "1-1";
    options.unit.ctsPeriodMs = std::stoi(argv[3]);
    options.unit.reportBeforeRise = true;
    options.chip = beamlink::sim::ChipKind::Ft232r;
    options.wireTime = true;

    struct sigaction stop {};
    stop.sa_handler = onStop;
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);

    beamlink::sim::UsbAdapter adapter(options);
    std::ofstream records(dir + "/records", std::ios::app);
    std::string lastLine;
    bool lastCts = false;
    long rises = 0;
    std::cout << "FT232R on USB/IP at 127.0.0.1:" << adapter.port() << ", bus id "
              << adapter.busId() << std::endl;
    while (stopRequested == 0) {
        for (const auto& record : adapter.takeRecords()) {
            records << beamlink::sim::describe(record) << std::endl;
        }
        const bool cts = adapter.cts();
        rises += cts && !lastCts ? 1 : 0;
        lastCts = cts;
        const beamlink::sim::SerialLine line = adapter.line();
        const std::string now = "attached=" + std::to_string(adapter.attached() ? 1 : 0) +
                                " dtr=" + std::to_string(line.dtr ? 1 : 0) +
                                " rts=" + std::to_string(line.rts ? 1 : 0) +
                                " baud=" + std::to_string(static_cast<long>(line.baud)) +
                                " cts-rises=" + std::to_string(rises);
        if (now != lastLine) {
            replaceFile(dir + "/line", now);
            lastLine = now;
        }
        // Well inside the half period CTS stays on, so every rise is counted.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}
