// SPDX-License-Identifier: MIT
// The emulated adapters on the host: the FT232R's decoding of what a driver sends, and the
// USB/IP conversation as raw bytes from a client written here, apart from the adapter's own
// encoder: levels rather than lists of changes, purges, and time on the wire.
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
#include <thread>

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

AdapterOptions optionsFor(ChipKind chip, bool wireTime = false, ChipQuirks quirks = {}) {
    AdapterOptions o;
    o.chip = chip;
    o.wireTime = wireTime;
    o.quirks = quirks;
    return o;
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
                std::uint32_t length, const std::string& setup = std::string(8, '\0')) {
        send(be32(1) + be32(seqnum) + be32(0x10002) + be32(in ? 1 : 0) + be32(ep) + be32(0) +
             be32(length) + be32(0) + be32(0) + be32(0) + setup + out);
    }
    // A control request on endpoint 0, answered; its IN data.
    std::string control(std::uint32_t seqnum, std::uint8_t type, std::uint8_t request,
                        std::uint16_t value, std::uint16_t index, std::uint16_t length = 0) {
        const bool in = (type & 0x80) != 0;
        const std::string setup = {
            static_cast<char>(type),          static_cast<char>(request),
            static_cast<char>(value & 0xFF),  static_cast<char>(value >> 8),
            static_cast<char>(index & 0xFF),  static_cast<char>(index >> 8),
            static_cast<char>(length & 0xFF), static_cast<char>(length >> 8)};
        submit(seqnum, 0, in, {}, length, setup);
        return ret(2000ms, in).data;
    }
    // Imports bus id 1-1; false when the reply does not come whole.
    bool import() {
        send(std::string("\x01\x11\x80\x03\0\0\0\0", 8) + "1-1" + std::string(29, '\0'));
        return receive(8 + 312).size() == 8 + 312;
    }
    void unlink(std::uint32_t seqnum, std::uint32_t victim) {
        send(be32(2) + be32(seqnum) + be32(0x10002) + be32(0) + be32(1) + be32(victim) +
             std::string(24, '\0'));
    }
    // One RET_SUBMIT: its seqnum, status and the IN data.
    struct Ret {
        std::uint32_t command = 0, seqnum = 0;
        std::int32_t status = 0;
        std::string data;
    };
    // An OUT transfer's answer carries only its length.
    Ret ret(std::chrono::milliseconds timeout = 2000ms, bool in = true) {
        std::string h = receive(48, timeout);
        if (h.size() < 48) {
            return {};
        }
        Ret r{be32At(h, 0), be32At(h, 4), static_cast<std::int32_t>(be32At(h, 20)), {}};
        const std::uint32_t actual = be32At(h, 24);
        if (r.command == 3 && actual > 0 && r.status == 0 && in) {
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

    // The next packet carries the level of the moment, then the data.
    adapter.setCts(true);
    adapter.sendText("A 1.0 2.0 0\r");
    host.submit(2, 1, true, {}, 64);
    EXPECT_EQ(host.ret().data,
              "\x11\x60"
              "A 1.0 2.0 0\r");
    EXPECT_TRUE(adapter.waitForCtsDelivered(1000));
    host.submit(3, 1, true, {}, 64);
    EXPECT_EQ(host.ret().data, "\x11\x60");

    host.submit(4, 2, false, "67 4320 101 12 \r", 16);
    RawClient::Ret out = host.ret(2000ms, false);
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
    UsbAdapter adapter(optionsFor(ChipKind::Pl2303));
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

// An FT232R reports the level of the moment in each packet: a pulse between two packets is
// not seen, and changes made while nobody read (the port closed) are not replayed.
TEST(UsbAdapterFt232r, ReportsTheLevelNotTheChanges) {
    UsbAdapter adapter;
    RawClient host(adapter.port());
    ASSERT_TRUE(host.import());
    host.submit(1, 1, true, {}, 64);
    EXPECT_EQ(host.ret().data, "\x01\x60");

    adapter.pulseCts(200us);
    host.submit(2, 1, true, {}, 64);
    EXPECT_EQ(host.ret().data, "\x01\x60");

    // No request waiting, as while the port is closed: three rises and falls, then low.
    for (int i = 0; i < 3; ++i) {
        adapter.setCts(true);
        std::this_thread::sleep_for(5ms);
        adapter.setCts(false);
        std::this_thread::sleep_for(5ms);
    }
    for (std::uint32_t seq = 3; seq < 6; ++seq) {
        host.submit(seq, 1, true, {}, 64);
        EXPECT_EQ(host.ret().data, "\x01\x60");
    }
    adapter.setCts(true);
    host.submit(6, 1, true, {}, 64);
    EXPECT_EQ(host.ret().data, "\x11\x60");
}

// PL2303 and CH340 answer their interrupt endpoint only with a level that differs from the one
// they last told; with the quiet-open quirk a PL2303 forgets a change made while its status
// request was taken back (the port closed) and tells nothing when it is asked again.
TEST(UsbAdapterInterrupt, TellsALevelThatDiffersAndNothingOfAPulseOrOfWhatCameBack) {
    for (ChipKind chip : {ChipKind::Pl2303, ChipKind::Ch340}) {
        for (bool quiet : {false, true}) {
            SCOPED_TRACE(std::string(chipName(chip)) + (quiet ? " quiet at open" : ""));
            ChipQuirks quirks;
            quirks.quietOpen = quiet;
            UsbAdapter adapter(optionsFor(chip, false, quirks));
            RawClient host(adapter.port());
            ASSERT_TRUE(host.import());
            const std::uint32_t ep = 1;  // both chips' interrupt-in endpoint
            host.submit(1, ep, true, {}, 10);
            adapter.pulseCts(200us);
            EXPECT_EQ(host.ret(300ms).command, 0u);
            adapter.setCts(true);
            EXPECT_EQ(host.ret().seqnum, 1u);

            // Closed: the request taken back; the line falls, rises, falls.
            host.submit(2, ep, true, {}, 10);
            host.unlink(3, 2);
            EXPECT_EQ(host.ret().status, -ECONNRESET);
            adapter.setCts(false);
            adapter.setCts(true);
            adapter.setCts(false);
            host.submit(4, ep, true, {}, 10);
            if (quiet) {
                EXPECT_EQ(host.ret(300ms).command, 0u);  // the fall is never told
            } else {
                RawClient::Ret fall = host.ret();
                EXPECT_EQ(fall.seqnum, 4u);
                host.submit(5, ep, true, {}, 10);
                EXPECT_EQ(host.ret(300ms).command, 0u);  // once, not three changes
            }
        }
    }
}

// A CH340 of the silent kind never completes its interrupt request.
TEST(UsbAdapterInterrupt, ASilentCh340NeverAnswersItsStatusRequest) {
    ChipQuirks quirks;
    quirks.silentStatus = true;
    UsbAdapter adapter(optionsFor(ChipKind::Ch340, false, quirks));
    RawClient host(adapter.port());
    ASSERT_TRUE(host.import());
    host.submit(1, 1, true, {}, 8);
    adapter.setCts(true);
    EXPECT_EQ(host.ret(500ms).command, 0u);
    EXPECT_FALSE(adapter.waitForCtsDelivered(100));
    // The modem-status register still reads the level.
    EXPECT_EQ(host.control(2, 0xC0, 0x95, 0x0706, 0, 2), std::string("\xFE\x00", 2));
}

// Bytes from the unit while nobody read are gone after the opening's purge: FT232R reset,
// PL2303 register 8; a CP2102 takes nothing while its UART is disabled.
TEST(UsbAdapterPurge, BytesFromWhileThePortWasClosedAreNotDelivered) {
    {
        UsbAdapter adapter;
        RawClient host(adapter.port());
        ASSERT_TRUE(host.import());
        adapter.sendText("A 1.0 2.0 0\r");
        std::this_thread::sleep_for(50ms);
        host.control(1, 0x40, 0x00, 0, 0);
        host.submit(2, 1, true, {}, 64);
        EXPECT_EQ(host.ret().data, "\x01\x60");
    }
    {
        UsbAdapter adapter(optionsFor(ChipKind::Pl2303));
        RawClient host(adapter.port());
        ASSERT_TRUE(host.import());
        adapter.sendText("A 1.0 2.0 0\r");
        std::this_thread::sleep_for(50ms);
        host.control(1, 0x40, 0x01, 8, 0);
        host.submit(2, 3, true, {}, 64);
        EXPECT_EQ(host.ret(300ms).command, 0u);
        adapter.sendText("A 3.0 4.0 0\r");
        EXPECT_EQ(host.ret().data, "A 3.0 4.0 0\r");
    }
    {
        UsbAdapter adapter(optionsFor(ChipKind::Cp2102));
        RawClient host(adapter.port());
        ASSERT_TRUE(host.import());
        host.submit(1, 1, true, {}, 64);
        adapter.sendText("A 1.0 2.0 0\r");
        host.submit(2, 1, false, "67 4320 101 12 \r", 16);
        EXPECT_EQ(host.ret(2000ms, false).seqnum, 2u);
        EXPECT_EQ(host.ret(300ms).command, 0u);
        EXPECT_EQ(adapter.waitForReceived(1, 300), "");
        host.control(3, 0x41, 0x00, 1, 0);  // enabled
        adapter.sendText("A 3.0 4.0 0\r");
        RawClient::Ret data = host.ret();
        EXPECT_EQ(data.seqnum, 1u);
        EXPECT_EQ(data.data, "A 3.0 4.0 0\r");
    }
}

// At 300 baud a 16-byte record takes 533 ms: it reaches the unit no sooner, and the FT232R's
// transmitter bits and the CP2102's transmit queue say so meanwhile.
TEST(UsbAdapterWire, BytesTakeTheirTimeAndTheTransmitterStatusFollows) {
    const std::string record = "67 4320 101 12 \r";
    {
        UsbAdapter adapter(optionsFor(ChipKind::Ft232r, true));
        RawClient host(adapter.port());
        ASSERT_TRUE(host.import());
        host.control(1, 0x40, 0x03, 10000, 0);  // 3 MHz / 10000: 300 baud
        const auto sent = std::chrono::steady_clock::now();
        host.submit(2, 2, false, record, 16);
        EXPECT_EQ(host.ret(2000ms, false).status, 0);
        EXPECT_EQ(host.control(3, 0xC0, 0x05, 0, 0, 2), std::string("\x01\x00", 2));
        EXPECT_EQ(adapter.waitForReceived(16, 5000), record);
        EXPECT_GE(std::chrono::steady_clock::now() - sent, 16 * 10 * 1ms / 0.3 - 1ms);
        EXPECT_EQ(host.control(4, 0xC0, 0x05, 0, 0, 2), "\x01\x60");
    }
    {
        UsbAdapter adapter(optionsFor(ChipKind::Cp2102, true));
        RawClient host(adapter.port());
        ASSERT_TRUE(host.import());
        host.control(1, 0x41, 0x00, 1, 0);
        // SET_BAUDRATE carries its rate in a data stage: 300, little-endian.
        const std::string rate("\x2C\x01\0\0", 4);
        host.submit(2, 0, false, rate, 4, std::string("\x41\x1E\0\0\0\0\x04\0", 8));
        EXPECT_EQ(host.ret(2000ms, false).status, 0);
        host.submit(3, 1, false, record, 16);
        EXPECT_EQ(host.ret(2000ms, false).status, 0);
        const std::string busy = host.control(4, 0xC1, 0x10, 0, 0, 19);
        ASSERT_EQ(busy.size(), 19u);
        EXPECT_GT(static_cast<std::uint8_t>(busy[12]), 0);
        EXPECT_EQ(adapter.waitForReceived(16, 5000), record);
        EXPECT_EQ(host.control(5, 0xC1, 0x10, 0, 0, 19), std::string(19, '\0'));
    }
}

// Hardware flow control holds the host's bytes while CTS is off on the chips that do it when
// their driver asks (FT232R, PL2303, CP2102); 6.1's ch341 never asks, so a CH340 sends at once.
TEST(UsbAdapterWire, HardwareFlowHoldsBytesWhileCtsIsOffWhereTheChipDoesIt) {
    struct Case {
        ChipKind chip;
        std::uint32_t bulkOut;
        std::string setup, data;  // the request that turns the flow on, if any
    };
    const auto setup = [](int type, int request, int value, int index, int length) {
        return std::string{static_cast<char>(type),         static_cast<char>(request),
                           static_cast<char>(value & 0xFF), static_cast<char>(value >> 8),
                           static_cast<char>(index & 0xFF), static_cast<char>(index >> 8),
                           static_cast<char>(length),       0};
    };
    const Case kCases[] = {
        {ChipKind::Ft232r, 2, setup(0x40, 0x02, 0, 0x0100, 0), {}},
        {ChipKind::Pl2303, 2, setup(0x40, 0x01, 0, 0x61, 0), {}},
        // SET_FLOW: CTS handshake in the control word, RTS flow in the replace word.
        {ChipKind::Cp2102, 1, setup(0x41, 0x13, 0, 0, 16),
         std::string("\x08\0\0\0\x80\0\0\0", 8) + std::string(8, '\0')},
        {ChipKind::Ch340, 2, {}, {}},
    };
    const std::string record = "67 4320 101 12 \r";
    for (const Case& c : kCases) {
        SCOPED_TRACE(chipName(c.chip));
        UsbAdapter adapter(optionsFor(c.chip, true));
        RawClient host(adapter.port());
        ASSERT_TRUE(host.import());
        std::uint32_t seq = 1;
        if (c.chip == ChipKind::Cp2102) {
            host.control(seq++, 0x41, 0x00, 1, 0);  // its UART enabled
        }
        if (!c.setup.empty()) {
            host.submit(seq++, 0, false, c.data, static_cast<std::uint32_t>(c.data.size()),
                        c.setup);
            EXPECT_EQ(host.ret(2000ms, false).status, 0);
        }
        EXPECT_EQ(adapter.line().rtsCtsFlow, !c.setup.empty());
        host.submit(seq++, c.bulkOut, false, record, 16);
        EXPECT_EQ(host.ret(2000ms, false).status, 0);
        if (c.setup.empty()) {
            EXPECT_EQ(adapter.waitForReceived(16, 5000), record);
            continue;
        }
        EXPECT_EQ(adapter.waitForReceived(1, 300), "");
        EXPECT_EQ(adapter.toUnitQueued(), 16u);
        adapter.setCts(true);
        EXPECT_EQ(adapter.waitForReceived(16, 5000), record);
    }
}

// A modem change goes in the next USB frame, or with the quirk only when the latency timer
// expires (255 ms here, the longest): both are emulated, as the notes at hand do not settle
// which it is.
TEST(UsbAdapterFt232r, AModemChangeGoesInTheNextFrameOrAtTheLatencyTimer) {
    for (bool atLatency : {false, true}) {
        SCOPED_TRACE(atLatency);
        ChipQuirks quirks;
        quirks.ftdiStatusAtLatency = atLatency;
        UsbAdapter adapter(optionsFor(ChipKind::Ft232r, false, quirks));
        RawClient host(adapter.port());
        ASSERT_TRUE(host.import());
        host.control(1, 0x40, 0x09, 255, 0);
        host.submit(2, 1, true, {}, 64);
        EXPECT_EQ(host.ret(5000ms).data, "\x01\x60");
        host.submit(3, 1, true, {}, 64);
        const auto raised = std::chrono::steady_clock::now();
        adapter.setCts(true);
        EXPECT_EQ(host.ret(5000ms).data, "\x11\x60");
        const auto took = std::chrono::steady_clock::now() - raised;
        if (atLatency) {
            EXPECT_GE(took, 100ms);
        } else {
            EXPECT_LT(took, 200ms);
        }
    }
}

// The FT232R holds bytes it received until its latency timer expires (200 ms here).
TEST(UsbAdapterWire, TheFt232rHoldsReceivedBytesForItsLatencyTimer) {
    UsbAdapter adapter(optionsFor(ChipKind::Ft232r, true));
    RawClient host(adapter.port());
    ASSERT_TRUE(host.import());
    host.control(1, 0x40, 0x03, 0x001A, 0);  // 115200
    host.control(2, 0x40, 0x09, 200, 0);
    host.submit(3, 1, true, {}, 64);
    EXPECT_EQ(host.ret().data, "\x01\x60");
    const auto idle = std::chrono::steady_clock::now();
    adapter.sendText("A 1.0 2.0 0\r");
    host.submit(4, 1, true, {}, 64);
    EXPECT_EQ(host.ret().data,
              "\x01\x60"
              "A 1.0 2.0 0\r");
    EXPECT_GE(std::chrono::steady_clock::now() - idle, 100ms);
}

}  // namespace
}  // namespace beamlink::sim
