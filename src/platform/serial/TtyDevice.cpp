// SPDX-License-Identifier: MIT
#include "TtyDevice.h"

// termios2 and BOTHER come from the kernel's own header; glibc's <termios.h> declares a
// different struct termios under the same name, so it must not be included here.
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "Deadline.h"
#include "EComPort.h"
#include "ScopeExit.h"
#include "UniqueFd.h"

namespace beamlink {

namespace {

using posix::Clock;
using std::chrono::milliseconds;

// An ioctl argument passed by value rather than through a pointer.
void* valueArg(int value) {
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(value));
}

struct RateCode {
    int rate;
    unsigned code;
};

// Rates with a Bnnn constant; any other rate goes through BOTHER.
constexpr std::array<RateCode, 30> kRateCodes = {{
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
}};

void setRate(termios2& tio, int rate) {
    auto it = std::find_if(kRateCodes.begin(), kRateCodes.end(),
                           [rate](const RateCode& rc) { return rc.rate == rate; });
    // Input speed bits stay zero: input runs at the output rate.
    tio.c_cflag &= ~(CBAUD | CIBAUD);
    tio.c_cflag |= it != kRateCodes.end() ? it->code : BOTHER;
    tio.c_ispeed = static_cast<unsigned>(rate);
    tio.c_ospeed = static_cast<unsigned>(rate);
}

unsigned dataBitsFlag(TDataBits bits) {
    switch (bits) {
        case TDataBits::dbFive:
            return CS5;
        case TDataBits::dbSix:
            return CS6;
        case TDataBits::dbSeven:
            return CS7;
        case TDataBits::dbEight:
            return CS8;
    }
    return CS8;
}

unsigned parityFlags(TParityBits bits) {
    switch (bits) {
        case TParityBits::prNone:
            return 0;
        case TParityBits::prOdd:
            return PARENB | PARODD;
        case TParityBits::prEven:
            return PARENB;
        // With CMSPAR the parity bit is fixed: PARODD selects mark (1), its absence space (0).
        case TParityBits::prMark:
            return PARENB | CMSPAR | PARODD;
        case TParityBits::prSpace:
            return PARENB | CMSPAR;
    }
    return 0;
}

void applyLineSettings(const TtyIoctl& ioctl, int fd, const PortSettings& s) {
    termios2 tio{};
    if (ioctl(fd, TCGETS2, &tio) < 0) {
        throw EComPort(ComError::SetStateFailed, errno, "TCGETS2: reading the line settings");
    }
    buildLineSettings(tio, s);
    if (ioctl(fd, TCSETS2, &tio) < 0) {
        throw EComPort(ComError::SetStateFailed, errno,
                       "TCSETS2: setting rate " + std::to_string(s.lineRate()) +
                           ", character format and flow control");
    }
}

// DTR and RTS as the flow settings ask; a handshake line is left to the driver.
void applyModemLines(const TtyIoctl& ioctl, int fd, const TComFlowControl& flow) {
    int raise = 0;
    int lower = 0;
    switch (flow.ControlDTR) {
        case TDTRFlowControl::dtrDisable:
            lower |= TIOCM_DTR;
            break;
        case TDTRFlowControl::dtrEnable:
            raise |= TIOCM_DTR;
            break;
        case TDTRFlowControl::dtrHandshake:
            break;
    }
    switch (flow.ControlRTS) {
        case TRTSFlowControl::rtsDisable:
            lower |= TIOCM_RTS;
            break;
        case TRTSFlowControl::rtsEnable:
            raise |= TIOCM_RTS;
            break;
        case TRTSFlowControl::rtsHandshake:
        case TRTSFlowControl::rtsToggle:
            break;
    }
    // A pseudo-terminal has no modem lines and answers ENOTTY.
    if (lower != 0 && ioctl(fd, TIOCMBIC, &lower) < 0 && errno != ENOTTY) {
        throw EComPort(ComError::SetStateFailed, errno, "TIOCMBIC: lowering DTR and RTS");
    }
    if (raise != 0 && ioctl(fd, TIOCMBIS, &raise) < 0 && errno != ENOTTY) {
        throw EComPort(ComError::SetStateFailed, errno, "TIOCMBIS: raising DTR or RTS");
    }
}

}  // namespace

