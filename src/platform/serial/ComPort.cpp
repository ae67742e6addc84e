// SPDX-License-Identifier: MIT
#include "ComPort.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "ComDataPacket.h"
#include "EComPort.h"
#include "ScopeExit.h"
#include "ThreadSanitizerHandOver.h"

namespace beamlink {

namespace {

QEvent::Type batchEventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

// Tells the main thread that a batch waits in the mailbox of one opening of the port.
class BatchEvent : public QEvent {
public:
    explicit BatchEvent(std::uint64_t opening) : QEvent(batchEventType()), opening_(opening) {}
    // Also when an event filter took the event and Qt deletes it unhandled.
    ~BatchEvent() override { handOverReceived(this); }
    std::uint64_t opening() const { return opening_; }

private:
    std::uint64_t opening_;
};

QEvent::Type reportEventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

// A notice of the device, or news of how it watches CTS, from whichever of its threads found it.
class ReportEvent : public QEvent {
public:
    explicit ReportEvent(std::optional<LineNotice> notice)
        : QEvent(reportEventType()), notice_(std::move(notice)) {}
    ~ReportEvent() override { handOverReceived(this); }
    // Empty for the CTS watch: the port takes the latest from ctsWatch, as one report may
    // overtake another's event.
    const std::optional<LineNotice>& notice() const { return notice_; }

private:
    std::optional<LineNotice> notice_;
};

// The words of a failed try to open a lost line again, with the failing step where known.
std::string reopenErrorText(const std::exception& error) {
    const auto* com = dynamic_cast<const EComPort*>(&error);
    if (com != nullptr && !com->Detail().empty()) {
        return std::string(error.what()) + " (" + com->Detail() + ")";
    }
    return error.what();
}

// What the watcher hands to the main thread: line events, or how a reopening after a loss went.
struct Batch {
    LineEvents events;
    bool returned = false;             // the lost line is open again
    std::exception_ptr reopenFailure;  // a reopening failed; the waiting goes on
};

}  // namespace

struct TComPort::Impl {
    // Lives in the thread that created the port, so posted batches are handled there.
    class Receiver : public QObject {
    public:
        explicit Receiver(Impl& impl) : impl_(impl) {}
        bool event(QEvent* e) override {
            handOverReceived(e);
            if (auto* batch = dynamic_cast<BatchEvent*>(e)) {
                impl_.onBatchPosted(batch->opening());
                return true;
            }
            if (auto* report = dynamic_cast<ReportEvent*>(e)) {
                if (report->notice()) {
                    impl_.notice(*report->notice());
                } else {
                    impl_.ctsWatchReported();
                }
                return true;
            }
            return QObject::event(e);
        }

    private:
        Impl& impl_;
    };

    Impl(TComPort& owner, DeviceFactory deviceFactory)
        : port(owner), factory(std::move(deviceFactory)) {}

    void watch(SerialDevice* dev, std::uint64_t opening);
    bool handOver(Batch batch, std::uint64_t opening);
    bool reopenAfterLoss(SerialDevice* dev, std::uint64_t opening);
    void onBatchPosted(std::uint64_t opening);
    void runBatch(const Batch& batch);
    void lineLost();
    void lineReturned();
    void reopenFailed(const std::exception& error);
    void notice(const LineNotice& said);
    void ctsWatchReported();
    void conditionChanged();
    void deliverChunk(const std::string& chunk);
    template <typename F>
    void guarded(F&& step);
    void report(const std::exception& error);
    void runHandedOver();
    void stopWatcher(bool runHandedOver);
    void shutDownQuietly() noexcept;

    TComPort& port;
    DeviceFactory factory;
    PortSettings settings;
    std::vector<TComDataPacket*> packets;

    std::unique_ptr<SerialDevice> device;
    // The settings of the current opening: the watcher reopens with them after a loss.
    PortSettings opened;
    std::string identity;     // of the device that answered the opening
    LineCondition condition;  // main thread
    // How the device last said it watches CTS; written from any of its threads.
    std::mutex ctsWatchMutex;
    CtsWatching ctsWatch;
    bool connected = false;
    bool lost = false;  // main thread; while set the watcher owns the device
    bool closing = false;
    std::thread watcher;
    Receiver receiver{*this};

