// SPDX-License-Identifier: MIT
#pragma once
// The one host of the simulated unit that every transport uses: a server thread on 127.0.0.1
// serving one client at a time (a second waits in the listen queue), the lock that guards the
// unit together with the transport's own state, and the accessors tests and the CLI use. A
// transport (RFC 2217, USB/IP) says what a client's bytes mean and what goes back.
// Every public member is safe to call from any thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BeamUnit.h"
#include "SocketIo.h"
#include "UniqueFd.h"
#include "WakeUp.h"

namespace beamlink::sim {

class UnitHost : protected UnitLine {
public:
    UnitHost(const UnitHost&) = delete;
    UnitHost& operator=(const UnitHost&) = delete;

    int port() const { return port_; }

    // A change goes to the host at once, preceded by a report when the unit sends them.
    void setCts(bool on);
    bool cts() const;
    // Data to the client, behind anything already on its way.
    void sendText(const std::string& bytes);

    // The data bytes received since the last take, exactly.
    std::string takeReceived();
    // Waits until at least minBytes have arrived (or the time is up), then takes them all.
    std::string waitForReceived(std::size_t minBytes, int timeoutMs);
    // The well-formed records completed since the last take.
    std::vector<ReceivedRecord> takeRecords();
    // Lines received that were not records.
    std::size_t rejectedCount() const;

    long double antennaAz() const;
    long double antennaEl() const;
    int ack() const;
    bool controlStarted() const;

protected:
    using Clock = std::chrono::steady_clock;

    // Binds the port (0: any free one); throws std::system_error when it cannot. The thread
    // starts with start(), at the end of the transport's constructor, and stops with stop(),
    // at the start of its destructor, so the hooks below never run on a half-made object.
    UnitHost(const UnitOptions& unit, int port, const char* name);
    ~UnitHost();
    void start();
    void stop();

    // Server thread hooks. A client was accepted; its bytes arrived (take what is whole, leave
    // the rest); it left (after its socket closed). serviced() runs after every wake-up.
    virtual void clientArrived() = 0;
    virtual void consume(std::string& input) = 0;
    virtual void clientLeft() = 0;
    virtual void serviced() {}
    // When serviced() is next due without any wake-up; called with the lock held.
    virtual Clock::time_point dueAt() const { return Clock::time_point::max(); }

    // To the client from any thread; a client that does not read is let go.
    void send(const std::string& bytes);
    // Server thread only: lets the client go now.
    void dropClient();
    bool hasClient() const { return client_.valid(); }
    // Wakes the server thread, e.g. to run serviced() for something queued.
    void poke();
    // Waits, bounded, for a condition on state guarded by the lock.
    template <class Pred>
    bool waitUntil(int timeoutMs, Pred pred) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), pred);
    }
    void notify() { changed_.notify_all(); }

    mutable std::mutex mutex_;  // guards the unit and the transport's shared state
    BeamUnit unit_;

private:
    void run();
    void acceptClient();
    void readClient();

    mutable std::condition_variable changed_;
    int port_ = 0;
    posix::UniqueFd listener_;
    posix::WakeUp wake_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    posix::UniqueFd client_;  // server thread only
    std::string input_;
    std::mutex sendMutex_;  // after mutex_ when both are held
    int clientFd_ = -1;     // the client socket as send() may use it; guarded by sendMutex_
};

}  // namespace beamlink::sim
