// SPDX-License-Identifier: MIT
#pragma once
// The real main window against the beam-unit simulator over loopback.

#include "BeamSim.h"
#include "WindowOnUnit.h"

namespace beamlink {

// Made before the window and gone after it, so the window's port never outlives its server.
struct SimulatorOnLoopback {
    sim::BeamSim sim;
};

class WindowAgainstSimulator : protected SimulatorOnLoopback, public WindowOnUnit {
protected:
    static constexpr int kWaitMs = 10000;

    WindowAgainstSimulator() : WindowOnUnit(sim, kWaitMs, 300) {}

    std::string portName() override { return sim.url(); }
    bool unitConnected() override { return sim.waitForClient(kWaitMs); }

    void pulseCts() {
        sim.setCts(false);
        sim.setCts(true);
    }
};

}  // namespace beamlink