void buildLineSettings(termios2& tio, const PortSettings& s) {
    const int rate = s.lineRate();
    if (rate <= 0) {
        throw EComPort(ComError::SetStateFailed, EINVAL,
                       "line rate " + std::to_string(rate) + " is not a rate");
    }
    tio.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC | IXON |
                     IXOFF | IXANY | IMAXBEL | INPCK | IGNPAR);
    tio.c_oflag &= ~OPOST;
    tio.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    tio.c_cflag |= CREAD | CLOCAL;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;

    setRate(tio, rate);
    tio.c_cflag |= dataBitsFlag(s.DataBits);
    // Linux knows one or two stop bits; the UART sends 1.5 when asked for two at 5 data bits.
    if (s.StopBits != TStopBits::sbOneStopBit) {
        tio.c_cflag |= CSTOPB;
    }
    tio.c_cflag |= parityFlags(s.Parity.Bits);
    if (s.Parity.Bits != TParityBits::prNone && s.Parity.Check) {
        tio.c_iflag |= INPCK;
    }

    const TComFlowControl& flow = s.FlowControl;
    if (flow.OutCTSFlow || flow.ControlRTS == TRTSFlowControl::rtsHandshake) {
        tio.c_cflag |= CRTSCTS;
    }
    if (flow.XonXoffOut) {
        tio.c_iflag |= IXON;
    }
    if (flow.XonXoffIn) {
        tio.c_iflag |= IXOFF;
    }
    tio.c_cc[VSTART] = static_cast<cc_t>(flow.XonChar);
    tio.c_cc[VSTOP] = static_cast<cc_t>(flow.XoffChar);
}

TtyDevice::TtyDevice(std::string path, TtyIoctl ioctl, TtyDriverLookup driver)
    : path_(std::move(path)),
      ioctl_(std::move(ioctl)),
      driver_(std::move(driver)),
      modemWatch_(
          ioctl_, [this] { wake(); }, [this](const LineNotice& said) { notice(said); },
          [this](const CtsWatching& watching) { ctsWatched(watching); }) {}

TtyDevice::~TtyDevice() {
    close();
}

void TtyDevice::open(const PortSettings& settings) {
    close();
    try {
        wake_.emplace();
    } catch (const std::system_error& error) {
        throw EComPort(ComError::OpenFailed, error.code().value(), "eventfd: the wake-up");
    }
    cancelled_ = false;
    try {
        openLine(settings);
    } catch (...) {
        close();
        throw;
    }
}

void TtyDevice::reopen(const PortSettings& settings) {
    dropLine();
    openLine(settings);
}

void TtyDevice::openLine(const PortSettings& settings) {
    posix::UniqueFd fd(::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        throw EComPort(ComError::OpenFailed, errno, "open " + path_);
    }
    // flock keeps out other programs that lock (and root, whom TIOCEXCL lets through).
    if (flock(fd.get(), LOCK_EX | LOCK_NB) < 0) {
        throw EComPort(ComError::OpenFailed, errno, "flock: another program holds " + path_);
    }
    if (ioctl_(fd.get(), TIOCEXCL, nullptr) < 0) {
        throw EComPort(ComError::OpenFailed, errno, "TIOCEXCL: exclusive use");
    }
    // Exclusive mode belongs to the tty, not to this descriptor: a failed opening must clear
    // it, or the device refuses everyone else after we are gone.
    posix::ScopeExit exclusive([&] { ioctl_(fd.get(), TIOCNXCL, nullptr); });
    applyLineSettings(ioctl_, fd.get(), settings);
    applyModemLines(ioctl_, fd.get(), settings.FlowControl);
    // Input queued before this opening belongs to nobody. Output is left alone: on a
    // pseudo-terminal flushing it drops what an earlier opening wrote and the far end has not
    // read yet.
    if (ioctl_(fd.get(), TCFLSH, valueArg(TCIFLUSH)) < 0) {
        throw EComPort(ComError::SetStateFailed, errno, "TCFLSH: dropping stale input");
    }

    exclusive.dismiss();
    fd_ = fd.release();
    gone_ = false;
    abandonOutput_ = false;
    identity_ = byIdNameOf(path_, byIdDir_);
    returnWatch_.reset();
    modemWatch_.start(fd_, path_, driver_ ? driver_(path_) : std::string());
}

void TtyDevice::dropLine() noexcept {
    modemWatch_.stop();
    if (fd_ >= 0) {
        ioctl_(fd_, TIOCNXCL, nullptr);
        ::close(fd_);  // also drops the flock
        fd_ = -1;
    }
}

void TtyDevice::close() noexcept {
    dropLine();
    returnWatch_.reset();
    wake_.reset();
}

std::string TtyDevice::whyNoReturn() const {
    if (mayReturn()) {
        return {};
    }
    return "a pseudo-terminal's name passes to the next terminal opened, so it is not opened "
           "again by itself";
}

bool TtyDevice::awaitReturn() {
    if (!wake_ || !mayReturn()) {
        return false;
    }
    return returnWatch_.wait(*wake_, cancelled_);
}

void TtyDevice::wake() noexcept {
    if (wake_) {
        wake_->signal();
    }
}

void TtyDevice::cancelWait() {
    cancelled_ = true;
    wake();
}

