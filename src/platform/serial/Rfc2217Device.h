// SPDX-License-Identifier: MIT
#pragma once
// A network serial port: RFC 2217 (telnet com port control) over TCP, for rfc2217://HOST:PORT.
//
// open() connects, agrees on COM-PORT-OPTION, BINARY and SUPPRESS-GO-AHEAD, sends the line
// settings and waits for each acknowledgement, asks for CTS notifications and waits for the
// first one, so ctsLevel() is the line's own level when open() returns. Afterwards the watcher
// thread reads the socket in waitForEvents(): data bytes go into a receive buffer for
// readQueued(), a NOTIFY-MODEMSTATE that moves CTS (or carries the delta-CTS bit) is a CTS event.
//
// Nothing waits on a server for long: the whole opening is bounded, answers to the server's
// negotiations are sent only as far as the socket takes them at once (the rest waits, bounded,
// or is dropped), and a server that will not take the purge request at closing is disconnected.

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "Backoff.h"
#include "EComPort.h"
#include "PortName.h"
#include "Rfc2217Protocol.h"
#include "SerialDevice.h"
#include "SocketIo.h"
#include "WakeUp.h"

namespace beamlink {

struct Rfc2217Timeouts {
    std::chrono::milliseconds connect{5000};
    // For the option agreement and for each line setting's acknowledgement.
    std::chrono::milliseconds reply{3000};
    // For the server's first NOTIFY-MODEMSTATE; without one CTS reads off until one comes.
    std::chrono::milliseconds modemState{3000};
    // For the whole opening; a step that runs out of it fails as if its own time had run out.
    std::chrono::milliseconds opening{5000};
    // How soon a silent connection counts as lost: within 15 s.
    net::KeepAlive keepAlive{};
};

class Rfc2217Device : public SerialDevice {
public:
    explicit Rfc2217Device(NetworkPort where, Rfc2217Timeouts timeouts = {});
    ~Rfc2217Device() override;
    Rfc2217Device(const Rfc2217Device&) = delete;
    Rfc2217Device& operator=(const Rfc2217Device&) = delete;

    void open(const PortSettings& settings) override;
    LineEvents waitForEvents() override;
    void cancelWait() override;
    std::string readQueued() override;
    bool ctsLevel() override;
    void write(std::string_view bytes) override;
    // Keeps the bytes already announced by a returned batch, drops the rest, and asks the
    // server to drop what it received. A server that does not take the request within a
    // second is disconnected instead: the line reads as gone and nothing is thrown.
    void purge() override;
    void close() noexcept override;
    void dropLine() noexcept override;
    // Sleeps for the backoff's next pause: the server is tried again after it.
    bool awaitReturn() override;
    bool mayReturn() const override { return true; }
    void reopen(const PortSettings& settings) override;

private:
    void openLine(const PortSettings& settings);
    void connectAndAgree();
    void applySettings(const PortSettings& settings);
    void awaitFirstModemState();
    // The end of an opening step that may take timeout, within the opening's own bound.
    net::Clock::time_point stepDeadline(std::chrono::milliseconds timeout) const;
    // Reads and handles what arrives until done() or the deadline; false on timeout. A closed or
    // failed connection throws EComPort(error, errno).
    // `step` names the opening step in the error's detail.
    template <typename Done>
    bool pumpUntil(net::Clock::time_point deadline, ComError error, const std::string& step,
                   Done done);
    // Sends an opening step's request, or throws EComPort(error, errno).
    void sendOpening(const std::string& bytes, std::chrono::milliseconds timeout, ComError error,
                     const std::string& step);
    // Reads what the socket holds now; 0, or the errno that ended the connection (EPIPE for an
    // orderly close by the server).
    int readAvailable(LineEvents& events);
    // The connection ended with err: the batch says gone, and CTS reads off from now on.
    void markGone(int err, LineEvents& events);

    // Answers owed to the server: queued whole, within a bound, and sent without blocking.
    void queueAnswers(const std::string& answers);
    // Sends what the socket takes of the queued answers now. False when another thread holds
    // the sending side; that thread sends them after its own bytes.
    bool tryFlushAnswers();
    void flushAnswersLocked();
    bool answersPending();
    // With sendMutex_ held: the queued answers, then bytes, all sent by the deadline.
    int sendInOrder(std::string_view bytes, net::Clock::time_point deadline);

    NetworkPort where_;
    Rfc2217Timeouts timeouts_;
    posix::UniqueFd socket_;
    std::optional<posix::WakeUp> wake_;  // while open
    net::Clock::time_point openingDeadline_{};
    Backoff backoff_;  // watcher thread, between a loss and the return
    // Serialises whole commands and data on the socket; never held for long by the watcher.
    std::mutex sendMutex_;
    std::mutex answersMutex_;
    std::string answers_;

    // Used by open() and then only by the watcher thread.
    Rfc2217Protocol protocol_;
    bool opened_ = false;
    bool goneReported_ = false;
    // The last flush of answers found the sending side busy: retry soon rather than on POLLOUT.
    bool flushBusy_ = false;

    // Main thread only: the purge gave up, so closing resets the connection.
    bool abandoned_ = false;

    std::mutex rxMutex_;
    std::string rx_;
    // How much of rx_ a returned batch has announced.
    std::size_t announced_ = 0;
    std::atomic<bool> cts_{false};
    std::atomic<int> goneErrno_{0};
};

}  // namespace beamlink
