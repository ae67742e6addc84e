// SPDX-License-Identifier: MIT
#pragma once
// The serial port component: stored settings, open/close, writes, and line events handed from
// its watcher thread to the main thread one batch at a time.
//
// The hand-over is a mailbox, not a queue: the watcher posts a batch and blocks until the main
// thread has handled it. Handling a batch reads every queued byte as one chunk, frames it
// through the attached packets, and then, if the batch holds a CTS change, reads the CTS level
// and calls OnCTSChange. Create, use and destroy a TComPort on the thread that runs the Qt
// event loop.
//
// A lost line is the port's to bring back: the main thread drops the dead line when the loss
// is handed over, the watcher waits for the port (the backend knows how) and opens it again
// with the settings of the opening, and the return is handed over like a batch. While lost the
// port stays Connected and writes nothing.
//
// The port owns the line's condition (LineCondition.h): whoever needs it reads condition() when
// OnConditionChanged says it changed.

#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "LineCondition.h"
#include "PortSettings.h"
#include "SerialDevice.h"

namespace beamlink {

class TComDataPacket;

class TComPort {
public:
    using CTSChangeHandler = std::function<void(bool OnOff)>;
    using ErrorHandler = std::function<void(const std::exception& error)>;

    TComPort();
    explicit TComPort(DeviceFactory factory);
    // Closes an open port without calling any handler (the packets and the owner's handlers
    // may already be gone) and without reporting errors.
    ~TComPort();
    TComPort(const TComPort&) = delete;
    TComPort& operator=(const TComPort&) = delete;

    const PortSettings& settings() const;
    // One update of all settings; they reach the device at the next opening.
    void setSettings(const PortSettings& settings);
    const std::string& Port() const;
    void setPort(const std::string& port);

    // Does nothing when open. Otherwise opens the device, discards the attached packets'
    // buffers, starts event delivery and, as its last step, reports the CTS level to
    // OnCTSChange in the calling thread; an error thrown there propagates out of Open().
    // Throws EComPort when the device cannot be opened or set up; the port is then closed.
    void Open();
    // Does nothing when closed. Otherwise reports CTS off, runs a batch already handed over
    // with its bytes (port still open), abandons pending input, stops the watcher (running a
    // batch handed over meanwhile) and closes the device. When the purge fails the port stays
    // open and delivering, and the error propagates.
    void Close();
    bool Connected() const;
    // Connected, but the line was lost and is waited for: nothing can be written.
    bool Lost() const;
    // The line's condition: closed, open, lost or back, whether a lost line returns by itself,
    // how CTS is watched, the device answering after a return, why the last reopening failed.
    // Main thread; it changes only there, each change told by OnConditionChanged.
    const LineCondition& condition() const;

    // Throws EComPort(WriteFailed) when the port is closed (errno EBADF), lost (EIO) or the
    // write fails.
    void WriteStr(const std::string& text);

    CTSChangeHandler OnCTSChange;
    // Called with an error thrown while a batch is handled; the program decides where it goes
    // (the window: the status line and one line on standard error). Without one it is dropped.
    ErrorHandler OnEventError;
    // Called on the main thread after each change of condition(): an opening (before its CTS
    // report), a closing, a loss, each failed try to open the lost line again, its return, and
    // a change in how CTS is watched.
    //
    // A loss (hang-up, the device vanished, the connection closed, reset or silent) closes the
    // dead line at once and reports CTS off first; the port stays Connected and, where the
    // condition says it may return, is opened again with the same settings when it returns,
    // off the main thread. Close() ends the waiting. At the return (Lost to Back) no cycle has
    // run: the next CTS event comes from the line. An error thrown here goes to OnEventError.
    std::function<void()> OnConditionChanged;
    // Called on the main thread with each notice of the device (SerialDevice.h), and one for
    // each loss and each return of the line.
    std::function<void(const LineNotice& notice)> OnNotice;

    // Attached packets get every received chunk and are emptied at each opening.
    void attachPacket(TComDataPacket* packet);
    void detachPacket(TComDataPacket* packet);

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

}  // namespace beamlink
