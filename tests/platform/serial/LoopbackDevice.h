// SPDX-License-Identifier: MIT
#pragma once
// The serial device's test double: a line held in memory, with a far end the test drives. It
// keeps the device contract (ContractTest.cpp runs it beside the real backends): bytes both
// ways, CTS, a line that is lost and returns, purge and cancel.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "EComPort.h"
#include "SerialDevice.h"

namespace beamlink::test {

// Shared by the device and the test's far end.
struct LoopbackLine {
    std::mutex mutex;
    std::condition_variable changed;
    std::string toDevice;    // sent by the far end, not read yet
    std::string fromDevice;  // written by the device
    bool present = true;     // the port can be opened
    int generation = 0;      // moves on at each loss

    void send(const std::string& bytes) {
        std::lock_guard lock(mutex);
        toDevice += bytes;
        changed.notify_all();
    }
    std::string take() {
        std::lock_guard lock(mutex);
        return std::exchange(fromDevice, {});
    }
    void lose() {
        std::lock_guard lock(mutex);
        present = false;
        ++generation;
        changed.notify_all();
    }
    void bringBack() {
        std::lock_guard lock(mutex);
        present = true;
        changed.notify_all();
    }
};

class LoopbackDevice : public SerialDevice {
public:
    explicit LoopbackDevice(std::shared_ptr<LoopbackLine> line) : line_(std::move(line)) {}

    void open(const PortSettings& settings) override {
        {
            std::lock_guard lock(line_->mutex);
            cancelled_ = false;
        }
        reopen(settings);
    }
    void reopen(const PortSettings&) override {
        std::lock_guard lock(line_->mutex);
        if (!line_->present) {
            throw EComPort(ComError::OpenFailed, ENOENT, "the loopback line is away");
        }
        open_ = true;
        goneReported_ = false;
        generation_ = line_->generation;
        line_->toDevice.clear();  // what came before the opening belongs to nobody
    }
    LineEvents waitForEvents() override {
        std::unique_lock lock(line_->mutex);
        LineEvents events;
        line_->changed.wait(lock, [&] {
            if (cancelled_) {
                return true;
            }
            events.rxChar = !line_->toDevice.empty() && !goneReported_;
            events.gone = !goneReported_ && line_->generation != generation_;
            return events.any();
        });
        if (cancelled_) {
            return {};
        }
        goneReported_ = goneReported_ || events.gone;
        return events;
    }
    void cancelWait() override {
        std::lock_guard lock(line_->mutex);
        cancelled_ = true;
        line_->changed.notify_all();
    }
    std::string readQueued() override {
        std::lock_guard lock(line_->mutex);
        return std::exchange(line_->toDevice, {});
    }
    bool ctsLevel() override { return false; }
    void write(std::string_view bytes) override {
        std::lock_guard lock(line_->mutex);
        if (!open_) {
            throw EComPort(ComError::WriteFailed, EBADF, "the port is not open");
        }
        if (line_->generation != generation_) {
            throw EComPort(ComError::WriteFailed, EIO, "the loopback line is lost");
        }
        line_->fromDevice += bytes;
    }
    // Written bytes are with the far end at once: only input is abandoned.
    void purge() override {
        std::lock_guard lock(line_->mutex);
        line_->toDevice.clear();
    }
    void close() noexcept override {
        std::lock_guard lock(line_->mutex);
        open_ = false;
    }
    void dropLine() noexcept override { close(); }
    bool mayReturn() const override { return true; }
    bool awaitReturn() override {
        std::unique_lock lock(line_->mutex);
        line_->changed.wait(lock, [&] { return cancelled_ || line_->present; });
        return !cancelled_;
    }

private:
    std::shared_ptr<LoopbackLine> line_;
    bool open_ = false;
    bool cancelled_ = false;
    bool goneReported_ = false;
    int generation_ = 0;
};

}  // namespace beamlink::test