    // The mailbox: at most one batch between the watcher and the main thread.
    std::mutex mutex;
    std::condition_variable handedBack;
    std::optional<Batch> mailbox;
    bool handling = false;  // the main thread has taken the batch and runs it
    bool stopping = false;
    std::uint64_t opening = 0;  // events posted for an earlier opening are dropped
};

void TComPort::Impl::watch(SerialDevice* dev, std::uint64_t myOpening) {
    try {
        for (;;) {
            LineEvents events = dev->waitForEvents();
            if (!events.any()) {
                return;  // cancelled
            }
            if (!handOver(Batch{events, false, nullptr}, myOpening)) {
                return;
            }
            // The main thread has dropped the dead line by now.
            if (events.gone && !reopenAfterLoss(dev, myOpening)) {
                return;
            }
        }
    } catch (...) {
        // A device that cannot wait any more delivers nothing further; Close() still works.
    }
}

// Posts the batch and waits until the main thread has run it. False when the port is closing.
bool TComPort::Impl::handOver(Batch batch, std::uint64_t myOpening) {
    std::unique_lock lock(mutex);
    if (stopping) {
        return false;
    }
    mailbox = std::move(batch);
    auto* posted = new BatchEvent(myOpening);
    handOverPosted(posted);
    QCoreApplication::postEvent(&receiver, posted);
    // Waking on `stopping` too lets Close() run the batch itself, and keeps a Close() made
    // from inside a handler from waiting on its own batch.
    handedBack.wait(lock, [&] { return (!mailbox && !handling) || stopping; });
    return !stopping;
}

// Waits for the port to return and opens it again; each failed try is told and waited out.
// False when the port is closing or the device cannot come back.
bool TComPort::Impl::reopenAfterLoss(SerialDevice* dev, std::uint64_t myOpening) {
    for (;;) {
        if (!dev->awaitReturn()) {
            return false;
        }
        {
            std::lock_guard lock(mutex);
            if (stopping) {
                return false;
            }
        }
        try {
            dev->reopen(opened);
        } catch (...) {
            if (!handOver(Batch{{}, false, std::current_exception()}, myOpening)) {
                return false;
            }
            continue;
        }
        return handOver(Batch{{}, true, nullptr}, myOpening);
    }
}

void TComPort::Impl::onBatchPosted(std::uint64_t postedFor) {
    Batch batch;
    {
        std::lock_guard lock(mutex);
        if (postedFor != opening || !mailbox) {
            return;  // already run by Close(), or left from an earlier opening
        }
        batch = std::move(*mailbox);
        mailbox.reset();
        handling = true;
    }
    runBatch(batch);
    {
        std::lock_guard lock(mutex);
        handling = false;
    }
    handedBack.notify_all();
}

void TComPort::Impl::runBatch(const Batch& batch) {
    if (batch.returned) {
        lineReturned();
        return;
    }
    if (batch.reopenFailure) {
        if (!closing) {
            guarded([&] {
                try {
                    std::rethrow_exception(batch.reopenFailure);
                } catch (const std::exception& error) {
                    reopenFailed(error);
                }
            });
        }
        return;
    }
    const LineEvents& events = batch.events;
    // Each step stands on its own: a bad report must not cost the CTS event of its batch,
    // or the beam unit would wait for an answer that never comes.
    if (events.rxChar) {
        guarded([&] {
            if (connected && !lost && device) {
                std::string chunk = device->readQueued();
                if (!chunk.empty()) {
                    deliverChunk(chunk);
                }
            }
        });
    }
    // A vanished line has no level to read; the loss reports it off.
    if (events.cts && !events.gone) {
        guarded([&] {
            if (connected && !lost && device) {
                bool level = device->ctsLevel();
                if (port.OnCTSChange) {
                    port.OnCTSChange(level);
                }
            }
        });
    }
    if (events.gone && connected && !lost) {
        lineLost();
    }
}

void TComPort::Impl::lineLost() {
    device->dropLine();
    lost = true;
    condition.state = LineState::Lost;
    condition.mayReturn = device->mayReturn();
    condition.whyNoReturn = condition.mayReturn ? std::string() : device->whyNoReturn();
    condition.otherDevice.clear();
    condition.reopenError.clear();
    notice({NoticeKind::Lost, opened.Port + ": line lost; " +
                                  (condition.mayReturn ? "it is opened again when it returns"
                                                       : condition.whyNoReturn)});
    guarded([&] {
        if (port.OnCTSChange) {
            port.OnCTSChange(false);
        }
    });
    conditionChanged();
}

void TComPort::Impl::reopenFailed(const std::exception& error) {
    if (!connected || !lost) {
        return;
    }
    condition.reopenError = reopenErrorText(error);
    conditionChanged();
}

void TComPort::Impl::lineReturned() {
    lost = false;
    if (closing) {
        return;  // the port is being closed: nothing more to run for it
    }
    const std::string now = device->identity();
    std::string other;
    if (!identity.empty() && !now.empty() && now != identity) {
        other = now;
    }
    identity = now;
    // A report cut off by the loss must not glue onto the first one after the return.
    for (TComDataPacket* packet : packets) {
        packet->ResetBuffer();
    }
    condition.state = LineState::Back;
    condition.otherDevice = other;
    condition.reopenError.clear();
    notice({NoticeKind::Returned,
            opened.Port + ": open again" + (other.empty() ? "" : " (now " + other + ")")});
    conditionChanged();
}

void TComPort::Impl::notice(const LineNotice& said) {
    guarded([&] {
        if (port.OnNotice) {
            port.OnNotice(said);
        }
    });
}

// Only the open port's own watch counts: a report handled after its closing is dropped.
void TComPort::Impl::ctsWatchReported() {
    if (!connected) {
        return;
    }
    CtsWatching latest;
    {
        std::lock_guard lock(ctsWatchMutex);
        latest = ctsWatch;
    }
    if (latest != condition.cts) {
        condition.cts = std::move(latest);
        conditionChanged();
    }
}

void TComPort::Impl::conditionChanged() {
    guarded([&] {
        if (port.OnConditionChanged) {
            port.OnConditionChanged();
        }
    });
}

void TComPort::Impl::deliverChunk(const std::string& chunk) {
    // A handler may detach packets; only those still attached get the chunk.
    auto targets = packets;
    for (TComDataPacket* packet : targets) {
        if (std::find(packets.begin(), packets.end(), packet) != packets.end()) {
            guarded([&] { packet->HandleData(chunk); });
        }
    }
}

template <typename F>
void TComPort::Impl::guarded(F&& step) {
    try {
        step();
    } catch (const std::exception& error) {
        report(error);
    } catch (...) {
        report(std::runtime_error("unknown error"));
    }
}

void TComPort::Impl::report(const std::exception& error) {
    try {
        if (port.OnEventError) {
            port.OnEventError(error);
        }
    } catch (...) {
        // Nothing may escape into the event loop.
    }
}

// Runs the batch waiting in the mailbox, if any, as its posted event would, and lets the
// watcher go on.
void TComPort::Impl::runHandedOver() {
    std::optional<Batch> handedOver;
    {
        std::lock_guard lock(mutex);
        handedOver.swap(mailbox);
        if (!handedOver) {
            return;
        }
        handling = true;
    }
    runBatch(*handedOver);
    {
        std::lock_guard lock(mutex);
        handling = false;
    }
    handedBack.notify_all();
}

void TComPort::Impl::stopWatcher(bool runHandedOver) {
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    handedBack.notify_all();
    device->cancelWait();

    std::optional<Batch> handedOver;
    {
        std::lock_guard lock(mutex);
        handedOver.swap(mailbox);
        ++opening;
    }
    if (runHandedOver && handedOver) {
        runBatch(*handedOver);
    }
    if (watcher.joinable()) {
        watcher.join();
    }
    QCoreApplication::removePostedEvents(&receiver, batchEventType());
}

void TComPort::Impl::shutDownQuietly() noexcept {
    if (!connected) {
        return;
    }
    try {
        if (!lost) {
            device->purge();
        }
    } catch (...) {
    }
    stopWatcher(false);
    device->close();
    device.reset();
    connected = false;
    lost = false;
    condition = LineCondition{};
}

TComPort::TComPort() : TComPort(makeDevice) {}

TComPort::TComPort(DeviceFactory factory) : d_(std::make_unique<Impl>(*this, std::move(factory))) {}

TComPort::~TComPort() {
    d_->shutDownQuietly();
}

const PortSettings& TComPort::settings() const {
    return d_->settings;
}
void TComPort::setSettings(const PortSettings& settings) {
    d_->settings = settings;
}
const std::string& TComPort::Port() const {
    return d_->settings.Port;
}
void TComPort::setPort(const std::string& port) {
    d_->settings.Port = port;
}
bool TComPort::Connected() const {
    return d_->connected;
}
bool TComPort::Lost() const {
    return d_->connected && d_->lost;
}
const LineCondition& TComPort::condition() const {
    return d_->condition;
}

void TComPort::Open() {
    if (d_->connected) {
        return;
    }
    std::unique_ptr<SerialDevice> device = d_->factory(d_->settings.Port);
    if (!device) {
        throw EComPort(ComError::OpenFailed, ENODEV, "no device serves this port name");
    }
    {
        std::lock_guard lock(d_->ctsWatchMutex);
        d_->ctsWatch = CtsWatching{};
    }
    // Reports come from the watcher or its helper; the receiver dies with the port, and Qt
    // drops what is still posted to it then.
    auto post = [receiver = &d_->receiver](std::optional<LineNotice> notice) {
        auto* posted = new ReportEvent(std::move(notice));
        handOverPosted(posted);
        QCoreApplication::postEvent(receiver, posted);
    };
    device->setReportSinks([post](const LineNotice& notice) { post(notice); },
                           [post, impl = d_.get()](const CtsWatching& watching) {
                               {
                                   std::lock_guard lock(impl->ctsWatchMutex);
                                   impl->ctsWatch = watching;
                               }
                               // The opening itself takes it when it ends.
                               if (QThread::currentThread() != impl->receiver.thread()) {
                                   post(std::nullopt);
                               }
                           });
    device->open(d_->settings);
    d_->opened = d_->settings;
    d_->identity = device->identity();
    // Stale bytes from before the last close must not glue onto the next report.
    for (TComDataPacket* packet : d_->packets) {
        packet->ResetBuffer();
    }
    {
        std::lock_guard lock(d_->mutex);
        d_->mailbox.reset();
        d_->handling = false;
        d_->stopping = false;
        ++d_->opening;
    }
    try {
        d_->watcher = std::thread(&Impl::watch, d_.get(), device.get(), d_->opening);
    } catch (...) {
        device->close();
        throw;
    }
    d_->device = std::move(device);
    d_->connected = true;
    d_->lost = false;
    LineCondition opened;
    opened.state = LineState::Open;
    opened.mayReturn = d_->device->mayReturn();
    opened.whyNoReturn = opened.mayReturn ? std::string() : d_->device->whyNoReturn();
    {
        std::lock_guard lock(d_->ctsWatchMutex);
        opened.cts = d_->ctsWatch;
    }
    d_->condition = std::move(opened);
    d_->conditionChanged();

    if (OnCTSChange) {
        OnCTSChange(d_->device->ctsLevel());
    }
}

void TComPort::Close() {
    if (!d_->connected || d_->closing) {
        return;
    }
    d_->closing = true;
    posix::ScopeExit closingDone([this] { d_->closing = false; });

    if (OnCTSChange) {
        OnCTSChange(false);
    }
    // A batch handed over before the close still holds a report that arrived in time: it runs
    // before the purge, with its bytes. The watcher keeps running until the purge has worked,
    // so a port that stays open after a failed purge still delivers.
    d_->runHandedOver();
    // A lost line has nothing to abandon, and while it is waited for the watcher owns it.
    if (!d_->lost) {
        d_->device->purge();
    }
    d_->stopWatcher(true);
    d_->device->close();
    d_->device.reset();
    d_->connected = false;
    d_->lost = false;
    d_->condition = LineCondition{};
    d_->conditionChanged();
}

void TComPort::WriteStr(const std::string& text) {
    if (!d_->connected || !d_->device) {
        throw EComPort(ComError::WriteFailed, EBADF, "the port is not open");
    }
    // Nothing goes to a dead line.
    if (d_->lost) {
        throw EComPort(ComError::WriteFailed, EIO,
                       "the line is lost; it is opened again when it returns");
    }
    d_->device->write(text);
}

void TComPort::attachPacket(TComDataPacket* packet) {
    if (packet && std::find(d_->packets.begin(), d_->packets.end(), packet) == d_->packets.end()) {
        d_->packets.push_back(packet);
    }
}

void TComPort::detachPacket(TComDataPacket* packet) {
    d_->packets.erase(std::remove(d_->packets.begin(), d_->packets.end(), packet),
                      d_->packets.end());
}

}  // namespace beamlink
