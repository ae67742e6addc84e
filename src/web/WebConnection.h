// SPDX-License-Identifier: MIT
#pragma once
// One HTTP client's TCP connection on its own descriptor, as the rotator port's connections
// are: Qt's socket closes both directions at the peer's end of data, and a client that sends its
// request and half-closes must still get its answer. Reads and writes never block; what the
// kernel does not take at once waits for the socket to take it.

#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <string>
#include <string_view>

#include "UniqueFd.h"

namespace beamlink::web {

class WebConnection : public QObject {
public:
    enum class Input { data, peerClosed, failed, none };

    explicit WebConnection(int fd, QObject* parent = nullptr);
    ~WebConnection() override;

    // Called on the main thread when bytes can be read.
    std::function<void()> onReadable;
    // Called once the connection is over (all bytes out after finish(), or an error).
    std::function<void()> onFinished;

    // Up to `max` bytes appended to `out`; what happened.
    Input read(std::string& out, std::size_t max);
    // Queues the bytes and sends what the socket takes now.
    void write(std::string_view bytes);
    // Bytes queued that the socket has not taken yet.
    std::size_t unsent() const { return out_.size(); }
    // Stops reading; the connection ends once the queued bytes are out.
    void finish();
    // Ends at once, dropping what is queued.
    void abort();
    void setReading(bool on);
    bool ended() const { return ended_; }

private:
    void flush();
    void end();

    posix::UniqueFd fd_;
    QSocketNotifier readable_;
    QSocketNotifier writable_;
    std::string out_;
    bool finishing_ = false;
    bool ended_ = false;
};

}  // namespace beamlink::web
