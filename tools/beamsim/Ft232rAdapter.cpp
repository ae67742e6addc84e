// SPDX-License-Identifier: MIT
#include "Ft232rAdapter.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "SocketIo.h"
#include "UsbipWire.h"

namespace beamlink::sim {

namespace {

using Clock = std::chrono::steady_clock;

// Deadline for each reply sent to the host; a send that fails or runs past it drops the client.
constexpr std::chrono::milliseconds kSendTimeout{2000};
// USB/IP status values: -EPIPE reports a stalled URB and -ECONNRESET an unlinked one.
constexpr std::int32_t kStall = -EPIPE;
constexpr std::int32_t kUnlinked = -ECONNRESET;
// Endpoint numbers without the direction bit. Endpoint 1 is served only for IN transfers and
// endpoint 2 only for OUT transfers.
constexpr std::uint32_t kBulkInEp = 1, kBulkOutEp = 2;

usbip::DeviceInfo deviceInfo(const std::string& busId) {
    usbip::DeviceInfo d;
    d.busId = busId;
    d.vendor = Ft232rChip::kVendor;
    d.product = Ft232rChip::kProduct;
    d.bcdDevice = Ft232rChip::kBcdDevice;
    d.interfaceClass = d.interfaceSubClass = d.interfaceProtocol = 0xFF;
    return d;
}

// The two bytes that lead every bulk-in packet: the modem status for the given CTS level, then the
// idle line status.
std::string statusBytes(bool cts) {
    return {static_cast<char>(Ft232rChip::modemStatus(cts)), static_cast<char>(ftdi::kLineIdle)};
}

}  // namespace

// Holds the state shared by the server thread and the public methods. As the unit's UnitLine, it
// receives the unit's data and CTS changes, and the unit calls these while the caller already
// holds the mutex.
struct Ft232rAdapter::Impl final : UnitLine {
    // What the chip still has to send, in order: a CTS change or data bytes.
    struct Outgoing {
        bool isStatus = false;
        bool cts = false;
        std::string data;
    };

    AdapterOptions options;
    usbip::DeviceInfo info;
    int port = 0;
    net::Fd listener;
    net::Fd wake;
    std::thread thread;
    std::atomic<bool> stopping{false};

    mutable std::mutex mutex;  // guards everything below up to the server-thread part
    std::condition_variable changed;
    BeamUnit unit;
    Ft232rChip chip;
    std::vector<ControlRequest> log;
    bool imported = false;
    std::deque<Outgoing> outgoing;
    // Seeded at import and updated only when a status entry is sent, so data and idle packets
    // report the level the host was last told.
    bool sentCts = false;  // the CTS level the last bulk-in packet carried
    // Cleared on every CTS change, even with no host attached, and set again by a GET_MODEM_STATUS
    // control request.
    bool ctsReadSinceChange = false;

    // Server thread only.
    net::Fd client;
    // Bytes received but not yet parsed. urbPhase is false during the op handshake and true once a
    // device has been imported.
    std::string input;
    bool urbPhase = false;
    // Bulk-in URBs waiting for something to carry. lastIn is the time of the last bulk-in
    // completion, and the latency timer is measured from it.
    std::deque<usbip::UrbCommand> pendingIn;
    Clock::time_point lastIn;

    // The unit is given *this as its line, so it can call back into this object.
    explicit Impl(AdapterOptions o)
        : options(std::move(o)), info(deviceInfo(options.busId)), unit(options.unit, *this) {}

    // UnitLine, called with the mutex held.
    bool hostPresent() const override { return imported; }
    // Data is dropped while no host has imported the device. Queued data goes out behind any
    // earlier status change.
    void sendToHost(const std::string& bytes) override {
        if (imported && !bytes.empty()) {
            outgoing.push_back({false, false, bytes});
            poke();
        }
    }
    // The status change is queued in order with data, so data queued later never reaches the host
    // ahead of it.
    void ctsChanged(bool on) override {
        ctsReadSinceChange = false;
        if (imported) {
            outgoing.push_back({true, on, {}});
            poke();
        }
    }

    // Adding to the eventfd counter makes poll in run return; the result of the write is ignored.
    void poke() {
        std::uint64_t one = 1;
        (void)!::write(wake.get(), &one, sizeof one);
    }

    bool statusPending() const {
        return std::any_of(outgoing.begin(), outgoing.end(),
                           [](const Outgoing& o) { return o.isStatus; });
    }

