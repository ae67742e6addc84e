// SPDX-License-Identifier: MIT
// The emulated FT232R on the host: its decoding of what a driver sends, and the USB/IP
// conversation as raw bytes from a client written here, apart from the adapter's own encoder.
#include "UsbAdapter.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <string>

#include "SocketIo.h"

namespace beamlink::sim {
namespace {

using namespace std::chrono_literals;

TEST(Ft232rLine, DecodesTheBaudDivisorAsTheChipDoes) {
    struct Case {
        std::uint16_t value, index;
        double rate;
    };
    const std::array kCases = {
        Case{0x4138, 0, 9600.0},               // 312 + 4/8
        Case{0x809C, 0, 19200.0},              // 156 + 2/8
        Case{0x001A, 0, 3e6 / 26},             // 115200 rounded to a whole divisor
        Case{0x000A, 1, 3e6 / 10.375},         // 3/8: the third sub-integer bit is in the index
        Case{0xC000 | 100, 0, 3e6 / 100.125},  // 1/8
        Case{0x0000, 0, 3e6},                  // the two special divisors
        Case{0x0001, 0, 2e6},
    };
    for (const Case& c : kCases) {
        FtdiLine line;
        line.baudValue = c.value;
        line.baudIndex = c.index;
        EXPECT_DOUBLE_EQ(line.baudRate(), c.rate) << std::hex << c.value;
    }
}

TEST(Ft232rChip, VendorRequestsSetTheLineAndReadTheModemStatus) {
    Ft232rChip chip;
    auto vendorOut = [&](std::uint8_t request, std::uint16_t value, std::uint16_t index) {
        return chip.control(ControlRequest{ftdi::kVendorOut, request, value, index, 0}, false);
    };
    vendorOut(ftdi::kModemCtrl, 0x0303, 0);
    EXPECT_TRUE(chip.ftdiLine().dtr && chip.ftdiLine().rts);
    vendorOut(ftdi::kModemCtrl, 0x0200, 0);  // RTS low, DTR untouched
    EXPECT_TRUE(chip.ftdiLine().dtr);
    EXPECT_FALSE(chip.ftdiLine().rts);
    vendorOut(ftdi::kSetData, 0x1207, 0);  // 7 data bits, even parity, two stop bits
    EXPECT_EQ(chip.ftdiLine().dataBits, 7);
    EXPECT_EQ(chip.ftdiLine().parity, 2);
    EXPECT_EQ(chip.ftdiLine().stopBits, 2);
    vendorOut(ftdi::kSetFlowCtrl, 0x1311, 0x0400);
    EXPECT_EQ(chip.ftdiLine().flow, ftdi::kFlowXonXoff);
    EXPECT_EQ(chip.ftdiLine().xon, 0x11);
    EXPECT_EQ(chip.ftdiLine().xoff, 0x13);

    const ControlRequest status{ftdi::kVendorIn, ftdi::kGetModemStatus, 0, 0, 2};
    EXPECT_EQ(chip.control(status, true).data, "\x11\x60");
    EXPECT_EQ(chip.control(status, false).data, "\x01\x60");
    // An answer never runs past the length asked for.
    const ControlRequest device{0x80, 6, 0x0100, 0, 8};
    EXPECT_EQ(chip.control(device, false).data.size(), 8u);
    EXPECT_TRUE(chip.control(ControlRequest{ftdi::kVendorIn, 0x55, 0, 0, 1}, false).stall);
}

// A USB/IP client of the simplest kind, big-endian by hand.
class RawClient {
public:
    explicit RawClient(int port) { EXPECT_EQ(net::connectTcp("127.0.0.1", port, 2000ms, fd_), 0); }
    ~RawClient() { ::close(fd_); }

    void send(const std::string& bytes) {
        EXPECT_EQ(net::sendAll(fd_, bytes, net::Clock::now() + 2s), 0);
    }
    // Exactly n bytes, or fewer when they do not come in time.
    std::string receive(std::size_t n, std::chrono::milliseconds timeout = 2000ms) {
        std::string out;
        const auto deadline = net::Clock::now() + timeout;
        while (out.size() < n && net::waitReadable(fd_, deadline) == 0) {
            std::array<char, 512> buffer{};
            ssize_t got = ::recv(fd_, buffer.data(), std::min(buffer.size(), n - out.size()), 0);
            if (got <= 0 && errno != EAGAIN) {
                break;
            }
            out.append(buffer.data(), static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
        }
        return out;
    }

    static std::string be32(std::uint32_t v) {
        return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                static_cast<char>(v)};
    }
    static std::uint32_t be32At(const std::string& b, std::size_t at) {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            v = v << 8 | static_cast<std::uint8_t>(b.at(at + i));
        }
        return v;
    }

