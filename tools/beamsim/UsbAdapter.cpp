// SPDX-License-Identifier: MIT
#include "UsbAdapter.h"

#include <algorithm>
#include <cerrno>
#include <thread>

namespace beamlink::sim {

namespace {

// These negative errno values are the URB statuses the host reads. kStall is used for an
// unsupported endpoint or a refused request, and kUnlinked answers an unlink that found its
// request still waiting.
constexpr std::int32_t kStall = -EPIPE;
constexpr std::int32_t kUnlinked = -ECONNRESET;
// The FT232R's bulk-in packet: two status bytes and up to 62 data bytes.
constexpr std::size_t kFtdiStatusBytes = 2;

using Clock = std::chrono::steady_clock;

// The first poll at or after t on a grid of `period` from `anchor`.
Clock::time_point nextPoll(Clock::time_point anchor, Clock::duration period, Clock::time_point t) {
    // Any time at or before the anchor maps to the anchor itself, so a change seen before the grid
    // starts goes out at its first poll.
    if (t <= anchor) {
        return anchor;
    }
    // This is a ceiling division on the grid. With anchor 0 and period 1 ms, t = 2.3 ms gives k =
    // 3 and a poll at 3 ms, while t = 2 ms gives k = 2, so a time already on the grid is its own
    // poll.
    const auto k = (t - anchor + period - Clock::duration(1)) / period;
    return anchor + k * period;
}

}  // namespace

UsbAdapter::UsbAdapter(AdapterOptions options)
    : UnitHost(options.unit, options.port, "usb adapter"),
      options_(std::move(options)),
      chip_(makeChip(options_.chip, options_.quirks)) {
    // The path is copied once and then read without the lock. start() comes last so that the
    // server thread's hooks only ever see a fully built adapter.
    ctsPath_ = chip_->ctsPath();
    start();
}

UsbAdapter::~UsbAdapter() {
    // Stopping first keeps the server thread out of the hooks while the members below are
    // destroyed.
    stop();
}

bool UsbAdapter::waitForConfigured(int timeoutMs) {
    // Both conditions must hold: the import handshake has finished, and the chip has seen
    // SET_CONFIGURATION with value 1.
    return waitUntil(timeoutMs, [this] { return imported_ && chip_->configured(); });
}

bool UsbAdapter::waitForDetach(int timeoutMs) {
    return waitUntil(timeoutMs, [this] { return !imported_; });
}

bool UsbAdapter::attached() const {
    std::lock_guard lock(mutex_);
    return imported_;
}

void UsbAdapter::setQuirks(const ChipQuirks& quirks) {
    std::lock_guard lock(mutex_);
    // Only the genuineCp2102 flag is passed to a chip's constructor (see makeChip), so only a
    // change in it needs a new chip. The new chip starts unconfigured, as at power-up.
    const bool rebuild = quirks.genuineCp2102 != options_.quirks.genuineCp2102;
    options_.quirks = quirks;
    if (rebuild) {
        chip_ = makeChip(options_.chip, quirks);
    }
    // The server thread is woken so that it recomputes dueAt() with the new quirks.
    poke();
}

void UsbAdapter::pulseCts(std::chrono::microseconds width) {
    // The lock is held through the sleep. sendBulkIn and sendInterrupt take this lock before
    // reading the level, so they can only see the level from before or after the pulse.
    std::lock_guard lock(mutex_);
    unit_.setCts(true);
    std::this_thread::sleep_for(width);
    unit_.setCts(false);
}

bool UsbAdapter::waitForCtsDelivered(int timeoutMs) {
    // A detach also ends the wait. The second read of imported_ under the lock turns that case
    // into false. For chips that push nothing, statusPending() is false, so the call returns at
    // once while attached.
    const bool done = waitUntil(timeoutMs, [this] { return !imported_ || !statusPending(); });
    std::lock_guard lock(mutex_);
    return done && imported_;
}

bool UsbAdapter::waitForCtsRead(int timeoutMs) {
    return waitUntil(timeoutMs, [this] { return ctsReadSinceChange_; });
}

std::vector<ControlRequest> UsbAdapter::requests() const {
    std::lock_guard lock(mutex_);
    return log_;
}

std::string UsbAdapter::describe(const ControlRequest& request) const {
    std::lock_guard lock(mutex_);
    return chip_->describe(request);
}

bool UsbAdapter::raisesDtrOrRts(const ControlRequest& request) const {
    std::lock_guard lock(mutex_);
    return chip_->raisesDtrOrRts(request);
}

SerialLine UsbAdapter::line() const {
    std::lock_guard lock(mutex_);
    return chip_->line();
}

FtdiLine UsbAdapter::ftdiLine() const {
    std::lock_guard lock(mutex_);
    const auto* ftdi = dynamic_cast<const Ft232rChip*>(chip_.get());
    return ftdi != nullptr ? ftdi->ftdiLine() : FtdiLine{};
}

std::size_t UsbAdapter::toUnitQueued() const {
    std::lock_guard lock(mutex_);
    return toUnit_.queued();
}

bool UsbAdapter::statusPending() const {
    // Only bulk-status and interrupt chips push a level. For them, a level that differs from
    // sentCts_ has still to be told.
    const bool pushes =
        ctsPath_ == UsbChip::CtsPath::BulkStatus || ctsPath_ == UsbChip::CtsPath::Interrupt;
    return pushes && unit_.cts() != sentCts_;
}

LineNow UsbAdapter::lineNow() const {
    // The caller holds the lock. txQueued and txHeld come from the transmitter wire as last
    // advanced.
    return {unit_.cts(), toUnit_.queued(), toUnit_.held()};
}

// After a control request: the wires run at the rate the chip was set to.
void UsbAdapter::lineChanged() {
    // Without wire time the wires are never given a character time. This runs after every control
    // request and at import, because any request may change the rate.
    if (!options_.wireTime) {
        return;
    }
    const SerialLine l = chip_->line();
    const auto time = SerialWire::characterTime(l.baud, l.dataBits, l.parity != 'N', l.stopTenths);
    toUnit_.setCharacterTime(time);
    fromUnit_.setCharacterTime(time);
}

void UsbAdapter::purge(unsigned what) {
    // Purging toward the host clears both the receiver wire and the bytes waiting for a bulk-in
    // packet. A value of 3 clears all three.
    if ((what & UsbChip::kPurgeToHost) != 0) {
        fromUnit_.clear();
        toHost_.clear();
    }
    if ((what & UsbChip::kPurgeToUnit) != 0) {
        toUnit_.clear();
    }
}

void UsbAdapter::advanceWires(Clock::time_point now) {
    // CH340's driver never sets hardware flow, so its line never asks for it.
    toUnit_.hold(chip_->line().rtsCtsFlow && !unit_.cts(), now);
    if (std::string out = toUnit_.take(now); !out.empty()) {
        unit_.fromHost(out);
        // The notify wakes any waiter on what the unit received.
        notify();
    }
    // The receiver is drained even while the UART is disabled, so bytes that arrive then are
    // discarded rather than kept.
    if (std::string in = fromUnit_.take(now); !in.empty() && chip_->uartEnabled()) {
        toHost_ += chip_->encodeToHost(in);
    }
}

// UnitLine, called with the lock held.
void UsbAdapter::sendToHost(const std::string& bytes) {
    // Before an import, or for empty data, nothing is queued. The poke makes the server thread
    // recompute when the receiver next delivers.
    if (imported_ && !bytes.empty()) {
        fromUnit_.push(bytes, Clock::now());
        poke();
    }
}

void UsbAdapter::ctsChanged(bool on) {
    // Clearing the flag makes waitForCtsRead wait for a read of the new level. The time is
    // recorded because statusDue() places the report on the poll grid at or after it.
    ctsReadSinceChange_ = false;
    levelChangedAt_ = Clock::now();
    toUnit_.hold(chip_->line().rtsCtsFlow && !on, levelChangedAt_);
    poke();
}

void UsbAdapter::clientArrived() {
    // Each new connection starts with the import handshake, not with URBs.
    urbPhase_ = false;
}

void UsbAdapter::clientLeft() {
    // Waiting URBs are dropped unanswered because the socket is already closed. Both directions
    // are purged, as on a real unplug.
    urbPhase_ = false;
    pendingBulkIn_.clear();
    pendingInterrupt_.clear();
    {
        std::lock_guard lock(mutex_);
        imported_ = false;
        purge(UsbChip::kPurgeToHost | UsbChip::kPurgeToUnit);
    }
    unit_.log("host detached");
}

void UsbAdapter::consume(std::string& input) {
    // Each message is taken in turn until one is incomplete or the client was dropped. The
    // hasClient() check stops the loop after dropClient().
    while (hasClient() && (urbPhase_ ? takeUrb(input) : takeOperation(input))) {
    }
}

// The import handshake; false when more bytes are needed.
bool UsbAdapter::takeOperation(std::string& input) {
    if (input.size() < usbip::kOpHeaderSize) {
        return false;
    }
    const usbip::OpHeader header = usbip::parseOpHeader(input);
    usbip::DeviceInfo info;
    {
        std::lock_guard lock(mutex_);
        info = chip_->deviceInfo(options_.busId);
    }
    // A device list request consumes only its header and leaves the connection in the handshake
    // phase.
    if (header.code == usbip::kReqDevlist) {
        input.erase(0, usbip::kOpHeaderSize);
        send(usbip::devlistReply(info));
        return true;
    }
    // An unknown operation code ends the connection.
    if (header.code != usbip::kReqImport) {
        dropClient();
        return false;
    }
    if (input.size() < usbip::kOpHeaderSize + usbip::kBusIdSize) {
        return false;
    }
    std::string busId = input.substr(usbip::kOpHeaderSize, usbip::kBusIdSize);
    // The bus id field is NUL-padded. If no NUL is found, find() returns npos, and min keeps the
    // whole field; for example, "1-1" followed by zeros becomes "1-1".
    busId.resize(std::min(busId.size(), busId.find('\0')));
    input.erase(0, usbip::kOpHeaderSize + usbip::kBusIdSize);
    if (busId != options_.busId) {
        // A wrong bus id gets an import reply with no device, and then the client is let go.
        send(usbip::importReply(nullptr));
        dropClient();
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        imported_ = true;
        chip_->powerUp();
        purge(UsbChip::kPurgeToHost | UsbChip::kPurgeToUnit);
        lineChanged();
        // A chip powers up having told nothing: a line already up goes out at the first poll.
        sentCts_ = false;
        statusStopped_ = false;
        // Both the latency timer and the interrupt poll grid start at the moment of import.
        lastIn_ = pollAnchor_ = Clock::now();
        unit_.hostArrived();
    }
    // Every later byte is parsed as a URB, because urbPhase_ is set only after the reply is
    // queued.
    send(usbip::importReply(&info));
    urbPhase_ = true;
    unit_.log("host attached");
    notify();
    return true;
}

// One URB command; false when more bytes are needed.
bool UsbAdapter::takeUrb(std::string& input) {
    if (input.size() < usbip::kUrbHeaderSize) {
        return false;
    }
    const usbip::UrbCommand cmd = usbip::parseUrbCommand(input);
    // The command is taken only once its payload has fully arrived. Otherwise the input is left
    // untouched.
    const std::size_t whole = usbip::kUrbHeaderSize + cmd.payloadSize();
    if (input.size() < whole) {
        return false;
    }
    std::string payload = input.substr(usbip::kUrbHeaderSize, cmd.payloadSize());
    input.erase(0, whole);

    if (cmd.command == usbip::kCmdUnlink) {
        // Both queues are searched. Not finding the request means it already completed, which is
        // answered with status 0.
        bool found = false;
        for (auto* queue : {&pendingBulkIn_, &pendingInterrupt_}) {
            auto it = std::find_if(queue->begin(), queue->end(),
                                   [&](const auto& p) { return p.seqnum == cmd.unlinkSeqnum; });
            if (it != queue->end()) {
                queue->erase(it);
                found = true;
                if (queue == &pendingInterrupt_) {
                    // The driver kills its status request as the port closes.
                    std::lock_guard lock(mutex_);
                    // Once the interrupt request has been taken back, nobody polls the status. The
                    // quietOpen quirk uses this flag when the next interrupt request arrives.
                    statusStopped_ = true;
                }
            }
        }
        send(usbip::retUnlink(cmd, found ? kUnlinked : 0));
        return true;
    }
    if (cmd.command != usbip::kCmdSubmit) {
        // Any other command ends the connection.
        dropClient();
        return false;
    }
    UsbChip::Endpoints ep;  // fixed per kind of chip; the chip itself may be replaced
    {
        std::lock_guard lock(mutex_);
        ep = chip_->endpoints();
    }
    if (cmd.ep == 0) {
        control(cmd, std::move(payload));
    } else if (cmd.in() && cmd.ep == ep.interruptIn) {
        std::lock_guard lock(mutex_);
        // The first interrupt request after none were waiting restarts the poll grid from now.
        if (pendingInterrupt_.empty()) {
            pollAnchor_ = Clock::now();
        }
        if (statusStopped_ && options_.quirks.quietOpen) {
            // This chip forgot what changed while nobody polled: it tells nothing now.
            sentCts_ = unit_.cts();
        }
        statusStopped_ = false;
        pendingInterrupt_.push_back(cmd);
    } else if (cmd.in() && cmd.ep == ep.bulkIn) {
        // A bulk-in request is held here until sendBulkIn finds it due.
        pendingBulkIn_.push_back(cmd);
    } else if (!cmd.in() && cmd.ep == ep.bulkOut) {
        {
            std::lock_guard lock(mutex_);
            // The chip takes the bytes into its transmit buffer; a disabled UART drops them.
            if (chip_->uartEnabled()) {
                toUnit_.push(payload, Clock::now());
            }
        }
        // The write completes at once with its full length, even when a disabled UART dropped the
        // bytes.
        answer(cmd, 0, {}, static_cast<std::int32_t>(payload.size()));
    } else {
        // An endpoint the chip does not have stalls.
        answer(cmd, kStall, {}, 0);
    }
    return true;
}

void UsbAdapter::answer(const usbip::UrbCommand& cmd, std::int32_t status, const std::string& data,
                        std::int32_t actual) {
    // Every completion counts, stalls included.
    ++transfers_;
    send(usbip::retSubmit(cmd, status, data, actual));
}

void UsbAdapter::control(const usbip::UrbCommand& cmd, std::string payload) {
    ControlRequest request = ControlRequest::parseSetup(cmd.setup);
    request.data = std::move(payload);
    UsbChip::Reply reply;
    {
        std::lock_guard lock(mutex_);
        // The wires are advanced first, so that a status request sees the transmit queue as it is
        // at this moment.
        advanceWires(Clock::now());
        reply = chip_->control(request, lineNow());
        purge(reply.purge);
        lineChanged();
        if (chip_->readsModemStatus(request)) {
            ctsReadSinceChange_ = true;
        }
        // Every request is logged, stalled ones included.
        log_.push_back(request);
    }
    // The notify comes after the lock is released. It wakes waitForConfigured and waitForCtsRead.
    notify();
    if (reply.stall) {
        answer(cmd, kStall, {}, 0);
    } else if (cmd.in()) {
        // The reply is already cut to wLength by UsbChip::control.
        answer(cmd, 0, reply.data, static_cast<std::int32_t>(reply.data.size()));
    } else {
        answer(cmd, 0, {}, static_cast<std::int32_t>(request.data.size()));
    }
}

// With the lock held, on the server thread.
UnitHost::Clock::time_point UsbAdapter::statusDue() const {
    // A level that matches the one last told needs no report, so a pulse that ends before its poll
    // is never sent.
    if (!statusPending()) {
        return Clock::time_point::max();
    }
    if (ctsPath_ == UsbChip::CtsPath::Interrupt) {
        if (options_.quirks.silentStatus || pendingInterrupt_.empty()) {
            return Clock::time_point::max();
        }
        // The report goes at the first poll at or after the later of the change and the anchor.
        // For example, with an anchor at 10 ms and a change at 12.4 ms, the report goes at 13 ms.
        return nextPoll(pollAnchor_, kUsbFrame, std::max(levelChangedAt_, pollAnchor_));
    }
    if (pendingBulkIn_.empty()) {
        return Clock::time_point::max();
    }
    if (options_.quirks.ftdiStatusAtLatency) {
        // With this quirk the change waits for the latency timer, 16 ms after the last packet by
        // default.
        return lastIn_ + std::chrono::milliseconds(chip_->latencyMs());
    }
    // In the next frame the host polls the bulk endpoint in.
    return nextPoll(lastIn_, kUsbFrame, std::max(levelChangedAt_, lastIn_));
}

// With the lock held, on the server thread.
UnitHost::Clock::time_point UsbAdapter::bulkInDue() const {
    // A time_point{} return means the request is already due.
    if (pendingBulkIn_.empty()) {
        return Clock::time_point::max();
    }
    if (ctsPath_ != UsbChip::CtsPath::BulkStatus) {
        // Non-status chips answer only with data, so a request waits while toHost_ is empty.
        return toHost_.empty() ? Clock::time_point::max() : Clock::time_point{};
    }
    // A full packet goes at once; without wire time, so does any data.
    const bool dataNow = toHost_.size() >= chip_->maxPacket() - kFtdiStatusBytes ||
                         (!options_.wireTime && !toHost_.empty());
    if (dataNow) {
        return Clock::time_point{};
    }
    // Otherwise the packet goes when the latency timer expires, or earlier if a level change is
    // pending.
    return std::min(lastIn_ + std::chrono::milliseconds(chip_->latencyMs()), statusDue());
}

UnitHost::Clock::time_point UsbAdapter::dueAt() const {
    // During the handshake nothing is timed. The server thread waits only for client bytes or a
    // poke.
    if (!urbPhase_) {
        return Clock::time_point::max();
    }
    Clock::time_point due = std::min(toUnit_.nextArrival(), fromUnit_.nextArrival());
    due = std::min(due, bulkInDue());
    // For bulk-status chips, statusDue() is already part of bulkInDue().
    if (ctsPath_ == UsbChip::CtsPath::Interrupt) {
        due = std::min(due, statusDue());
    }
    return due;
}

void UsbAdapter::serviced() {
    if (urbPhase_) {
        {
            std::lock_guard lock(mutex_);
            // The wires are advanced first, so that toHost_ holds everything that has arrived
            // before the packets are built.
            advanceWires(Clock::now());
        }
        sendBulkIn();
        sendInterrupt();
    }
}

// Completes waiting bulk-in requests. An FT232R sends a packet (its status bytes with the level
// of the moment, then data) when its buffer fills, when its latency timer expires, and when the
// level differs from the one last told; other chips send data only, and hold the request until
// there is some.
void UsbAdapter::sendBulkIn() {
    // told records whether any packet carried a level that differs from the one last told. Waiters
    // are then woken once, after the loop.
    bool told = false;
    const bool withStatus = ctsPath_ == UsbChip::CtsPath::BulkStatus;
    while (hasClient() && !pendingBulkIn_.empty()) {
        std::string packet;
        {
            std::lock_guard lock(mutex_);
            const Clock::time_point now = Clock::now();
            if (now < bulkInDue()) {
                break;
            }
            std::size_t room = chip_->maxPacket();
            // The status bytes take room from the packet, leaving maxPacket() − 2 bytes for data.
            if (withStatus) {
                told = told || unit_.cts() != sentCts_;
                sentCts_ = unit_.cts();
                packet = chip_->bulkStatus(lineNow());
                room -= packet.size();
            }
            const std::size_t n = std::min(room, toHost_.size());
            packet += toHost_.substr(0, n);
            toHost_.erase(0, n);
            // Each packet restarts the latency timer. For a bulk-status chip, the next request is
            // then not due unless a full packet is waiting.
            lastIn_ = now;
        }
        const usbip::UrbCommand cmd = pendingBulkIn_.front();
        pendingBulkIn_.pop_front();
        // A non-negative URB length caps the packet at the size of the host's buffer.
        if (cmd.length >= 0 && packet.size() > static_cast<std::size_t>(cmd.length)) {
            packet.resize(static_cast<std::size_t>(cmd.length));
        }
        answer(cmd, 0, packet, static_cast<std::int32_t>(packet.size()));
    }
    if (told) {
        notify();
    }
}

// Completes a waiting interrupt-in request at the first poll where the level differs from the
// one last told.
void UsbAdapter::sendInterrupt() {
    bool told = false;
    while (hasClient() && !pendingInterrupt_.empty()) {
        std::string packet;
        {
            std::lock_guard lock(mutex_);
            const Clock::time_point now = Clock::now();
            if (now < statusDue()) {
                break;
            }
            // Each report records the level it told and restarts the poll grid. statusPending()
            // then turns false, and the loop ends unless the level moved again.
            sentCts_ = unit_.cts();
            packet = chip_->statusPacket(sentCts_);
            pollAnchor_ = now;
            told = true;
        }
        const usbip::UrbCommand cmd = pendingInterrupt_.front();
        pendingInterrupt_.pop_front();
        if (cmd.length >= 0 && packet.size() > static_cast<std::size_t>(cmd.length)) {
            packet.resize(static_cast<std::size_t>(cmd.length));
        }
        answer(cmd, 0, packet, static_cast<std::int32_t>(packet.size()));
    }
    if (told) {
        notify();
    }
}

}  // namespace beamlink::sim