    // Polls the wake eventfd and either the client or, when there is no client, the listener, so
    // only one host is served at a time. The timeout is the sooner of the bulk-in latency deadline
    // (only while URBs wait) and the unit's next toggle (only while it free-runs); -1 waits
    // without limit.
    void run() {
        while (!stopping) {
            std::array<pollfd, 2> fds = {
                pollfd{wake.get(), POLLIN, 0},
                pollfd{client.valid() ? client.get() : listener.get(), POLLIN, 0}};
            int timeout = -1;
            {
                std::lock_guard lock(mutex);
                if (urbPhase && !pendingIn.empty()) {
                    timeout =
                        net::pollTimeout(lastIn + std::chrono::milliseconds(chip.line().latencyMs));
                }
                if (unit.freeRunning()) {
                    int toggle = net::pollTimeout(unit.nextToggle());
                    timeout = timeout < 0 ? toggle : std::min(timeout, toggle);
                }
            }
            // Any poll error other than EINTR ends the loop, and the client is then dropped.
            if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
                break;
            }
            // Reading the eventfd resets its counter, so it stops being readable until the next
            // poke.
            if (fds[0].revents != 0) {
                std::uint64_t count = 0;
                (void)!::read(wake.get(), &count, sizeof count);
            }
            if (fds[1].revents != 0) {
                if (client.valid()) {
                    readClient();
                } else {
                    acceptClient();
                }
            }
            if (unit.freeRunning()) {
                std::lock_guard lock(mutex);
                unit.toggleIfDue();
            }
            // This runs after every wake-up, so new data, a CTS change or an expired latency
            // period completes waiting URBs.
            if (client.valid() && urbPhase) {
                sendBulkIn();
            }
        }
        dropClient();
    }

