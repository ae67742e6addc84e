// SPDX-License-Identifier: MIT
#pragma once
// One open line to a beam unit: a tty or a network serial port. TComPort drives it from two
// threads: the watcher calls waitForEvents(), everything else runs on the main thread.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "LineCondition.h"
#include "PortSettings.h"

namespace beamlink {

// A line the port has to tell the operator: how CTS is watched, a port that cannot report CTS,
// a lost line and its return. Called from whichever thread noticed it; TComPort hands each to
// the main thread.
using NoticeSink = std::function<void(const LineNotice& notice)>;
// How CTS is watched, each time that is found out or changes; from any thread, as notices.
using CtsWatchSink = std::function<void(const CtsWatching& watching)>;

struct LineEvents {
    bool rxChar = false;  // bytes are queued for readQueued()
    bool cts = false;     // the CTS input changed at least once
    bool other = false;   // DSR, RING, RLSD, break or line error: watched, never acted on
    bool gone = false;    // the device vanished; the watcher ends after this batch
    bool any() const { return rxChar || cts || other || gone; }
};

class SerialDevice {
public:
    virtual ~SerialDevice() = default;

    // Opens and configures the line with DTR and RTS off. Throws EComPort; on failure nothing
    // stays open.
    virtual void open(const PortSettings& settings) = 0;
    // Watcher thread: blocks without polling until line events arrive or cancelWait() is called.
    // Returns an empty set once cancelled.
    virtual LineEvents waitForEvents() = 0;
    // Any thread: makes a blocked or later waitForEvents() return an empty set at once.
    virtual void cancelWait() = 0;
    // Main thread: every byte queued at this moment, without blocking. Throws
    // EComPort(ClearCommFailed).
    virtual std::string readQueued() = 0;
    // Main thread: the CTS level now; a line without modem lines reads off. Throws
    // EComPort(ModemStatusFailed).
    virtual bool ctsLevel() = 0;
    // Main thread: returns once the bytes have left the output queue, within
    // 100 * size + 1000 ms. Throws EComPort(WriteFailed).
    virtual void write(std::string_view bytes) = 0;
    // Abandons pending input, and output only of a write that failed: bytes of a completed
    // write are never taken back. Throws EComPort(PurgeFailed).
    virtual void purge() = 0;
    virtual void close() noexcept = 0;

    // After a lost line. Each may be left out by a backend that cannot come back: its port
    // then stays lost until it is closed.
    //
    // Main thread, while the watcher waits: closes the dead line at once (so a USB adapter's
    // old tty number is free again); cancelWait() keeps working.
    virtual void dropLine() noexcept {}
    // Watcher thread: sleeps until the port may be back, or until the next try of the backoff
    // is due. False once cancelled.
    virtual bool awaitReturn() { return false; }
    // Any thread: whether awaitReturn() may ever bring this line back, and when not, why not
    // in words for the operator.
    virtual bool mayReturn() const { return false; }
    virtual std::string whyNoReturn() const { return "it is not opened again by itself"; }
    // Watcher thread: opens the line again as open() does, keeping a cancel already made.
    // Throws EComPort; on failure the line stays dropped.
    virtual void reopen(const PortSettings& settings) { open(settings); }
    // Which device answered the last opening (a tty's /dev/serial/by-id name); empty when
    // not known.
    virtual std::string identity() const { return {}; }

    // Before open(): where this device's notices and its CTS watch go. Without sinks they are
    // dropped.
    void setReportSinks(NoticeSink notices, CtsWatchSink ctsWatch) {
        notices_ = std::move(notices);
        ctsWatch_ = std::move(ctsWatch);
    }

protected:
    void notice(const LineNotice& notice) const {
        if (notices_) {
            notices_(notice);
        }
    }
    void ctsWatched(const CtsWatching& watching) const {
        if (ctsWatch_) {
            ctsWatch_(watching);
        }
    }

private:
    NoticeSink notices_;
    CtsWatchSink ctsWatch_;
};

using DeviceFactory = std::function<std::unique_ptr<SerialDevice>(const std::string& portName)>;

// The backend that serves a port name: rfc2217://HOST:PORT, a path, COMn, or a /dev name.
std::unique_ptr<SerialDevice> makeDevice(const std::string& portName);

}  // namespace beamlink
