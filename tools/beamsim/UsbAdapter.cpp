// SPDX-License-Identifier: MIT
#include "UsbAdapter.h"

#include <algorithm>
#include <cerrno>

namespace beamlink::sim {

namespace {

constexpr std::int32_t kStall = -EPIPE;
constexpr std::int32_t kUnlinked = -ECONNRESET;
// Interrupt-in changes kept while the host is not reading them: a change and its undo beyond
// this are dropped in pairs, so a closed port never finds a backlog of old edges.
constexpr std::size_t kMaxQueuedStatus = 2;

}  // namespace

UsbAdapter::UsbAdapter(AdapterOptions options)
    : UnitHost(options.unit, options.port, "usb adapter"),
      options_(std::move(options)),
      chip_(makeChip(options_.chip)) {
    ctsPath_ = chip_->ctsPath();
    start();
}

UsbAdapter::~UsbAdapter() {
    stop();
}

bool UsbAdapter::waitForConfigured(int timeoutMs) {
    return waitUntil(timeoutMs, [this] { return imported_ && chip_->configured(); });
}

bool UsbAdapter::waitForDetach(int timeoutMs) {
    return waitUntil(timeoutMs, [this] { return !imported_; });
}

bool UsbAdapter::attached() const {
    std::lock_guard lock(mutex_);
    return imported_;
}

bool UsbAdapter::waitForCtsDelivered(int timeoutMs) {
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

bool UsbAdapter::statusPending() const {
    if (ctsPath_ == UsbChip::CtsPath::BulkStatus) {
        return std::any_of(outgoing_.begin(), outgoing_.end(),
                           [](const Outgoing& o) { return o.isStatus; });
    }
    return !statusQueue_.empty();
}

// UnitLine, called with the lock held.
void UsbAdapter::sendToHost(const std::string& bytes) {
    if (imported_ && !bytes.empty()) {
        outgoing_.push_back({false, false, bytes});
        poke();
    }
}

void UsbAdapter::ctsChanged(bool on) {
    ctsReadSinceChange_ = false;
    if (!imported_) {
        return;
    }
    if (ctsPath_ == UsbChip::CtsPath::BulkStatus) {
        outgoing_.push_back({true, on, {}});
    } else if (ctsPath_ == UsbChip::CtsPath::Interrupt) {
        statusQueue_.push_back(on);
        while (statusQueue_.size() > kMaxQueuedStatus) {
            statusQueue_.pop_front();
            statusQueue_.pop_front();
        }
    }
    poke();
}

void UsbAdapter::clientArrived() {
    urbPhase_ = false;
}

void UsbAdapter::clientLeft() {
    urbPhase_ = false;
    pendingBulkIn_.clear();
    pendingInterrupt_.clear();
    {
        std::lock_guard lock(mutex_);
        imported_ = false;
        outgoing_.clear();
        statusQueue_.clear();
    }
    unit_.log("host detached");
}

void UsbAdapter::consume(std::string& input) {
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
    if (header.code == usbip::kReqDevlist) {
        input.erase(0, usbip::kOpHeaderSize);
        send(usbip::devlistReply(info));
        return true;
    }
    if (header.code != usbip::kReqImport) {
        dropClient();
        return false;
    }
    if (input.size() < usbip::kOpHeaderSize + usbip::kBusIdSize) {
        return false;
    }
    std::string busId = input.substr(usbip::kOpHeaderSize, usbip::kBusIdSize);
    busId.resize(std::min(busId.size(), busId.find('\0')));
    input.erase(0, usbip::kOpHeaderSize + usbip::kBusIdSize);
    if (busId != options_.busId) {
        send(usbip::importReply(nullptr));
        dropClient();
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        imported_ = true;
        chip_->powerUp();
        outgoing_.clear();
        statusQueue_.clear();
        // A chip that pushes its status tells a line already up in its first packet.
        sentCts_ = ctsPath_ == UsbChip::CtsPath::BulkStatus && unit_.cts();
        if (ctsPath_ == UsbChip::CtsPath::Interrupt && unit_.cts()) {
            statusQueue_.push_back(true);
        }
        unit_.hostArrived();
    }
    send(usbip::importReply(&info));
    urbPhase_ = true;
    lastIn_ = Clock::now();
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
    const std::size_t whole = usbip::kUrbHeaderSize + cmd.payloadSize();
    if (input.size() < whole) {
        return false;
    }
    std::string payload = input.substr(usbip::kUrbHeaderSize, cmd.payloadSize());
    input.erase(0, whole);

    if (cmd.command == usbip::kCmdUnlink) {
        bool found = false;
        for (auto* queue : {&pendingBulkIn_, &pendingInterrupt_}) {
            auto it = std::find_if(queue->begin(), queue->end(),
                                   [&](const auto& p) { return p.seqnum == cmd.unlinkSeqnum; });
            if (it != queue->end()) {
                queue->erase(it);
                found = true;
            }
        }
        send(usbip::retUnlink(cmd, found ? kUnlinked : 0));
        return true;
    }
    if (cmd.command != usbip::kCmdSubmit) {
        dropClient();
        return false;
    }
    const UsbChip::Endpoints ep = chip_->endpoints();  // fixed per chip
    if (cmd.ep == 0) {
        control(cmd, std::move(payload));
    } else if (cmd.in() && cmd.ep == ep.interruptIn) {
        pendingInterrupt_.push_back(cmd);
    } else if (cmd.in() && cmd.ep == ep.bulkIn) {
        pendingBulkIn_.push_back(cmd);
    } else if (!cmd.in() && cmd.ep == ep.bulkOut) {
        {
            std::lock_guard lock(mutex_);
            unit_.fromHost(payload);
        }
        notify();
        answer(cmd, 0, {}, static_cast<std::int32_t>(payload.size()));
    } else {
        answer(cmd, kStall, {}, 0);
    }
    return true;
}

void UsbAdapter::answer(const usbip::UrbCommand& cmd, std::int32_t status, const std::string& data,
                        std::int32_t actual) {
    ++transfers_;
    send(usbip::retSubmit(cmd, status, data, actual));
}

void UsbAdapter::control(const usbip::UrbCommand& cmd, std::string payload) {
    ControlRequest request = ControlRequest::parseSetup(cmd.setup);
    request.data = std::move(payload);
    UsbChip::Reply reply;
    {
        std::lock_guard lock(mutex_);
        reply = chip_->control(request, unit_.cts());
        if (chip_->readsModemStatus(request)) {
            ctsReadSinceChange_ = true;
        }
        log_.push_back(request);
    }
    notify();
    if (reply.stall) {
        answer(cmd, kStall, {}, 0);
    } else if (cmd.in()) {
        answer(cmd, 0, reply.data, static_cast<std::int32_t>(reply.data.size()));
    } else {
        answer(cmd, 0, {}, static_cast<std::int32_t>(request.data.size()));
    }
}

UnitHost::Clock::time_point UsbAdapter::dueAt() const {
    if (urbPhase_ && !pendingBulkIn_.empty() && ctsPath_ == UsbChip::CtsPath::BulkStatus) {
        return lastIn_ + std::chrono::milliseconds(chip_->latencyMs());
    }
    return Clock::time_point::max();
}

void UsbAdapter::serviced() {
    if (urbPhase_) {
        sendBulkIn();
        sendInterrupt();
    }
}

// Completes waiting bulk-in requests. A status-in-bulk chip sends a CTS change in a packet of
// its own, data behind the status bytes, and the bare status bytes once a latency period has
// passed without either; other chips send data only, and hold the request until there is some.
void UsbAdapter::sendBulkIn() {
    bool delivered = false;
    const bool withStatus = ctsPath_ == UsbChip::CtsPath::BulkStatus;
    while (hasClient() && !pendingBulkIn_.empty()) {
        std::string packet;
        {
            std::lock_guard lock(mutex_);
            const std::size_t maxPacket = chip_->maxPacket();
            if (withStatus && !outgoing_.empty() && outgoing_.front().isStatus) {
                sentCts_ = outgoing_.front().cts;
                outgoing_.pop_front();
                packet = chip_->bulkStatus(sentCts_);
                delivered = true;
            } else if (!outgoing_.empty()) {
                packet = withStatus ? chip_->bulkStatus(sentCts_) : std::string();
                while (!outgoing_.empty() && !outgoing_.front().isStatus &&
                       packet.size() < maxPacket) {
                    std::string& data = outgoing_.front().data;
                    const std::size_t n = std::min(data.size(), maxPacket - packet.size());
                    packet += data.substr(0, n);
                    data.erase(0, n);
                    if (data.empty()) {
                        outgoing_.pop_front();
                    }
                }
            } else if (withStatus &&
                       Clock::now() >= lastIn_ + std::chrono::milliseconds(chip_->latencyMs())) {
                packet = chip_->bulkStatus(sentCts_);
            } else {
                break;
            }
        }
        const usbip::UrbCommand cmd = pendingBulkIn_.front();
        pendingBulkIn_.pop_front();
        if (cmd.length >= 0 && packet.size() > static_cast<std::size_t>(cmd.length)) {
            packet.resize(static_cast<std::size_t>(cmd.length));
        }
        lastIn_ = Clock::now();
        answer(cmd, 0, packet, static_cast<std::int32_t>(packet.size()));
    }
    if (delivered) {
        notify();
    }
}

// Completes a waiting interrupt-in request with the next status change, if there is one.
void UsbAdapter::sendInterrupt() {
    bool delivered = false;
    while (hasClient() && !pendingInterrupt_.empty()) {
        std::string packet;
        {
            std::lock_guard lock(mutex_);
            if (statusQueue_.empty()) {
                break;
            }
            sentCts_ = statusQueue_.front();
            statusQueue_.pop_front();
            packet = chip_->statusPacket(sentCts_);
            delivered = true;
        }
        const usbip::UrbCommand cmd = pendingInterrupt_.front();
        pendingInterrupt_.pop_front();
        if (cmd.length >= 0 && packet.size() > static_cast<std::size_t>(cmd.length)) {
            packet.resize(static_cast<std::size_t>(cmd.length));
        }
        answer(cmd, 0, packet, static_cast<std::int32_t>(packet.size()));
    }
    if (delivered) {
        notify();
    }
}

}  // namespace beamlink::sim
