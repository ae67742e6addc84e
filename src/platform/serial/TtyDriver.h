// SPDX-License-Identifier: MIT
#pragma once
// Which kernel driver serves a tty, read from sysfs. The CTS watch is chosen by what the driver
// allows, and one kind of driver is known only by name: cdc_acm accepts the modem-line wait and
// the counters, and claims CTS is always on, yet its device has no CTS at all.

#include <functional>
#include <string>

namespace beamlink {

// The driver's name for the tty at `path` (symlinks such as /dev/serial/by-id/... followed):
// "ftdi_sio", "pl2303", "ch341-uart", "cp210x", "cdc_acm", ...; empty for a tty without a
// sysfs device (a pseudo-terminal) or a path that does not resolve. `sysfsRoot` is "/sys" but
// for tests.
std::string ttyDriverName(const std::string& path, const std::string& sysfsRoot = "/sys");

// A driver whose device cannot report CTS at all.
bool driverHasNoCts(const std::string& driver);

// What else than the unit or its cable can keep CTS from ever changing, by driver: some CH340
// adapters ("USB2.0-Ser!") never answer the status request ch341 makes, so it reports the level
// of the opening for ever.
enum class QuietCtsSuspect { UnitOrCable, SilentCh340 };
QuietCtsSuspect quietCtsSuspect(const std::string& driver);

// The words of the notice at the opening of a port whose driver cannot report CTS.
std::string noCtsNotice(const std::string& path, const std::string& driver);

// How the tty backend learns its driver; tests stand in for sysfs here.
using TtyDriverLookup = std::function<std::string(const std::string& path)>;
std::string systemTtyDriver(const std::string& path);

}  // namespace beamlink
