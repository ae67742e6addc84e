// SPDX-License-Identifier: MIT
// beamsim: a simulated beam unit on 127.0.0.1 for trying the program without hardware.
//   beamsim --port N [--period MS] [--slew DEG_PER_S]   an RFC 2217 network serial port
//   beamsim --usbip N [--chip CHIP] [--period MS] [--slew DEG_PER_S]  a USB serial adapter
//       (ft232r, pl2303, ch340, cp2102 or cdc-acm) over USB/IP, for
//       usbip --tcp-port N attach -r 127.0.0.1 -b 1-1; with --wire-time bytes take their time
//       on the line, and a quirk switch makes the chip behave as some real ones do
// CTS pulses freely (on for half the period), an antenna report goes out before each rise, and
// every record received and report sent is printed, one line each. Stops on SIGINT or SIGTERM.

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "BeamSim.h"
#include "UsbAdapter.h"

namespace {

constexpr const char* kUsage =
    "usage: beamsim --port N | --usbip N [--chip CHIP] [--wire-time] [QUIRK] [--period MS]\n"
    "               [--slew DEG_PER_S]\n";

int usage() {
    std::cerr << kUsage << "Try 'beamsim --help'.\n";
    return 2;
}

int help() {
    std::cout
        << kUsage
        << "A simulated beam unit: an RFC 2217 network serial port on 127.0.0.1 that pulses\n"
           "CTS, sends an antenna report \"A <az> <el> <ack>\" before each rise, slews its\n"
           "antenna toward the commanded position, and prints every record and report.\n"
           "\n"
           "  --port N         TCP port on 127.0.0.1 to serve (required; 0 picks a free one);\n"
           "                   beamlink reaches it as rfc2217://127.0.0.1:N\n"
           "  --usbip N        serve the unit as a USB serial adapter over USB/IP on TCP port N\n"
           "                   instead (usbip --tcp-port N attach -r 127.0.0.1 -b 1-1)\n"
           "  --chip CHIP      the adapter --usbip serves: ft232r (default, ftdi_sio), pl2303,\n"
           "                   ch340 (ch341), cp2102 (cp210x) or cdc-acm (cdc_acm; no CTS)\n"
           "  --wire-time      with --usbip: bytes take their time at the line's rate, the\n"
           "                   FT232R holds them for its latency timer, flow control holds\n"
           "                   them while CTS is off\n"
           "  --silent-status  with --chip ch340: its status endpoint never answers, as some\n"
           "                   \"USB2.0-Ser!\" adapters do under Linux's ch341\n"
           "  --quiet-open     with --chip pl2303: a CTS change made while the port was closed\n"
           "                   is never told\n"
           "  --genuine        with --chip cp2102: answers the part-number probe as a genuine\n"
           "                   part (event mode)\n"
           "  --status-at-latency  with --chip ft232r: a CTS change waits for the latency timer\n"
           "  --period MS      CTS period in milliseconds, on for half of it (default 1000)\n"
           "  --slew DEG_PER_S antenna slew rate in degrees per second (default 5)\n"
           "  --help           show this text and exit\n"
           "\n"
           "Stops on Ctrl-C (SIGINT) or SIGTERM.\n";
    return 0;
}

bool parseNumber(const char* text, double min, double max, double& out) {
    char* end = nullptr;
    double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(value >= min && value <= max)) {
        return false;
    }
    out = value;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    beamlink::sim::BeamSimOptions options;
    options.ctsPeriodMs = 1000;
    options.reportBeforeRise = true;
    options.log = true;
    bool havePort = false;
    bool usb = false;
    bool haveChip = false;
    beamlink::sim::ChipKind chip = beamlink::sim::ChipKind::Ft232r;
    bool wireTime = false;
    beamlink::sim::ChipQuirks quirks;
    // Each quirk and the chip it belongs to.
    const struct {
        std::string_view flag;
        bool beamlink::sim::ChipQuirks::*field;
        beamlink::sim::ChipKind chip;
    } kQuirks[] = {
        {"--silent-status", &beamlink::sim::ChipQuirks::silentStatus,
         beamlink::sim::ChipKind::Ch340},
        {"--quiet-open", &beamlink::sim::ChipQuirks::quietOpen, beamlink::sim::ChipKind::Pl2303},
        {"--genuine", &beamlink::sim::ChipQuirks::genuineCp2102, beamlink::sim::ChipKind::Cp2102},
        {"--status-at-latency", &beamlink::sim::ChipQuirks::ftdiStatusAtLatency,
         beamlink::sim::ChipKind::Ft232r},
    };
    std::vector<beamlink::sim::ChipKind> quirkChips;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            return help();
        }
        if (arg == "--wire-time") {
            wireTime = true;
            continue;
        }
        bool isQuirk = false;
        for (const auto& q : kQuirks) {
            if (arg == q.flag) {
                quirks.*q.field = true;
                quirkChips.push_back(q.chip);
                isQuirk = true;
            }
        }
        if (isQuirk) {
            continue;
        }
        double value = 0;
        if (i + 1 >= argc) {
            return usage();
        }
        const char* next = argv[++i];
        if ((arg == "--port" || arg == "--usbip") && !havePort &&
            parseNumber(next, 0, 65535, value)) {
            options.port = static_cast<int>(value);
            havePort = true;
            usb = arg == "--usbip";
        } else if (arg == "--chip" && !haveChip && beamlink::sim::parseChipName(next, chip)) {
            haveChip = true;
        } else if (arg == "--period" && parseNumber(next, 2, 3600000, value)) {
            options.ctsPeriodMs = static_cast<int>(value);
        } else if (arg == "--slew" && parseNumber(next, 0, 1e6, value)) {
            options.slewDegPerSec = value;
        } else {
            return usage();
        }
    }
    if (!havePort || ((haveChip || wireTime || !quirkChips.empty()) && !usb)) {
        return usage();
    }
    for (beamlink::sim::ChipKind q : quirkChips) {
        if (q != chip) {
            return usage();
        }
    }

    // A shell starts background jobs with SIGINT ignored, and an ignored signal never reaches
    // sigwait(); the simulator is meant to stop on it all the same.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    // Blocked before the server thread starts, so only sigwait() below sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        int signal = 0;
        if (usb) {
            beamlink::sim::UsbAdapter adapter(beamlink::sim::AdapterOptions{
                options.port,
                "1-1",
                {options.ctsPeriodMs, options.slewDegPerSec, options.reportBeforeRise, options.log},
                chip,
                wireTime,
                quirks});
            std::cout << beamlink::sim::chipName(chip)
                      << " on USB/IP at 127.0.0.1:" << adapter.port() << ", bus id "
                      << adapter.busId() << std::endl;
            sigwait(&stopSignals, &signal);
        } else {
            beamlink::sim::BeamSim sim(options);
            std::cout << "listening on " << sim.url() << std::endl;
            sigwait(&stopSignals, &signal);
        }
        std::cout << "stopping" << std::endl;
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}
