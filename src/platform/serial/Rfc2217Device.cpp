// SPDX-License-Identifier: MIT
#include "Rfc2217Device.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "Deadline.h"
#include "EComPort.h"

namespace beamlink {

namespace {

using namespace telnet;
using std::chrono::milliseconds;

// Bounds one wake-up's reading, so a flooding server still lets the main thread drain.
constexpr std::size_t kMaxReadPerWake = 64 * 1024;
// Input nobody drains is dropped beyond this, as a UART overrun would.
constexpr std::size_t kMaxQueued = 256 * 1024;
// How long open() waits for an unasked first NOTIFY-MODEMSTATE before asking for one.
constexpr milliseconds kModemStateGrace{200};
// Time for a purge request to find room in the send buffer; closing's bound is this plus
// kCloseTimeout.
constexpr milliseconds kPurgeTimeout{1000};
constexpr milliseconds kCloseTimeout{500};
// Answers the server has not taken yet; more are dropped. Far more than an honest agreement
// needs (a few dozen bytes).
constexpr std::size_t kMaxQueuedAnswers = 4096;
// How soon the watcher retries queued answers when another thread was sending.
constexpr milliseconds kBusyRetry{20};

struct LineCommand {
    std::uint8_t code;
    std::string value;
    // SET-CONTROL answers are not compared: some servers echo a fixed value.
    bool checkValue;
};

std::uint8_t parityValue(TParityBits bits) {
    switch (bits) {
        case TParityBits::prNone:
            return cpo::kParityNone;
        case TParityBits::prOdd:
            return cpo::kParityOdd;
        case TParityBits::prEven:
            return cpo::kParityEven;
        case TParityBits::prMark:
            return cpo::kParityMark;
        case TParityBits::prSpace:
            return cpo::kParitySpace;
    }
    return cpo::kParityNone;
}

std::uint8_t stopValue(TStopBits bits) {
    switch (bits) {
        case TStopBits::sbOneStopBit:
            return cpo::kStopOne;
        case TStopBits::sbOne5StopBits:
            return cpo::kStopOneAndHalf;
        case TStopBits::sbTwoStopBits:
            return cpo::kStopTwo;
    }
    return cpo::kStopOne;
}

std::uint8_t flowValue(const TComFlowControl& flow) {
    if (flow.OutCTSFlow || flow.ControlRTS == TRTSFlowControl::rtsHandshake) {
        return cpo::kFlowHardware;
    }
    if (flow.XonXoffIn || flow.XonXoffOut) {
        return cpo::kFlowXonXoff;
    }
    return cpo::kFlowNone;
}

std::string oneByte(std::uint8_t value) {
    return std::string(1, static_cast<char>(value));
}

std::vector<LineCommand> lineCommands(const PortSettings& s) {
    int rate = s.lineRate();
    if (rate <= 0) {
        throw EComPort(ComError::SetStateFailed, EINVAL,
                       "line rate " + std::to_string(rate) + " is not a rate");
    }
    auto dataBits = static_cast<std::uint8_t>(5 + static_cast<int>(s.DataBits));
    std::vector<LineCommand> commands = {
        {cpo::kSetBaudRate, baudRateValue(static_cast<std::uint32_t>(rate)), true},
        {cpo::kSetDataSize, oneByte(dataBits), true},
        {cpo::kSetParity, oneByte(parityValue(s.Parity.Bits)), true},
        {cpo::kSetStopSize, oneByte(stopValue(s.StopBits)), true},
        {cpo::kSetControl, oneByte(flowValue(s.FlowControl)), false},
        {cpo::kSetControl, oneByte(cpo::kDtrOff), false},
    };
    // Under hardware flow the handshake drives RTS; forcing it off would stop the unit sending.
    if (s.FlowControl.ControlRTS != TRTSFlowControl::rtsHandshake) {
        commands.push_back({cpo::kSetControl, oneByte(cpo::kRtsOff), false});
    }
    return commands;
}

bool isLostConnection(int err) {
    return err == EPIPE || err == ECONNRESET;
}

}  // namespace

Rfc2217Device::Rfc2217Device(NetworkPort where, Rfc2217Timeouts timeouts)
    : where_(std::move(where)), timeouts_(timeouts) {}

Rfc2217Device::~Rfc2217Device() {
    close();
}

void Rfc2217Device::open(const PortSettings& settings) {
    close();
    try {
        wake_.emplace();
    } catch (const std::system_error& error) {
        throw EComPort(ComError::OpenFailed, error.code().value(), "eventfd: the wake-up");
    }
    try {
        openLine(settings);
    } catch (...) {
        close();
        throw;
    }
}

void Rfc2217Device::reopen(const PortSettings& settings) {
    dropLine();
    try {
        openLine(settings);
    } catch (...) {
        dropLine();
        throw;
    }
}

void Rfc2217Device::openLine(const PortSettings& settings) {
    openingDeadline_ = net::Clock::now() + timeouts_.opening;
    connectAndAgree();
    applySettings(settings);
    awaitFirstModemState();
    // Like a freshly opened tty: what came before the line was set up (a server's banner, say)
    // does not belong to the conversation.
    {
        std::lock_guard lock(rxMutex_);
        rx_.clear();
        announced_ = 0;
    }
    protocol_.setOpened();
    opened_ = true;
    backoff_.reset();
    ctsWatched(CtsWatching{CtsWatch::Notified, {}});
}

bool Rfc2217Device::awaitReturn() {
    if (!wake_) {
        return false;
    }
    // Only cancelWait() signals the wake-up, and it stays set: readable means cancelled.
    pollfd wake{wake_->fd(), POLLIN, 0};
    const posix::Deadline retry(backoff_.next());
    for (;;) {
        const int ready = ::poll(&wake, 1, retry.pollMs());
        if (ready > 0) {
            return false;
        }
        if (ready == 0 || errno != EINTR) {
            return true;
        }
    }
}

net::Clock::time_point Rfc2217Device::stepDeadline(milliseconds timeout) const {
    return std::min(net::Clock::now() + timeout, openingDeadline_);
}

void Rfc2217Device::sendOpening(const std::string& bytes, milliseconds timeout, ComError error,
                                const std::string& step) {
    std::lock_guard lock(sendMutex_);
    if (int err = sendInOrder(bytes, stepDeadline(timeout)); err != 0) {
        throw EComPort(error, err, "sending " + step);
    }
}

void Rfc2217Device::connectAndAgree() {
    int fd = -1;
    auto left =
        std::chrono::ceil<milliseconds>(stepDeadline(timeouts_.connect) - net::Clock::now());
    if (int err = net::connectTcp(where_.host, where_.port, left, fd, wake_->fd()); err != 0) {
        throw EComPort(ComError::OpenFailed, err,
                       "connecting to " + where_.host + ":" + std::to_string(where_.port));
    }
    socket_.reset(fd);
    // A path that goes silent, with neither a close nor a reset, counts as lost too.
    if (int err = net::keepAlive(socket_.get(), timeouts_.keepAlive); err != 0) {
        throw EComPort(ComError::OpenFailed, err, "setting TCP keep-alive");
    }

    const std::string agreement = "the telnet option agreement";
    sendOpening(protocol_.hello(), timeouts_.reply, ComError::OpenFailed, agreement);
    bool answered = pumpUntil(stepDeadline(timeouts_.reply), ComError::OpenFailed, agreement,
                              [&] { return protocol_.comPortAnswered(); });
    if (!answered) {
        throw EComPort(ComError::OpenFailed, ETIMEDOUT,
                       "the server left COM-PORT-OPTION unanswered (no RFC 2217 server?)");
    }
    if (!protocol_.comPortAgreed()) {
        throw EComPort(ComError::OpenFailed, EPROTONOSUPPORT,
                       "the server refused COM-PORT-OPTION (RFC 2217 not enabled there?)");
    }
}

void Rfc2217Device::applySettings(const PortSettings& settings) {
    std::string request;
    std::size_t count = 0;
    for (auto& command : lineCommands(settings)) {
        request += comPortCommand(command.code, command.value);
        protocol_.expect(command.code, command.value, command.checkValue);
        ++count;
    }
    const std::string step = "the line settings";
    sendOpening(request, timeouts_.reply, ComError::SetStateFailed, step);
    // Sent together; each answer must follow the previous one within the reply time.
    for (std::size_t seen = 0; seen < count; seen = protocol_.acknowledgementsSeen()) {
        if (!pumpUntil(stepDeadline(timeouts_.reply), ComError::SetStateFailed, step,
                       [&] { return protocol_.acknowledgementsSeen() > seen; })) {
            throw EComPort(ComError::SetStateFailed, ETIMEDOUT, protocol_.settingTrouble());
        }
    }
    // The server answers with the value it really set: another value means it refused ours.
    if (!protocol_.acknowledgementsMatch()) {
        throw EComPort(ComError::SetStateFailed, EINVAL, protocol_.settingTrouble());
    }
}

void Rfc2217Device::awaitFirstModemState() {
    const std::string step = "the CTS notification request";
    sendOpening(
        comPortCommand(cpo::kSetModemStateMask, oneByte(cpo::kModemCts | cpo::kModemDeltaCts)),
        timeouts_.reply, ComError::SetStateFailed, step);
    auto seen = [this] { return protocol_.modemStateSeen(); };
    if (pumpUntil(stepDeadline(std::min(kModemStateGrace, timeouts_.modemState)),
                  ComError::SetStateFailed, step, seen)) {
        return;
    }
    sendOpening(comPortCommand(cpo::kNotifyModemState), timeouts_.reply, ComError::SetStateFailed,
                step);
    // A server that never reports leaves CTS off; a later notification is then a change.
    pumpUntil(stepDeadline(timeouts_.modemState), ComError::SetStateFailed, step, seen);
}

template <typename Done>
bool Rfc2217Device::pumpUntil(net::Clock::time_point deadline, ComError error,
                              const std::string& step, Done done) {
    LineEvents ignored;
    while (!done()) {
        int err = net::waitReadable(socket_.get(), deadline, wake_->fd());
        if (err == ETIMEDOUT) {
            return false;
        }
        if (err != 0) {
            throw EComPort(error, err, "waiting for the server's answer to " + step);
        }
        if (int lost = readAvailable(ignored); lost != 0) {
            // A server that hangs up during the opening resets the opening.
            throw EComPort(error, lost == EPIPE ? ECONNRESET : lost,
                           "the server ended the connection during " + step);
        }
    }
    return true;
}

int Rfc2217Device::readAvailable(LineEvents& events) {
    char buffer[4096];
    std::size_t total = 0;
    Rfc2217Protocol::Output out;
    int result = 0;
    while (total < kMaxReadPerWake) {
        ssize_t n = ::recv(socket_.get(), buffer, sizeof buffer, 0);
        if (n > 0) {
            total += static_cast<std::size_t>(n);
            out.data.clear();
            out.answers.clear();
            protocol_.feed(std::string_view(buffer, static_cast<std::size_t>(n)), out);
            if (!out.data.empty()) {
                std::lock_guard lock(rxMutex_);
                std::size_t room = kMaxQueued - std::min(kMaxQueued, rx_.size());
                rx_.append(out.data, 0, std::min(room, out.data.size()));
                events.rxChar = true;
                events.other = events.other || room < out.data.size();
            }
            queueAnswers(out.answers);
            continue;
        }
        if (n == 0) {
            result = EPIPE;
        } else if (errno == EINTR) {
            continue;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
            result = errno;
        }
        break;
    }
    if (opened_) {
        events.cts = events.cts || out.cts;
        events.other = events.other || out.other;
    }
    cts_ = protocol_.cts();
    flushBusy_ = !tryFlushAnswers();
    return result;
}

void Rfc2217Device::queueAnswers(const std::string& answers) {
    if (answers.empty()) {
        return;
    }
    std::lock_guard lock(answersMutex_);
    // Whole answers only, so the stream stays well formed; a server that leaves them unread
    // loses the rest.
    if (answers_.size() + answers.size() <= kMaxQueuedAnswers) {
        answers_ += answers;
    }
}

bool Rfc2217Device::answersPending() {
    std::lock_guard lock(answersMutex_);
    return !answers_.empty();
}

bool Rfc2217Device::tryFlushAnswers() {
    std::unique_lock lock(sendMutex_, std::try_to_lock);
    if (!lock.owns_lock()) {
        return false;
    }
    flushAnswersLocked();
    return true;
}

void Rfc2217Device::flushAnswersLocked() {
    std::lock_guard lock(answersMutex_);
    while (!answers_.empty() && socket_.valid()) {
        ssize_t n =
            ::send(socket_.get(), answers_.data(), answers_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            answers_.erase(0, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // No room now, or the connection is going: reading will tell.
            break;
        }
    }
}

int Rfc2217Device::sendInOrder(std::string_view bytes, net::Clock::time_point deadline) {
    std::string answers;
    {
        std::lock_guard lock(answersMutex_);
        answers.swap(answers_);
    }
    if (!answers.empty()) {
        if (int err = net::sendAll(socket_.get(), answers, deadline); err != 0) {
            return err;
        }
    }
    return net::sendAll(socket_.get(), bytes, deadline);
}

LineEvents Rfc2217Device::waitForEvents() {
    for (;;) {
        pollfd fds[2] = {{wake_->fd(), POLLIN, 0}, {socket_.get(), POLLIN, 0}};
        // Once the connection is lost only a cancel can end the wait: no busy loop.
        nfds_t count = goneReported_ ? 1 : 2;
        int timeout = -1;
        if (!goneReported_ && answersPending()) {
            // Room for the queued answers wakes us; while another thread sends, retry soon.
            if (flushBusy_) {
                timeout = static_cast<int>(kBusyRetry.count());
            } else {
                fds[1].events |= POLLOUT;
            }
        }
        int ready = ::poll(fds, count, timeout);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (goneReported_) {
                return {};
            }
            LineEvents events;
            markGone(errno, events);
            return events;
        }
        if (fds[0].revents != 0) {
            return {};
        }
        if (count == 2 && (fds[1].revents & ~POLLOUT) != 0) {
            LineEvents events;
            if (int lost = readAvailable(events); lost != 0) {
                markGone(lost, events);
            }
            if (events.any()) {
                if (events.rxChar) {
                    std::lock_guard lock(rxMutex_);
                    announced_ = rx_.size();
                }
                return events;
            }
        } else if (count == 2) {
            flushBusy_ = !tryFlushAnswers();
        }
    }
}

void Rfc2217Device::markGone(int err, LineEvents& events) {
    goneReported_ = true;
    goneErrno_ = err;
    events.gone = true;
    // A line that is gone reads CTS off; like every change of the level, that is an event.
    events.cts = events.cts || cts_.exchange(false);
}

void Rfc2217Device::cancelWait() {
    if (wake_) {
        // Left set (nobody drains it), so later waits return at once too.
        wake_->signal();
    }
}

std::string Rfc2217Device::readQueued() {
    std::lock_guard lock(rxMutex_);
    std::string out;
    out.swap(rx_);
    announced_ = 0;
    return out;
}

bool Rfc2217Device::ctsLevel() {
    return cts_;
}

void Rfc2217Device::write(std::string_view bytes) {
    if (!socket_.valid()) {
        throw EComPort(ComError::WriteFailed, EBADF, "the port is not open");
    }
    if (int gone = goneErrno_; gone != 0) {
        throw EComPort(ComError::WriteFailed, gone, "the connection is lost");
    }
    auto deadline = net::Clock::now() + milliseconds(100 * bytes.size() + 1000);
    std::lock_guard lock(sendMutex_);
    // Done once the bytes have left this side, not when they sit unsent in our socket buffer;
    // a close right after a cycle ends the connection in order, so the records still arrive.
    int err = sendInOrder(escapeData(bytes), deadline);
    if (err == 0) {
        err = net::waitSent(socket_.get(), deadline);
    }
    // Answers the watcher queued meanwhile.
    flushAnswersLocked();
    if (err != 0) {
        if (isLostConnection(err)) {
            int expected = 0;
            goneErrno_.compare_exchange_strong(expected, err);
        }
        throw EComPort(ComError::WriteFailed, err,
                       err == ETIMEDOUT ? "the server took no data for " +
                                              std::to_string(100 * bytes.size() + 1000) + " ms"
                                        : std::string("sending data"));
    }
}

void Rfc2217Device::purge() {
    {
        std::lock_guard lock(rxMutex_);
        rx_.resize(std::min(rx_.size(), announced_));
    }
    // A lost connection has nothing pending to abandon.
    if (!socket_.valid() || goneErrno_ != 0) {
        return;
    }
    // Only data not yet received is abandoned: every write has completed, and records still on
    // their way out of the server's line must reach the unit.
    std::string request = comPortCommand(cpo::kPurgeData, oneByte(cpo::kPurgeReceive));
    std::lock_guard lock(sendMutex_);
    int err = sendInOrder(request, net::Clock::now() + kPurgeTimeout);
    if (err != 0 && !isLostConnection(err)) {
        // The server takes nothing more: rather than keep a port that cannot be closed, end the
        // connection. The stream may hold half a command now, so nothing more is sent on it.
        int expected = 0;
        goneErrno_.compare_exchange_strong(expected, err);
        abandoned_ = true;
    }
}

void Rfc2217Device::close() noexcept {
    if (socket_.valid()) {
        if (abandoned_) {
            // Reset at once: the server would not read what is still queued anyway.
            linger off{1, 0};
            ::setsockopt(socket_.get(), SOL_SOCKET, SO_LINGER, &off, sizeof off);
        } else if (goneErrno_ == 0) {
            // An orderly end, so the server reads everything we sent before it sees us go.
            net::closeGracefully(socket_.get(), net::Clock::now() + kCloseTimeout);
        }
    }
    dropLine();
    wake_.reset();
    backoff_.reset();
}

void Rfc2217Device::dropLine() noexcept {
    socket_.reset();
    protocol_ = Rfc2217Protocol();
    opened_ = false;
    goneReported_ = false;
    flushBusy_ = false;
    abandoned_ = false;
    cts_ = false;
    goneErrno_ = 0;
    {
        std::lock_guard lock(answersMutex_);
        answers_.clear();
    }
    std::lock_guard lock(rxMutex_);
    rx_.clear();
    announced_ = 0;
}

}  // namespace beamlink
