// SPDX-License-Identifier: MIT
#include "StreamConnection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace beamlink {

StreamConnection::StreamConnection(int fd, QObject* parent)
    : QObject(parent),
      fd_(fd),
      readable_(fd, QSocketNotifier::Read),
      writable_(fd, QSocketNotifier::Write) {
    // Write readiness is watched only while queued bytes wait after EAGAIN; otherwise a writable
    // socket would fire the notifier without end.
    writable_.setEnabled(false);
    QObject::connect(&readable_, &QSocketNotifier::activated, this, [this] {
        if (onReadable) {
            onReadable();
        }
    });
    QObject::connect(&writable_, &QSocketNotifier::activated, this, [this] { flush(); });
}

// The notifiers are declared after fd_, so they are destroyed before it.
StreamConnection::~StreamConnection() {
    readable_.setEnabled(false);
    writable_.setEnabled(false);
}

StreamConnection::Input StreamConnection::read(std::string& out, std::size_t max) {
    if (ended_ || finishing_) {
        return Input::none;
    }
    const std::size_t had = out.size();
    // The buffer grows by max for recv and is trimmed to what arrived: had 5, max 512 and 20
    // received leave 25 bytes; an error or end of data leaves it as it was.
    out.resize(had + max);
    ssize_t n = 0;
    do {
        n = ::recv(fd_.get(), out.data() + had, max, 0);
    } while (n < 0 && errno == EINTR);
    out.resize(had + static_cast<std::size_t>(n > 0 ? n : 0));
    if (n > 0) {
        return Input::data;
    }
    if (n == 0) {
        return Input::peerClosed;
    }
    return errno == EAGAIN || errno == EWOULDBLOCK ? Input::none : Input::failed;
}

void StreamConnection::write(std::string_view bytes) {
    if (ended_) {
        return;
    }
    out_.append(bytes);
    flush();
}

void StreamConnection::flush() {
    // A partial send drops only the bytes taken and loops; a zero return or any error other than
    // EINTR or EAGAIN ends the connection.
    while (!out_.empty() && !ended_) {
        const ssize_t n = ::send(fd_.get(), out_.data(), out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            out_.erase(0, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            writable_.setEnabled(true);
            return;
        }
        // The peer is gone: nothing more can reach it.
        out_.clear();
        end();
        return;
    }
    // With the queue empty, a finish() in progress ends the connection now, so finish() with
    // nothing queued ends at once.
    writable_.setEnabled(false);
    if (finishing_) {
        end();
    }
}

void StreamConnection::finish() {
    finishing_ = true;
    readable_.setEnabled(false);
    flush();
}

void StreamConnection::abort() {
    out_.clear();
    end();
}

// Reading cannot be resumed once finish() or end() has run.
void StreamConnection::setReading(bool on) {
    readable_.setEnabled(on && !finishing_ && !ended_);
}

void StreamConnection::end() {
    // Repeated calls do nothing, so onFinished runs at most once; shutdown lets the peer see the
    // end while the descriptor stays open until fd_ is destroyed.
    if (ended_) {
        return;
    }
    ended_ = true;
    readable_.setEnabled(false);
    writable_.setEnabled(false);
    ::shutdown(fd_.get(), SHUT_RDWR);
    if (onFinished) {
        onFinished();
    }
}

}  // namespace beamlink
