// SPDX-License-Identifier: MIT
// The driver behind a tty, read from a sysfs tree laid out as the kernel lays it out for each
// kind of USB-serial adapter, in a temporary folder.
#include "TtyDriver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "TempDir.h"

namespace beamlink {
namespace {

namespace fs = std::filesystem;

struct SysfsCase {
    const char* name;
    const char* tty;
    // Below /sys/devices: the tty's device, relative to which its driver link is made.
    const char* device;
    const char* driverLink;  // the device's `driver` link
    const char* expected;
};

void PrintTo(const SysfsCase& c, std::ostream* os) {
    *os << c.name;
}

class TtyDriverName : public ::testing::TestWithParam<SysfsCase> {
protected:
    // /sys/class/tty/NAME -> the tty's own folder below its device; `device` -> that device.
    void layOut(const SysfsCase& c) {
        const fs::path sys = dir.path() / "sys";
        const fs::path device = sys / "devices" / c.device;
        const fs::path ttyFolder = device / "tty" / c.tty;
        fs::create_directories(ttyFolder);
        fs::create_directories(sys / "class" / "tty");
        fs::create_symlink(ttyFolder, sys / "class" / "tty" / c.tty);
        fs::create_directory_symlink(fs::relative(device, ttyFolder), ttyFolder / "device");
        fs::create_directories(sys / "bus" / "drivers" / c.driverLink);
        fs::create_directory_symlink(fs::relative(sys / "bus" / "drivers" / c.driverLink, device),
                                     device / "driver");
        // /dev/NAME, and the by-id link udev makes to it.
        fs::create_directories(dir.path() / "dev" / "serial" / "by-id");
        testing::writeText((dir.path() / "dev" / c.tty).string(), "");
        fs::create_symlink(fs::path("..") / ".." / c.tty,
                           dir.path() / "dev" / "serial" / "by-id" / "usb-adapter-if00-port0");
    }
    std::string sysRoot() const { return (dir.path() / "sys").string(); }

    testing::TempDir dir;
};

TEST_P(TtyDriverName, ComesFromTheDriverOfTheTtysDevice) {
    layOut(GetParam());
    const fs::path dev = dir.path() / "dev";
    EXPECT_EQ(ttyDriverName((dev / GetParam().tty).string(), sysRoot()), GetParam().expected);
    EXPECT_EQ(
        ttyDriverName((dev / "serial" / "by-id" / "usb-adapter-if00-port0").string(), sysRoot()),
        GetParam().expected);
}

// USB serial: the tty's device is the usb-serial port, bound to the chip's serial driver. CDC-ACM:
// the tty's device is the USB interface, bound to cdc_acm.
INSTANTIATE_TEST_SUITE_P(
    Drivers, TtyDriverName,
    ::testing::Values(SysfsCase{"Ftdi", "ttyUSB0", "pci0/usb1/1-1/1-1:1.0/ttyUSB0",
                                "usb-serial/ftdi_sio", "ftdi_sio"},
                      SysfsCase{"Pl2303", "ttyUSB1", "pci0/usb1/1-2/1-2:1.0/ttyUSB1",
                                "usb-serial/pl2303", "pl2303"},
                      SysfsCase{"Ch341", "ttyUSB2", "pci0/usb1/1-3/1-3:1.0/ttyUSB2",
                                "usb-serial/ch341-uart", "ch341-uart"},
                      SysfsCase{"Cp210x", "ttyUSB3", "pci0/usb1/1-4/1-4:1.0/ttyUSB3",
                                "usb-serial/cp210x", "cp210x"},
                      SysfsCase{"CdcAcm", "ttyACM0", "pci0/usb1/1-5/1-5:1.0", "usb/cdc_acm",
                                "cdc_acm"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(TtyDriverName, IsEmptyWithoutASysfsDeviceOrWithoutTheDevice) {
    const fs::path dev = dir.path() / "dev";
    fs::create_directories(dev);
    testing::writeText((dev / "3").string(), "");  // like /dev/pts/3: no /sys/class/tty/3
    EXPECT_EQ(ttyDriverName((dev / "3").string(), sysRoot()), "");
    EXPECT_EQ(ttyDriverName((dev / "ttyUSB9").string(), sysRoot()), "");
    EXPECT_EQ(ttyDriverName("", sysRoot()), "");
}

TEST(DriverHasNoCts, OnlyCdcAcm) {
    EXPECT_TRUE(driverHasNoCts("cdc_acm"));
    for (const char* driver : {"ftdi_sio", "pl2303", "ch341-uart", "cp210x", ""}) {
        EXPECT_FALSE(driverHasNoCts(driver)) << driver;
    }
}

}  // namespace
}  // namespace beamlink
