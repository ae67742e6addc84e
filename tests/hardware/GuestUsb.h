// SPDX-License-Identifier: MIT
#pragma once
// What every test in the guest shares: one emulated adapter per chip (FT232R, PL2303, CH340,
// CP2102, a CDC-ACM device), each with the simulated beam unit behind it, served over USB/IP on
// the guest's loopback and attached to the guest's own vhci-hcd with Debian's usbip client, so
// the kernel's unmodified driver (ftdi_sio, pl2303, ch341, cp210x, cdc_acm) binds it as a tty.
// The adapters give bytes their time on the line, as real ones do. These tests run only inside the
// throw-away guest (they load nothing and need root there); the host test boots it.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <array>
#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "UsbAdapter.h"

namespace beamlink::hw {

constexpr int kWaitMs = 20000;

// Runs a program to its end (bounded); its exit code, or -1 when it did not finish.
inline int run(const QString& program, const QStringList& args, std::string* output = nullptr) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(kWaitMs)) {
        p.kill();
        p.waitForFinished(1000);
        return -1;
    }
    if (output != nullptr) {
        *output = p.readAll().toStdString();
    }
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// One chip in the guest: its adapter's USB/IP port and bus id, and the driver that binds it
// (as /sys/class/tty/NAME/device/driver names it).
struct Chip {
    sim::ChipKind kind;
    const char* driver;
    int usbipPort;
    const char* busId;
};

inline const Chip& chipOf(sim::ChipKind kind) {
    static constexpr std::array<Chip, 5> kChips = {{
        {sim::ChipKind::Ft232r, "ftdi_sio", 3240, "1-1"},
        {sim::ChipKind::Pl2303, "pl2303", 3241, "1-2"},
        {sim::ChipKind::Ch340, "ch341-uart", 3242, "1-3"},
        {sim::ChipKind::Cp2102, "cp210x", 3243, "1-4"},
        {sim::ChipKind::CdcAcm, "cdc_acm", 3244, "1-5"},
    }};
    return kChips[static_cast<std::size_t>(kind)];
}

// The tty a driver made, or "" when there is none.
inline std::string ttyOfDriver(const std::string& driver) {
    QDir dir(QStringLiteral("/sys/class/tty"));
    const QStringList names = dir.entryList({QStringLiteral("ttyUSB*"), QStringLiteral("ttyACM*")},
                                            QDir::Dirs | QDir::System);
    for (const QString& name : names) {
        const QString link = dir.filePath(name) + QStringLiteral("/device/driver");
        if (QFileInfo(QFileInfo(link).symLinkTarget()).fileName().toStdString() == driver &&
            QFile::exists(QStringLiteral("/dev/") + name)) {
            return "/dev/" + name.toStdString();
        }
    }
    return {};
}

// The vhci port `usbip port` lists for a bus id served at a TCP port, or -1.
inline int vhciPortOf(int usbipPort, const std::string& busId) {
    std::string out;
    run(QStringLiteral("usbip"), {QStringLiteral("port")}, &out);
    std::istringstream lines(out);
    std::string line;
    int port = -1;
    const std::string wanted = ":" + std::to_string(usbipPort) + "/" + busId;
    while (std::getline(lines, line)) {
        if (line.rfind("Port ", 0) == 0) {
            port = std::stoi(line.substr(5, 2));
        } else if (line.find(wanted) != std::string::npos) {
            return port;
        }
    }
    return -1;
}

// One emulated adapter, attached on first use and kept for the later tests.
class UsbPort {
public:
    static UsbPort& of(sim::ChipKind kind) {
        static std::map<sim::ChipKind, std::unique_ptr<UsbPort>> ports;
        auto& port = ports[kind];
        if (!port) {
            port.reset(new UsbPort(chipOf(kind)));
        }
        return *port;
    }

    sim::UsbAdapter& adapter() { return adapter_; }
    const char* driver() const { return chip_.driver; }

    // Attaches the adapter and waits for its tty; the tty's path. Prints the control requests
    // the driver sent on binding.
    std::string attach() {
        const std::size_t before = adapter_.requests().size();
        std::string out;
        const int status =
            run(QStringLiteral("usbip"),
                {QStringLiteral("--tcp-port"), QString::number(chip_.usbipPort),
                 QStringLiteral("attach"), QStringLiteral("-r"), QStringLiteral("127.0.0.1"),
                 QStringLiteral("-b"), QString::fromLatin1(chip_.busId)},
                &out);
        EXPECT_EQ(status, 0) << out;
        EXPECT_TRUE(adapter_.waitForConfigured(kWaitMs));
        std::string tty;
        (void)QTest::qWaitFor([&] { return !(tty = ttyOfDriver(chip_.driver)).empty(); }, kWaitMs);
        EXPECT_NE(tty, "") << chip_.driver << " made no tty device";
        std::cout << sim::chipName(chip_.kind) << " attached as " << tty
                  << " after these control requests:\n";
        printRequestsSince(before);
        path_ = tty;
        return tty;
    }

    // Unplugs the adapter the way a user pulls the cable: the host side lets go of the device.
    void detach() {
        const int vhci = vhciPortOf(chip_.usbipPort, chip_.busId);
        ASSERT_GE(vhci, 0) << "usbip lists no port for " << chip_.busId;
        std::string out;
        EXPECT_EQ(
            run(QStringLiteral("usbip"),
                {QStringLiteral("detach"), QStringLiteral("-p"), QString::number(vhci)}, &out),
            0)
            << out;
        EXPECT_TRUE(adapter_.waitForDetach(kWaitMs));
        EXPECT_TRUE(QTest::qWaitFor([&] { return ttyOfDriver(chip_.driver).empty(); }, kWaitMs));
        path_.clear();
    }

    // The tty, attached on first use.
    const std::string& tty() {
        const std::string now = ttyOfDriver(chip_.driver);
        if (now.empty()) {
            attach();
        } else {
            path_ = now;
        }
        return path_;
    }

    void printRequestsSince(std::size_t mark) {
        const std::vector<sim::ControlRequest> all = adapter_.requests();
        for (std::size_t i = mark; i < all.size(); ++i) {
            std::cout << "  " << adapter_.describe(all[i]) << "\n";
        }
    }

private:
    explicit UsbPort(const Chip& chip)
        : chip_(chip),
          adapter_(sim::AdapterOptions{chip.usbipPort, chip.busId, {}, chip.kind, true, {}}) {}

    Chip chip_;
    sim::UsbAdapter adapter_;
    std::string path_;
};

// The FT232R, as the tests written for it use it.
class Usb {
public:
    static sim::UsbAdapter& adapter() { return ft232r().adapter(); }
    static std::string attach() { return ft232r().attach(); }
    static void detach() { ft232r().detach(); }
    static const std::string& tty() { return ft232r().tty(); }

private:
    static UsbPort& ft232r() { return UsbPort::of(sim::ChipKind::Ft232r); }
};

// The FT232R's control requests that came after `mark`, vendor requests only.
inline std::vector<sim::ControlRequest> vendorRequestsSince(std::size_t mark) {
    std::vector<sim::ControlRequest> all = Usb::adapter().requests();
    std::vector<sim::ControlRequest> out;
    for (std::size_t i = mark; i < all.size(); ++i) {
        if (all[i].vendor()) {
            out.push_back(all[i]);
        }
    }
    return out;
}

}  // namespace beamlink::hw
