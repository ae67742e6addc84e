// SPDX-License-Identifier: MIT
#include "PortList.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "TempDir.h"

namespace beamlink {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::writeText;

// A small copy of sysfs: class/tty/NAME links to devices/DEVICE/tty/NAME, whose `device` link
// points back up to devices/DEVICE, whose `driver` link names the driver.
class FakeSysfs {
public:
    std::string classTty() const { return (dir_.path() / "class/tty").string(); }

    void addPort(const std::string& name, const std::string& device, const std::string& driver,
                 std::optional<int> type = std::nullopt) {
        // The tty directory sits two levels below the device directory, so the relative link
        // "../.." resolves back to devices/DEVICE; for "ttyUSB0" on "usb1/1-1:1.0/ttyUSB0" it
        // points to devices/usb1/1-1:1.0/ttyUSB0.
        const fs::path ttyDir = dir_.path() / "devices" / device / "tty" / name;
        fs::create_directories(ttyDir);
        fs::create_directory_symlink("../..", ttyDir / "device");
        // An empty driver leaves the device unbound, which addSerialBasePort relies on to bind the
        // port, controller and UART itself.
        if (!driver.empty()) {
            bind(device, "bus/" + driver);
        }
        // The type file is written only when a type is given, ending in a newline as sysfs prints
        // it; ttyS3 shows a port with no type file at all.
        if (type) {
            writeText((ttyDir / "type").string(), std::to_string(*type) + "\n");
        }
        link(name, ttyDir);
    }
    // Newer kernels: tty -> serial-base port -> serial-base controller -> the UART's device.
    void addSerialBasePort(const std::string& name, const std::string& device,
                           const std::string& driver, int type) {
        // The port directory nests inside the controller, which nests inside the UART's device, so
        // the tty's device link lands on the serial-base port and not on the UART.
        const std::string ctrl = device + "/ctrl-" + name;
        const std::string port = ctrl + "/port-" + name;
        addPort(name, port, "", type);
        bind(device, "bus/" + driver);
        bind(ctrl, "bus/serial-base/drivers/ctrl");
        bind(port, "bus/serial-base/drivers/port");
        // Both the controller and the port get a subsystem link to bus/serial-base, marking them
        // as layers between the tty and the UART's device.
        for (const auto& d : {ctrl, port}) {
            fs::create_directory_symlink(dir_.path() / "bus/serial-base",
                                         dir_.path() / "devices" / d / "subsystem");
        }
    }
    // Virtual terminals have no device behind them.
    void addVirtual(const std::string& name, bool withDeviceLink) {
        // Virtual terminals live under devices/virtual/tty; "console" gets a device link to
        // itself, and neither "tty0" nor "console" may appear in the list.
        const fs::path ttyDir = dir_.path() / "devices/virtual/tty" / name;
        fs::create_directories(ttyDir);
        if (withDeviceLink) {
            fs::create_directory_symlink(".", ttyDir / "device");
        }
        link(name, ttyDir);
    }
    // A regular file in class/tty is no link to a device and must be skipped.
    void addPlainFile(const std::string& name) {
        fs::create_directories(classTty());
        writeText(classTty() + "/" + name, "");
    }

private:
    void bind(const std::string& device, const std::string& driver) {
        const fs::path driverDir = dir_.path() / driver;
        const fs::path deviceDir = dir_.path() / "devices" / device;
        fs::create_directories(driverDir);
        fs::create_directories(deviceDir);
        // Several ports share platform/serial8250, so a second bind of the same device keeps the
        // first driver link instead of failing on the existing one.
        if (!fs::exists(deviceDir / "driver")) {
            fs::create_directory_symlink(driverDir, deviceDir / "driver");
        }
    }
    void link(const std::string& name, const fs::path& target) {
        fs::create_directories(classTty());
        fs::create_directory_symlink(target, fs::path(classTty()) / name);
    }

    TempDir dir_;
};

TEST(PortList, ListsPortsWithHardwareAsComOrDevNames) {
    FakeSysfs sys;
    sys.addPort("ttyUSB0", "usb1/1-1:1.0/ttyUSB0", "usb-serial/drivers/ftdi_sio");
    sys.addPort("ttyACM0", "usb1/1-2:1.0", "usb/drivers/cdc_acm");
    sys.addPort("ttyacm1", "usb1/1-3:1.0", "usb/drivers/cdc_acm");
    sys.addPort("ttyAMA0", "amba/uart0", "amba/drivers/uart-pl011");
    sys.addPort("ttyS0", "platform/serial8250", "platform/drivers/serial8250", 4);
    sys.addPort("ttyS1", "pnp0/00:04", "pnp/drivers/serial", 4);
    // The expected list holds ttyS0, ttyS1, ttyS5, ttyS6 and ttyS9 as COM1, COM2, COM6, COM7 and
    // COM10; ttyS2, ttyS3 and ttyS4 drop out, while ttyS6 stays despite type 0 because it sits on
    // the pnp serial driver.
    sys.addPort("ttyS2", "platform/serial8250", "platform/drivers/serial8250", 0);  // no UART
    sys.addPort("ttyS3", "platform/serial8250", "platform/drivers/serial8250");     // no type
    sys.addPort("ttyS9", "platform/serial8250", "platform/drivers/serial8250", 4);
    sys.addSerialBasePort("ttyS4", "platform/serial8250", "platform/drivers/serial8250", 0);
    sys.addSerialBasePort("ttyS5", "platform/serial8250", "platform/drivers/serial8250", 4);
    sys.addSerialBasePort("ttyS6", "pnp0/00:05", "pnp/drivers/serial", 0);
    sys.addVirtual("tty0", false);
    sys.addVirtual("console", true);
    sys.addPlainFile("stray");

    // Without regard to case: COM10 before COM2, ttyacm1 before ttyAMA0.
    const std::vector<std::string> expected = {"COM1",    "COM10",   "COM2",    "COM6",   "COM7",
                                               "ttyACM0", "ttyacm1", "ttyAMA0", "ttyUSB0"};
    EXPECT_EQ(listSerialPorts(sys.classTty()), expected);
}

TEST(PortList, NothingToListIsEmpty) {
    TempDir dir;
    writeText(dir.file("file"), "");
    fs::create_directory(dir.file("empty"));
    // A missing root, a root that is a file and an empty directory all list nothing.
    for (const auto& root : {dir.file("missing"), dir.file("file"), dir.file("empty")}) {
        SCOPED_TRACE(root);
        EXPECT_TRUE(listSerialPorts(root).empty());
    }
}

}  // namespace
}  // namespace beamlink
