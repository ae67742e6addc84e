// SPDX-License-Identifier: MIT
#pragma once
// The least a program can do on the same path: a thread with the tty open raw at 9600 8N1 that
// writes one record at each rise of CTS it sees, waiting with TIOCMIWAIT where the driver allows
// it and reading the level every millisecond where it does not (cp210x). Its rise-to-record
// times are the baseline of USB/IP, the emulation and the wire, against which the program's own
// share is measured.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace beamlink::hw {

class TrivialResponder {
public:
    TrivialResponder(const std::string& tty, std::string record, bool poll)
        : record_(std::move(record)), poll_(poll) {
        fd_ = ::open(tty.c_str(), O_RDWR | O_NOCTTY);
        if (fd_ < 0) {
            return;
        }
        termios tio{};
        ::tcgetattr(fd_, &tio);
        ::cfmakeraw(&tio);
        ::cfsetspeed(&tio, B9600);
        tio.c_cflag |= CLOCAL | CREAD;
        ::tcsetattr(fd_, TCSANOW, &tio);
        thread_ = std::thread([this] { run(); });
    }
    ~TrivialResponder() {
        if (thread_.joinable()) {
            thread_.join();
        }
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    bool ok() const { return fd_ >= 0; }
    // Stops after the next change of CTS (a waiting thread wakes only for one).
    void stopAtNextChange() { stop_ = true; }

private:
    bool cts() const {
        int bits = 0;
        return ::ioctl(fd_, TIOCMGET, &bits) == 0 && (bits & TIOCM_CTS) != 0;
    }

    void run() {
        bool was = cts();
        while (!stop_) {
            if (poll_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            } else if (::ioctl(fd_, TIOCMIWAIT, TIOCM_CTS) != 0) {
                return;
            }
            const bool now = cts();
            if (now && !was) {
                (void)!::write(fd_, record_.data(), record_.size());
            }
            was = now;
        }
    }

    std::string record_;
    bool poll_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace beamlink::hw
