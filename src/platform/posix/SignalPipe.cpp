// SPDX-License-Identifier: MIT
#include "SignalPipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

namespace beamlink::posix {

namespace {

// The handler can reach only a global; -1 while no SignalPipe exists.
std::atomic<int> gWriteFd{-1};

extern "C" void onSignal(int number) {
    const int saved = errno;
    const int fd = gWriteFd.load();
    if (fd >= 0) {
        const auto byte = static_cast<unsigned char>(number);
        // A full pipe drops the byte: the reader is behind already and will wake anyway.
        (void)!::write(fd, &byte, 1);
    }
    errno = saved;
}

[[noreturn]] void fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

SignalPipe::SignalPipe(const std::vector<int>& signals) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        fail("pipe2");
    }
    read_.reset(ends[0]);
    write_.reset(ends[1]);
    gWriteFd.store(write_.get());
    struct sigaction action {};
    action.sa_handler = onSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int number : signals) {
        struct sigaction before {};
        if (::sigaction(number, &action, &before) != 0) {
            const int error = errno;
            restore();  // the handlers set so far go back
            errno = error;
            fail("sigaction");
        }
        previous_.emplace_back(number, before);
    }
}

SignalPipe::~SignalPipe() {
    restore();
}

void SignalPipe::restore() noexcept {
    for (const auto& [number, before] : previous_) {
        ::sigaction(number, &before, nullptr);
    }
    previous_.clear();
    gWriteFd.store(-1);
}

std::vector<int> SignalPipe::take() {
    std::vector<int> numbers;
    unsigned char buffer[64];
    for (;;) {
        const ssize_t n = ::read(read_.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return numbers;
        }
        numbers.insert(numbers.end(), buffer, buffer + n);
    }
}

}  // namespace beamlink::posix
