// SPDX-License-Identifier: MIT
#pragma once
// A local serial line: a tty device or a pseudo-terminal, set up through termios2.
//
// Line events come from poll() on the device plus an eventfd that cancelWait() and the CTS
// watch write to; see TtyModemWatch for how CTS changes are found, as the tty's driver allows.
// A line without modem lines (a pseudo-terminal), or whose driver cannot report CTS, reads CTS
// as off and never reports a CTS change. Closing abandons pending input, and pending output only
// of a write that failed. After a loss the same path is opened again when its node is back
// (TtyReturn.h), whichever ttyUSBn a by-id name leads to then.

#include <atomic>
#include <optional>
#include <string>
#include <utility>

#include "SerialDevice.h"
#include "TtyDriver.h"
#include "TtyIoctl.h"
#include "TtyModemWatch.h"
#include "TtyReturn.h"
#include "WakeUp.h"

struct termios2;  // <asm/termbits.h>, kept out of this header: it clashes with <termios.h>

namespace beamlink {

// Turns `tio` into a raw line with the settings' rate, character format and flow control;
// everything else in it is kept. Rates without a Bnnn constant use BOTHER. Throws
// EComPort(SetStateFailed) for a rate that is not positive.
void buildLineSettings(termios2& tio, const PortSettings& settings);

class TtyDevice final : public SerialDevice {
public:
    // `ioctl` stands in for the system call and `driver` for sysfs (tests give a driver with
    // modem lines).
    explicit TtyDevice(std::string path, TtyIoctl ioctl = systemIoctl,
                       TtyDriverLookup driver = systemTtyDriver);
    ~TtyDevice() override;
    TtyDevice(const TtyDevice&) = delete;
    TtyDevice& operator=(const TtyDevice&) = delete;

    const std::string& path() const { return path_; }
    // Where udev names adapters by their serial number; tests point it elsewhere.
    void setByIdDirectory(std::string dir) { byIdDir_ = std::move(dir); }

    void open(const PortSettings& settings) override;
    LineEvents waitForEvents() override;
    void cancelWait() override;
    std::string readQueued() override;
    bool ctsLevel() override;
    void write(std::string_view bytes) override;
    void purge() override;
    void close() noexcept override;
    void dropLine() noexcept override;
    // Wakes on a change in the node's directory (inotify), else on the backoff's next try.
    bool awaitReturn() override;
    bool mayReturn() const override { return returnsUnderItsName(path_); }
    std::string whyNoReturn() const override;
    void reopen(const PortSettings& settings) override;
    std::string identity() const override { return identity_; }

private:
    void wake() noexcept;
    // Opens and sets up the line; the wake-up and a cancel stay as they are.
    void openLine(const PortSettings& settings);

    std::string path_;
    TtyIoctl ioctl_;
    TtyDriverLookup driver_;
    int fd_ = -1;
    std::optional<posix::WakeUp> wake_;  // while open
    std::atomic<bool> cancelled_{false};
    bool gone_ = false;           // watcher thread only
    bool abandonOutput_ = false;  // the last write failed; its bytes may be purged
    std::string byIdDir_ = "/dev/serial/by-id";
    std::string identity_;  // the by-id name of the device the last opening found
    TtyReturnWatch returnWatch_{path_};
    TtyModemWatch modemWatch_;  // after everything its helper's wake-ups touch
};

}  // namespace beamlink
