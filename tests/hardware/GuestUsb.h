// SPDX-License-Identifier: MIT
#pragma once
// What every test in the guest shares: one emulated FT232R adapter with the simulated beam unit
// behind it, served over USB/IP on the guest's loopback and attached to the guest's own
// vhci-hcd with Debian's usbip client, so the kernel's ftdi_sio driver binds it as a ttyUSB
// device. These tests run only inside the throw-away guest (they load nothing and need root
// there); the host test boots it.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTest>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "Ft232rAdapter.h"
#include "RequestText.h"

namespace beamlink::hw {

constexpr int kWaitMs = 20000;
constexpr int kUsbipPort = 3240;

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

// The ttyUSB device ftdi_sio made for the adapter, or "" when there is none.
inline std::string ttyOfAdapter() {
    QDir dir(QStringLiteral("/sys/bus/usb-serial/devices"));
    const QStringList names = dir.entryList({QStringLiteral("ttyUSB*")}, QDir::Dirs | QDir::System);
    for (const QString& name : names) {
        if (QFile::exists(QStringLiteral("/dev/") + name)) {
            return "/dev/" + name.toStdString();
        }
    }
    return {};
}

class Usb {
public:
    static sim::Ft232rAdapter& adapter() {
        static sim::Ft232rAdapter instance(sim::AdapterOptions{kUsbipPort, "1-1", {}});
        return instance;
    }

    // Attaches the adapter and waits for its tty; the tty's path.
    static std::string attach() {
        const std::size_t before = adapter().requests().size();
        std::string out;
        int status =
            run(QStringLiteral("usbip"),
                {QStringLiteral("attach"), QStringLiteral("-r"), QStringLiteral("127.0.0.1"),
                 QStringLiteral("-b"), QString::fromStdString(adapter().busId())},
                &out);
        EXPECT_EQ(status, 0) << out;
        EXPECT_TRUE(adapter().waitForConfigured(kWaitMs));
        std::string tty;
        (void)QTest::qWaitFor([&] { return !(tty = ttyOfAdapter()).empty(); }, kWaitMs);
        EXPECT_NE(tty, "") << "ftdi_sio made no ttyUSB device";
        std::cout << "attached as " << tty << " after these control requests:\n";
        const std::vector<sim::ControlRequest> all = adapter().requests();
        for (std::size_t i = before; i < all.size(); ++i) {
            std::cout << "  " << describe(all[i]) << "\n";
        }
        return tty;
    }

    // Unplugs the adapter the way a user pulls the cable: the host side lets go of the device.
    static void detach() {
        std::string out;
        EXPECT_EQ(run(QStringLiteral("usbip"),
                      {QStringLiteral("detach"), QStringLiteral("-p"), QStringLiteral("0")}, &out),
                  0)
            << out;
        EXPECT_TRUE(adapter().waitForDetach(kWaitMs));
        EXPECT_TRUE(QTest::qWaitFor([] { return ttyOfAdapter().empty(); }, kWaitMs));
    }

    // The tty, attached on first use and kept for the later tests.
    static const std::string& tty() {
        static std::string path;
        if (path.empty() || ttyOfAdapter() != path) {
            path = ttyOfAdapter().empty() ? attach() : ttyOfAdapter();
        }
        return path;
    }
};

// The control requests that came after `mark`, vendor requests only.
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