    // A new client starts over with the op handshake, with an empty input buffer.
    void acceptClient() {
        int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            // Replies are small and often back to back: without this, each second one waits
            // for the host's delayed acknowledgement of the first.
            int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            client.reset(fd);
            input.clear();
            urbPhase = false;
        }
    }

    // Server-thread state is cleared without the lock and shared state under it. The notify lets
    // waitForDetach and the other waits see imported become false.
    void dropClient() {
        if (!client.valid()) {
            return;
        }
        client.reset();
        urbPhase = false;
        pendingIn.clear();
        {
            std::lock_guard lock(mutex);
            imported = false;
            outgoing.clear();
        }
        changed.notify_all();
        unit.log("host detached");
    }

    // Once the client is dropped, later calls do nothing because client is no longer valid.
    void send(const std::string& bytes) {
        if (client.valid() && net::sendAll(client.get(), bytes, Clock::now() + kSendTimeout) != 0) {
            dropClient();
        }
    }

    // Drains the non-blocking socket until EAGAIN. A return of 0 (the peer closed) or any other
    // error drops the client. Then as many whole messages as are buffered are parsed, in the
    // current phase.
    void readClient() {
        std::array<char, 8192> buffer{};
        for (;;) {
            ssize_t n = ::recv(client.get(), buffer.data(), buffer.size(), 0);
            if (n > 0) {
                input.append(buffer.data(), static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                break;
            }
            dropClient();
            return;
        }
        while (client.valid() && (urbPhase ? takeUrb() : takeOperation())) {
        }
    }

    // The import handshake; false when more bytes are needed.
    bool takeOperation() {
        // DEVLIST is answered and the connection stays open for another operation. Any code other
        // than DEVLIST or IMPORT drops the client.
        if (input.size() < usbip::kOpHeaderSize) {
            return false;
        }
        usbip::OpHeader header = usbip::parseOpHeader(input);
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
        // The bus id field is padded with NULs, so it is cut at the first NUL before it is
        // compared.
        busId.resize(busId.find('\0') == std::string::npos ? busId.size() : busId.find('\0'));
        input.erase(0, usbip::kOpHeaderSize + usbip::kBusIdSize);
        // A bus id that does not match gets an import reply with no device, and then the
        // connection is closed.
        if (busId != info.busId) {
            send(usbip::importReply(nullptr));
            dropClient();
            return false;
        }
        {
            // Each import starts from a powered-up chip and an empty queue. sentCts is seeded with
            // the current CTS so that the first idle packet reports the true level, and the unit
            // is told a host arrived.
            std::lock_guard lock(mutex);
            imported = true;
            chip.powerUp();
            outgoing.clear();
            sentCts = unit.cts();
            unit.hostArrived();
        }
        send(usbip::importReply(&info));
        // lastIn is set to now so the first bare status packet goes out one latency period after
        // the import.
        urbPhase = true;
        lastIn = Clock::now();
        unit.log("host attached");
        return true;
    }

    // One URB command; false when more bytes are needed.
    bool takeUrb() {
        if (input.size() < usbip::kUrbHeaderSize) {
            return false;
        }
        usbip::UrbCommand cmd = usbip::parseUrbCommand(input);
        const std::size_t whole = usbip::kUrbHeaderSize + cmd.payloadSize();
        if (input.size() < whole) {
            return false;
        }
        std::string payload = input.substr(usbip::kUrbHeaderSize, cmd.payloadSize());
        input.erase(0, whole);

        // A URB found in the queue is removed and answered with -ECONNRESET, and it is never
        // completed. If it is not found, for example because it has already completed, the status
        // is 0.
        if (cmd.command == usbip::kCmdUnlink) {
            auto it = std::find_if(pendingIn.begin(), pendingIn.end(),
                                   [&](const auto& p) { return p.seqnum == cmd.unlinkSeqnum; });
            const bool found = it != pendingIn.end();
            if (found) {
                pendingIn.erase(it);
            }
            send(usbip::retUnlink(cmd, found ? kUnlinked : 0));
            return true;
        }
        if (cmd.command != usbip::kCmdSubmit) {
            dropClient();
            return false;
        }
        // Control URBs go to the chip, bulk-in URBs wait in pendingIn, and bulk-out payloads go to
        // the unit and complete with their full length. Any other endpoint or direction stalls.
        if (cmd.ep == 0) {
            control(cmd, payload);
        } else if (cmd.ep == kBulkInEp && cmd.in()) {
            pendingIn.push_back(cmd);
        } else if (cmd.ep == kBulkOutEp && !cmd.in()) {
            {
                std::lock_guard lock(mutex);
                unit.fromHost(payload);
            }
            changed.notify_all();
            send(usbip::retSubmit(cmd, 0, {}, static_cast<std::int32_t>(payload.size())));
        } else {
            send(usbip::retSubmit(cmd, kStall, {}, 0));
        }
        return true;
    }

    // Every request is logged before the chip handles it, and the reply uses the unit's CTS as it
    // is at that moment.
    void control(const usbip::UrbCommand& cmd, const std::string& payload) {
        ControlRequest request = Ft232rChip::parseSetup(cmd.setup);
        Ft232rChip::Reply reply;
        {
            std::lock_guard lock(mutex);
            log.push_back(request);
            reply = chip.control(request, unit.cts());
            if (request.vendor() && request.request == ftdi::kGetModemStatus) {
                ctsReadSinceChange = true;
            }
        }
        changed.notify_all();
        // IN requests return the chip's data, and OUT requests acknowledge the whole payload
        // length.
        if (reply.stall) {
            send(usbip::retSubmit(cmd, kStall, {}, 0));
        } else if (cmd.in()) {
            send(
                usbip::retSubmit(cmd, 0, reply.data, static_cast<std::int32_t>(reply.data.size())));
        } else {
            send(usbip::retSubmit(cmd, 0, {}, static_cast<std::int32_t>(payload.size())));
        }
    }

    // Completes waiting bulk-in requests: a CTS change in a packet of its own, data behind the
    // status bytes, and the bare status bytes once a latency period has passed without either.
    void sendBulkIn() {
        // Each pass completes one waiting URB. A queued CTS change goes alone, queued data follows
        // the current status bytes, and bare status goes once a latency period has passed;
        // otherwise the loop stops. Data fills a packet up to kMaxPacket, and a longer string is
        // split, with its remainder left at the front of the queue.
        bool delivered = false;
        while (client.valid() && !pendingIn.empty()) {
            std::string packet;
            {
                std::lock_guard lock(mutex);
                if (!outgoing.empty() && outgoing.front().isStatus) {
                    // sentCts is updated here so that later data and idle packets carry the new
                    // level.
                    sentCts = outgoing.front().cts;
                    outgoing.pop_front();
                    packet = statusBytes(sentCts);
                    delivered = true;
                } else if (!outgoing.empty()) {
                    packet = statusBytes(sentCts);
                    while (!outgoing.empty() && !outgoing.front().isStatus &&
                           packet.size() < Ft232rChip::kMaxPacket) {
                        std::string& data = outgoing.front().data;
                        std::size_t n =
                            std::min(data.size(), Ft232rChip::kMaxPacket - packet.size());
                        packet += data.substr(0, n);
                        data.erase(0, n);
                        if (data.empty()) {
                            outgoing.pop_front();
                        }
                    }
                } else if (Clock::now() >=
                           lastIn + std::chrono::milliseconds(chip.line().latencyMs)) {
                    packet = statusBytes(sentCts);
                } else {
                    break;
                }
            }
            usbip::UrbCommand cmd = pendingIn.front();
            pendingIn.pop_front();
            // The packet is cut to the host's buffer length; a negative length leaves it as it is.
            if (cmd.length >= 0 && packet.size() > static_cast<std::size_t>(cmd.length)) {
                packet.resize(static_cast<std::size_t>(cmd.length));
            }
            // Each completion restarts the latency period, so bare status goes out only after a
            // quiet period.
            lastIn = Clock::now();
            send(usbip::retSubmit(cmd, 0, packet, static_cast<std::int32_t>(packet.size())));
        }
        // The notify is sent only when a status entry went out, which is what waitForCtsDelivered
        // waits for.
        if (delivered) {
            changed.notify_all();
        }
    }
};