    // CMD_SUBMIT for a bulk endpoint; OUT data follows the header.
    void submit(std::uint32_t seqnum, std::uint32_t ep, bool in, const std::string& out,
                std::uint32_t length) {
        send(be32(1) + be32(seqnum) + be32(0x10002) + be32(in ? 1 : 0) + be32(ep) + be32(0) +
             be32(length) + be32(0) + be32(0) + be32(0) + std::string(8, '\0') + out);
    }
    // One RET_SUBMIT: its seqnum, status and the IN data.
    struct Ret {
        std::uint32_t command = 0, seqnum = 0;
        std::int32_t status = 0;
        std::string data;
    };
    Ret ret(std::chrono::milliseconds timeout = 2000ms) {
        std::string h = receive(48, timeout);
        if (h.size() < 48) {
            return {};
        }
        Ret r{be32At(h, 0), be32At(h, 4), static_cast<std::int32_t>(be32At(h, 20)), {}};
        const std::uint32_t actual = be32At(h, 24);
        if (r.command == 3 && actual > 0 && r.status == 0) {
            r.data = receive(actual);
        }
        return r;
    }

private:
    int fd_ = -1;
};

TEST(UsbAdapterFt232r, ImportsThenCarriesStatusBytesDataBothWaysAndUnlinks) {
    UsbAdapter adapter;
    RawClient host(adapter.port());
    host.send(std::string("\x01\x11\x80\x03\0\0\0\0", 8) + "1-1" + std::string(29, '\0'));
    const std::string reply = host.receive(8 + 312);
    ASSERT_EQ(reply.size(), 8u + 312u);
    EXPECT_EQ(reply.substr(0, 8), std::string("\x01\x11\x00\x03\0\0\0\0", 8));
    EXPECT_EQ(reply.substr(8 + 256, 3), "1-1");
    EXPECT_EQ(reply.substr(8 + 256 + 32 + 12, 6), std::string("\x04\x03\x60\x01\x06\x00", 6));

    // Idle: the bare status bytes once a latency period has passed.
    host.submit(1, 1, true, {}, 64);
    RawClient::Ret idle = host.ret();
    EXPECT_EQ(idle.seqnum, 1u);
    EXPECT_EQ(idle.data, "\x01\x60");

    // A CTS change goes out at once, in a packet of its own, ahead of later data.
    adapter.setCts(true);
    adapter.sendText("A 1.0 2.0 0\r");
    host.submit(2, 1, true, {}, 64);
    EXPECT_EQ(host.ret().data, "\x11\x60");
    host.submit(3, 1, true, {}, 64);
    EXPECT_EQ(host.ret().data,
              "\x11\x60"
              "A 1.0 2.0 0\r");
    EXPECT_TRUE(adapter.waitForCtsDelivered(1000));

    host.submit(4, 2, false, "67 4320 101 12 \r", 16);
    RawClient::Ret out = host.ret();
    EXPECT_EQ(out.seqnum, 4u);
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(adapter.waitForReceived(16, 2000), "67 4320 101 12 \r");

    // A waiting bulk-in request taken back is answered as unlinked.
    host.submit(5, 1, true, {}, 64);
    host.send(RawClient::be32(2) + RawClient::be32(6) + RawClient::be32(0x10002) +
              RawClient::be32(0) + RawClient::be32(1) + RawClient::be32(5) + std::string(24, '\0'));
    // The latency period may have answered request 5 first; then the unlink finds nothing.
    RawClient::Ret first = host.ret();
    if (first.command == 3) {
        EXPECT_EQ(first.seqnum, 5u);
        RawClient::Ret unlinked = host.ret();
        EXPECT_EQ(unlinked.command, 4u);
        EXPECT_EQ(unlinked.status, 0);
    } else {
        EXPECT_EQ(first.command, 4u);
        EXPECT_EQ(first.seqnum, 6u);
        EXPECT_EQ(first.status, -ECONNRESET);
    }
}

// An interrupt-in request is held until the status changes, and taken back it is answered as
// unlinked (the host's close waits for that); data goes out plain, without status bytes.
TEST(UsbAdapterPl2303, HoldsTheInterruptRequestUntilCtsChangesAndAnswersTheUnlink) {
    UsbAdapter adapter(AdapterOptions{0, "1-1", {}, ChipKind::Pl2303});
    RawClient host(adapter.port());
    host.send(std::string("\x01\x11\x80\x03\0\0\0\0", 8) + "1-1" + std::string(29, '\0'));
    const std::string reply = host.receive(8 + 312);
    ASSERT_EQ(reply.size(), 8u + 312u);
    EXPECT_EQ(reply.substr(8 + 256 + 32 + 12, 6), std::string("\x06\x7B\x23\x03\x03\x00", 6));

    host.submit(1, 1, true, {}, 10);
    EXPECT_EQ(host.ret(300ms).command, 0u);  // nothing to tell: held
    adapter.setCts(true);
    RawClient::Ret status = host.ret();
    EXPECT_EQ(status.seqnum, 1u);
    ASSERT_EQ(status.data.size(), 10u);
    EXPECT_EQ(static_cast<std::uint8_t>(status.data[8]), 0x80);
    EXPECT_TRUE(adapter.waitForCtsDelivered(1000));

    adapter.sendText("A 1.0 2.0 0\r");
    host.submit(2, 3, true, {}, 64);
    EXPECT_EQ(host.ret().data, "A 1.0 2.0 0\r");

    host.submit(3, 1, true, {}, 10);
    host.send(RawClient::be32(2) + RawClient::be32(4) + RawClient::be32(0x10002) +
              RawClient::be32(0) + RawClient::be32(1) + RawClient::be32(3) + std::string(24, '\0'));
    RawClient::Ret unlinked = host.ret();
    EXPECT_EQ(unlinked.command, 4u);
    EXPECT_EQ(unlinked.seqnum, 4u);
    EXPECT_EQ(unlinked.status, -ECONNRESET);
}

}  // namespace
}  // namespace beamlink::sim
