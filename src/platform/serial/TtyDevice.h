// SPDX-License-Identifier: MIT
#pragma once
// A local serial line: a tty device or a pseudo-terminal, set up through termios2.
//
// Line events come from poll() on the device plus an eventfd that cancelWait() and the CTS
// watch write to; see TtyModemWatch for how CTS changes are found, as the tty's driver allows.
// A line without modem lines (a pseudo-terminal), or whose driver cannot report CTS, reads CTS
// as off and never reports a CTS change. Closing abandons pending input, and pending output only
// of a write that failed.

#include <atomic>
#include <string>

#include "SerialDevice.h"
#include "TtyDriver.h"
#include "TtyIoctl.h"
#include "TtyModemWatch.h"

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

    void open(const PortSettings& settings) override;
    LineEvents waitForEvents() override;
    void cancelWait() override;
    std::string readQueued() override;
    bool ctsLevel() override;
    void write(std::string_view bytes) override;
    void purge() override;
    void close() noexcept override;

private:
    void wake() noexcept;

    std::string path_;
    TtyIoctl ioctl_;
    TtyDriverLookup driver_;
    int fd_ = -1;
    int wakeFd_ = -1;
    std::atomic<bool> cancelled_{false};
    bool gone_ = false;           // watcher thread only
    bool abandonOutput_ = false;  // the last write failed; its bytes may be purged
    TtyModemWatch modemWatch_;    // after everything its helper's wake-ups touch
};

}  // namespace beamlink