Ft232rAdapter::Ft232rAdapter(AdapterOptions options)
    : d_(std::make_unique<Impl>(std::move(options))) {
    int fd = -1;
    // With port 0, listenLoopback picks a free port and stores it in d_->port.
    if (int err = net::listenLoopback(d_->options.port, fd, d_->port); err != 0) {
        throw std::system_error(err, std::generic_category(), "ft232r adapter: cannot listen");
    }
    d_->listener.reset(fd);
    d_->wake.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!d_->wake.valid()) {
        throw std::system_error(errno, std::generic_category(), "ft232r adapter: eventfd");
    }
    // The thread starts last, after the listener and eventfd are ready. A throw before this point
    // leaves no thread to join.
    d_->thread = std::thread([this] { d_->run(); });
}

// The poke wakes a blocked poll so the loop sees stopping; run then drops any client before the
// join returns.
Ft232rAdapter::~Ft232rAdapter() {
    d_->stopping = true;
    d_->poke();
    d_->thread.join();
}

int Ft232rAdapter::port() const {
    return d_->port;
}

const std::string& Ft232rAdapter::busId() const {
    return d_->info.busId;
}

// The predicate is checked again on each notify, so this returns true only while the device is
// imported and the chip is configured.
bool Ft232rAdapter::waitForConfigured(int timeoutMs) {
    std::unique_lock lock(d_->mutex);
    return d_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [this] { return d_->imported && d_->chip.configured(); });
}

bool Ft232rAdapter::waitForDetach(int timeoutMs) {
    std::unique_lock lock(d_->mutex);
    return d_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [this] { return !d_->imported; });
}

bool Ft232rAdapter::attached() const {
    std::lock_guard lock(d_->mutex);
    return d_->imported;
}

void Ft232rAdapter::setCts(bool on) {
    std::lock_guard lock(d_->mutex);
    d_->unit.setCts(on);
}

bool Ft232rAdapter::cts() const {
    std::lock_guard lock(d_->mutex);
    return d_->unit.cts();
}

bool Ft232rAdapter::waitForCtsDelivered(int timeoutMs) {
    std::unique_lock lock(d_->mutex);
    return d_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] {
        // Returns false if the host has detached, even though the queue is then empty.
        return !d_->imported || !d_->statusPending();
    }) && d_->imported;
}

bool Ft232rAdapter::waitForCtsRead(int timeoutMs) {
    std::unique_lock lock(d_->mutex);
    return d_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [this] { return d_->ctsReadSinceChange; });
}

void Ft232rAdapter::sendText(const std::string& bytes) {
    std::lock_guard lock(d_->mutex);
    d_->unit.sendText(bytes);
}

std::string Ft232rAdapter::takeReceived() {
    std::lock_guard lock(d_->mutex);
    return d_->unit.takeReceived();
}

// Whatever has arrived is taken even when the time runs out, so the result may be shorter than
// minBytes.
std::string Ft232rAdapter::waitForReceived(std::size_t minBytes, int timeoutMs) {
    std::unique_lock lock(d_->mutex);
    d_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                         [&] { return d_->unit.receivedSize() >= minBytes; });
    return d_->unit.takeReceived();
}

std::vector<ReceivedRecord> Ft232rAdapter::takeRecords() {
    std::lock_guard lock(d_->mutex);
    return d_->unit.takeRecords();
}

std::size_t Ft232rAdapter::rejectedCount() const {
    std::lock_guard lock(d_->mutex);
    return d_->unit.rejectedCount();
}

long double Ft232rAdapter::antennaAz() const {
    std::lock_guard lock(d_->mutex);
    return d_->unit.antennaAz();
}

long double Ft232rAdapter::antennaEl() const {
    std::lock_guard lock(d_->mutex);
    return d_->unit.antennaEl();
}

std::vector<ControlRequest> Ft232rAdapter::requests() const {
    std::lock_guard lock(d_->mutex);
    return d_->log;
}

FtdiLine Ft232rAdapter::line() const {
    std::lock_guard lock(d_->mutex);
    return d_->chip.line();
}

}  // namespace beamlink::sim
