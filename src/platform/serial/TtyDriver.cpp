// SPDX-License-Identifier: MIT
#include "TtyDriver.h"

#include <filesystem>
#include <system_error>

namespace beamlink {

namespace fs = std::filesystem;

std::string ttyDriverName(const std::string& path, const std::string& sysfsRoot) {
    std::error_code error;
    const fs::path device = fs::canonical(path, error);
    if (error || !device.has_filename()) {
        return {};
    }
    // The tty's device is the usb-serial port (driver ftdi_sio, pl2303, ch341-uart, cp210x) or,
    // for cdc_acm, the USB interface; its `driver` link names the driver either way.
    const fs::path driver = fs::read_symlink(
        fs::path(sysfsRoot) / "class" / "tty" / device.filename() / "device" / "driver", error);
    if (error) {
        return {};
    }
    return driver.filename().string();
}

bool driverHasNoCts(const std::string& driver) {
    return driver == "cdc_acm";
}

QuietCtsSuspect quietCtsSuspect(const std::string& driver) {
    return driver == "ch341-uart" ? QuietCtsSuspect::SilentCh340 : QuietCtsSuspect::UnitOrCable;
}

std::string noCtsNotice(const std::string& path, const std::string& driver) {
    return path + " cannot report CTS (driver " + driver +
           "), so the beam unit cannot pace the exchange; use a USB-RS232 adapter with a CTS line";
}

std::string systemTtyDriver(const std::string& path) {
    return ttyDriverName(path);
}

}  // namespace beamlink