LineEvents TtyDevice::waitForEvents() {
    if (fd_ < 0) {
        return {};
    }
    for (;;) {
        if (cancelled_) {
            return {};
        }
        // Once the device is gone only the wake-up descriptor is watched, so nothing spins.
        std::array<pollfd, 2> fds = {{{wake_->fd(), POLLIN, 0}, {fd_, POLLIN, 0}}};
        const nfds_t count = gone_ ? 1 : 2;
        // Bounded only while CTS needs another look.
        const int timeout = gone_ ? -1 : modemWatch_.timeoutMs();
        if (poll(fds.data(), count, timeout) < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (gone_) {
                return {};
            }
            gone_ = true;
            LineEvents vanished;
            vanished.gone = true;
            return vanished;
        }
        if (fds[0].revents & POLLIN) {
            wake_->drain();
        }
        if (cancelled_) {
            return {};
        }

        LineEvents events;
        if (!gone_ && modemWatch_.ctsChanged()) {
            events.cts = true;
        }
        if (!gone_ && fds[1].revents != 0) {
            int queued = 0;
            if ((fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 ||
                ioctl_(fd_, FIONREAD, &queued) < 0 || queued <= 0) {
                // Hang-up, or readable with nothing to read: the device has vanished.
                events.gone = true;
                gone_ = true;
            } else {
                events.rxChar = true;
            }
        }
        if (events.any()) {
            return events;
        }
    }
}

std::string TtyDevice::readQueued() {
    if (fd_ < 0) {
        throw EComPort(ComError::ClearCommFailed, EBADF, "the port is not open");
    }
    int queued = 0;
    if (ioctl_(fd_, FIONREAD, &queued) < 0) {
        if (errno == EIO) {
            return {};  // hung up; the watcher reports it
        }
        throw EComPort(ComError::ClearCommFailed, errno, "FIONREAD: counting input");
    }
    std::string bytes(static_cast<std::size_t>(std::max(queued, 0)), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::read(fd_, bytes.data() + got, bytes.size() - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n == 0 || errno == EAGAIN || errno == EIO) {
            break;
        } else {
            throw EComPort(ComError::ClearCommFailed, errno, "read: taking input");
        }
    }
    bytes.resize(got);
    return bytes;
}

bool TtyDevice::ctsLevel() {
    if (fd_ < 0) {
        throw EComPort(ComError::ModemStatusFailed, EBADF, "the port is not open");
    }
    if (!modemWatch_.ctsReadable()) {
        return false;  // the driver claims CTS is always on
    }
    int lines = 0;
    if (ioctl_(fd_, TIOCMGET, &lines) < 0) {
        // No modem lines; or the device is gone, which the watcher reports as a loss.
        if (errno == ENOTTY || deviceVanished(errno)) {
            return false;
        }
        throw EComPort(ComError::ModemStatusFailed, errno, "TIOCMGET: reading CTS");
    }
    const bool on = (lines & TIOCM_CTS) != 0;
    modemWatch_.levelReported(on);
    return on;
}

void TtyDevice::write(std::string_view bytes) {
    if (fd_ < 0) {
        throw EComPort(ComError::WriteFailed, EBADF, "the port is not open");
    }
    // Until this write completes, what it leaves in the output queue may be abandoned.
    abandonOutput_ = true;
    const milliseconds timeLimit(100 * bytes.size() + 1000);
    const auto deadline = Clock::now() + timeLimit;
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN) {
            throw EComPort(ComError::WriteFailed, errno, "write");
        }
        // The output buffer is full (flow control, or a slow line): wait for room.
        pollfd room{fd_, POLLOUT, 0};
        int ready = poll(&room, 1, posix::millisecondsUntil(deadline));
        if (ready < 0 && errno != EINTR) {
            throw EComPort(ComError::WriteFailed, errno, "poll: waiting for room to write");
        }
        if (ready == 0) {
            throw EComPort(ComError::WriteFailed, ETIMEDOUT,
                           "no room to write within " + std::to_string(timeLimit.count()) +
                               " ms (flow control holds the line?)");
        }
        if (ready > 0 && (room.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            throw EComPort(ComError::WriteFailed, EIO, "the device hung up while writing");
        }
    }
    // The write completes when the bytes have left the driver's output queue.
    for (;;) {
        int pending = 0;
        if (ioctl_(fd_, TIOCOUTQ, &pending) < 0) {
            throw EComPort(ComError::WriteFailed, errno, "TIOCOUTQ: counting unsent output");
        }
        if (pending <= 0) {
            abandonOutput_ = false;
            return;
        }
        if (Clock::now() >= deadline) {
            throw EComPort(ComError::WriteFailed, ETIMEDOUT,
                           std::to_string(pending) + " bytes still unsent after " +
                               std::to_string(timeLimit.count()) + " ms");
        }
        std::this_thread::sleep_for(milliseconds(1));
    }
}

void TtyDevice::purge() {
    if (fd_ < 0) {
        return;
    }
    // Bytes of a completed write are never taken back (a pseudo-terminal reports its output
    // queue empty while the far end has yet to read them); only what a failed write left.
    const int queues = abandonOutput_ ? TCIOFLUSH : TCIFLUSH;
    // A hung-up device has nothing left to abandon; failing here would make it unclosable.
    if (ioctl_(fd_, TCFLSH, valueArg(queues)) < 0 && errno != EIO) {
        throw EComPort(ComError::PurgeFailed, errno, "TCFLSH: abandoning pending bytes");
    }
}

}  // namespace beamlink
