// SPDX-License-Identifier: MIT
#pragma once
// One client's TCP connection on its own descriptor (a rotator client, a web client), so a
// client that half-closes after its last request still gets every answer: Qt's socket closes
// both directions at the peer's end of data. Reads and writes never block; answers that the
// kernel does not take at once wait for the socket to take them.

#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <string>
#include <string_view>

#include "UniqueFd.h"

namespace beamlink {

class StreamConnection : public QObject {
public:
    enum class Input { data, peerClosed, failed, none };

    explicit StreamConnection(int fd, QObject* parent = nullptr);
    ~StreamConnection() override;

    // Called on the main thread when bytes can be read.
    std::function<void()> onReadable;
    // Called once the connection is over (all answers out after a close, or an error).
    std::function<void()> onFinished;

    // Up to `max` bytes into `out`; what happened.
    Input read(std::string& out, std::size_t max);
    // Queues the bytes and sends what the socket takes now.
    void write(std::string_view bytes);
    // Bytes queued that the socket has not taken yet.
    std::size_t unsent() const { return out_.size(); }
    // Stops reading; the connection ends once the queued answers are out.
    void finish();
    // Ends at once, dropping what is queued.
    void abort();
    // Pauses or resumes the readable notifications (a client read in several turns).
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

}  // namespace beamlink
