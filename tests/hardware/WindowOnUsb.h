// SPDX-License-Identifier: MIT
#pragma once
// The real main window, driven by real clicks, on the tty a kernel driver made for an emulated
// adapter (the FT232R unless a test names another chip).

#include "GuestUsb.h"
#include "WindowOnUnit.h"

namespace beamlink::hw {

class WindowOnUsb : public WindowOnUnit {
protected:
    explicit WindowOnUsb(sim::ChipKind chip = sim::ChipKind::Ft232r)
        : WindowOnUnit(UsbPort::of(chip).adapter(), kWaitMs, 700),
          usb(UsbPort::of(chip)),
          adapter(usb.adapter()) {}

    std::string portName() override { return usb.tty(); }

    void SetUp() override {
        adapter.setCts(false);
        WindowOnUnit::SetUp();
        // A fall the last test left reaches the host once the port is open; a chip that is
        // asked for its status has nothing to deliver.
        (void)adapter.waitForCtsDelivered(2000);
        adapter.takeReceived();
    }

    void TearDown() override {
        adapter.setCts(false);
        WindowOnUnit::TearDown();
    }

    UsbPort& usb;
    sim::UsbAdapter& adapter;
};

}  // namespace beamlink::hw
