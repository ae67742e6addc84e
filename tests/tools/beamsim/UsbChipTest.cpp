// SPDX-License-Identifier: MIT
// The emulated chips as their kernel drivers need them: the answers a probe fails without, the
// line as the driver's requests leave it, and how each tells its CTS level.
#include "UsbChip.h"

#include <gtest/gtest.h>

#include <string>

namespace beamlink::sim {
namespace {

struct Probe {
    ChipKind chip;
    ControlRequest request;
    bool cts;
    std::string answer;  // exactly
};

TEST(UsbChip, AnswersWhatEachDriverReadsWithExactlyTheLengthItChecks) {
    const Probe kProbes[] = {
        // pl2303_vendor_read fails unless exactly one byte comes back.
        {ChipKind::Pl2303, {0xC0, 0x01, 0x8484, 0, 1}, false, "\x02"},
        // ch341: two bytes or the probe fails; the version, then the modem status, inverted.
        {ChipKind::Ch340, {0xC0, 0x5F, 0, 0, 2}, false, std::string("\x31\x00", 2)},
        {ChipKind::Ch340, {0xC0, 0x95, 0x0706, 0, 2}, true, std::string("\xFE\x00", 2)},
        {ChipKind::Ch340, {0xC0, 0x95, 0x0706, 0, 2}, false, std::string("\xFF\x00", 2)},
        // cp210x: the part number (CP2102), the modem status (CTS 0x10), comm status and flow.
        {ChipKind::Cp2102, {0xC0, 0xFF, 0x370B, 0, 1}, false, "\x02"},
        {ChipKind::Cp2102, {0xC1, 0x08, 0, 0, 1}, true, "\x10"},
        {ChipKind::Cp2102, {0xC1, 0x08, 0, 0, 1}, false, std::string(1, '\0')},
        {ChipKind::Cp2102, {0xC1, 0x10, 0, 0, 19}, false, std::string(19, '\0')},
        {ChipKind::Cp2102, {0xC1, 0x14, 0, 0, 16}, false, std::string(16, '\0')},
    };
    for (const Probe& p : kProbes) {
        SCOPED_TRACE(chipName(p.chip));
        auto chip = makeChip(p.chip);
        const UsbChip::Reply reply = chip->control(p.request, p.cts);
        EXPECT_FALSE(reply.stall) << chip->describe(p.request);
        EXPECT_EQ(reply.data, p.answer) << chip->describe(p.request);
    }
}

// The device descriptor fields pl2303 picks the HX type from, and the ids each driver matches.
TEST(UsbChip, DescriptorsCarryTheIdsAndTheFieldsTheDriversMatch) {
    struct Case {
        ChipKind chip;
        unsigned bcdUsb, vendor, product, bcdDevice;
        int deviceClass, maxPacket0;
    };
    const Case kCases[] = {
        {ChipKind::Ft232r, 0x0200, 0x0403, 0x6001, 0x0600, 0, 8},
        {ChipKind::Pl2303, 0x0110, 0x067B, 0x2303, 0x0300, 0, 64},
        {ChipKind::Ch340, 0x0110, 0x1A86, 0x7523, 0x0254, 0xFF, 8},
        {ChipKind::Cp2102, 0x0110, 0x10C4, 0xEA60, 0x0100, 0, 64},
        {ChipKind::CdcAcm, 0x0200, 0x1209, 0x0001, 0x0100, 2, 64},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(chipName(c.chip));
        auto chip = makeChip(c.chip);
        const std::string d = chip->control({0x80, 6, 0x0100, 0, 18}, false).data;
        ASSERT_EQ(d.size(), 18u);
        auto u16 = [&](std::size_t at) {
            return static_cast<unsigned>(static_cast<std::uint8_t>(d[at]) |
                                         static_cast<std::uint8_t>(d[at + 1]) << 8);
        };
        EXPECT_EQ(u16(2), c.bcdUsb);
        EXPECT_EQ(static_cast<std::uint8_t>(d[4]), c.deviceClass);
        EXPECT_EQ(static_cast<std::uint8_t>(d[7]), c.maxPacket0);
        EXPECT_EQ(u16(8), c.vendor);
        EXPECT_EQ(u16(10), c.product);
        EXPECT_EQ(u16(12), c.bcdDevice);
        // The configuration's stated length is the length that comes back.
        const std::string config = chip->control({0x80, 6, 0x0200, 0, 255}, false).data;
        ASSERT_GE(config.size(), 9u);
        EXPECT_EQ(config.size(), static_cast<std::size_t>(static_cast<std::uint8_t>(config[2])));
    }
}

// What each driver sends for 9600 8N1 with DTR and RTS dropped, as the chip reads it.
TEST(UsbChip, TheDriversLineRequestsGiveTheLine) {
    struct Case {
        ChipKind chip;
        std::vector<ControlRequest> requests;
        double baud;
    };
    const std::string coding9600("\x80\x25\x00\x00\x00\x00\x08", 7);
    const Case kCases[] = {
        {ChipKind::Pl2303,
         {{0x21, 0x20, 0, 0, 7, coding9600}, {0x21, 0x22, 0x0003, 0, 0}, {0x21, 0x22, 0, 0, 0}},
         9600},
        // ch341_get_divisor for 9600: prescaler 2, divisor 78 (bit 7: no buffering).
        {ChipKind::Ch340,
         {{0x40, 0x9A, 0x1312, 0xB282, 0},
          {0x40, 0x9A, 0x2518, 0x00C3, 0},
          {0x40, 0xA4, 0xFF9F, 0, 0},
          {0x40, 0xA4, 0xFFFF, 0, 0}},
         48e6 / (64 * 78)},
        {ChipKind::Cp2102,
         {{0x41, 0x1E, 0, 0, 4, std::string("\x80\x25\x00\x00", 4)},
          {0x41, 0x03, 0x0800, 0, 0},
          {0x41, 0x07, 0x0303, 0, 0},
          {0x41, 0x07, 0x0300, 0, 0}},
         9600},
        {ChipKind::CdcAcm,
         {{0x21, 0x20, 0, 0, 7, coding9600}, {0x21, 0x22, 0x0003, 0, 0}, {0x21, 0x22, 0, 0, 0}},
         9600},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(chipName(c.chip));
        auto chip = makeChip(c.chip);
        bool raised = false;
        for (const ControlRequest& r : c.requests) {
            raised = raised || chip->raisesDtrOrRts(r);
            EXPECT_FALSE(chip->control(r, false).stall) << chip->describe(r);
        }
        EXPECT_TRUE(raised);  // each case raises the lines once, as the tty layer does
        const SerialLine line = chip->line();
        EXPECT_DOUBLE_EQ(line.baud, c.baud);
        EXPECT_EQ(line.dataBits, 8);
        EXPECT_EQ(line.parity, 'N');
        EXPECT_EQ(line.stopTenths, 10);
        EXPECT_FALSE(line.dtr);
        EXPECT_FALSE(line.rts);
    }
}

TEST(UsbChip, EachTellsCtsTheWayItsDriverListens) {
    auto pl2303 = makeChip(ChipKind::Pl2303);
    EXPECT_EQ(pl2303->ctsPath(), UsbChip::CtsPath::Interrupt);
    ASSERT_EQ(pl2303->statusPacket(true).size(), 10u);
    EXPECT_EQ(static_cast<std::uint8_t>(pl2303->statusPacket(true)[8]), 0x80);
    EXPECT_EQ(static_cast<std::uint8_t>(pl2303->statusPacket(false)[8]), 0x00);

    auto ch340 = makeChip(ChipKind::Ch340);
    EXPECT_EQ(ch340->ctsPath(), UsbChip::CtsPath::Interrupt);
    ASSERT_GE(ch340->statusPacket(true).size(), 4u);
    // ch341_update_status: CTS is bit 0 of the inverted third byte.
    EXPECT_EQ(~static_cast<std::uint8_t>(ch340->statusPacket(true)[2]) & 0x01, 0x01);
    EXPECT_EQ(~static_cast<std::uint8_t>(ch340->statusPacket(false)[2]) & 0x01, 0x00);

    EXPECT_EQ(makeChip(ChipKind::Ft232r)->ctsPath(), UsbChip::CtsPath::BulkStatus);
    EXPECT_EQ(makeChip(ChipKind::Cp2102)->ctsPath(), UsbChip::CtsPath::Request);
    EXPECT_EQ(makeChip(ChipKind::CdcAcm)->ctsPath(), UsbChip::CtsPath::None);
}

// What each driver's open or close makes the chip throw away: an FT232R's reset (both buffers,
// and flow control, DTR and RTS with them), PL2303's pipe resets in registers 8 and 9, CP2102's
// PURGE and the disabling of its UART.
TEST(UsbChip, PurgesWhatTheDriversOpeningOrClosingAsksFor) {
    constexpr unsigned kHost = UsbChip::kPurgeToHost, kUnit = UsbChip::kPurgeToUnit;
    struct Case {
        ChipKind chip;
        ControlRequest request;
        unsigned purge;
    };
    const Case kCases[] = {
        {ChipKind::Ft232r, {0x40, 0x00, 0, 0, 0}, kHost | kUnit},
        {ChipKind::Ft232r, {0x40, 0x00, 1, 0, 0}, kHost},
        {ChipKind::Ft232r, {0x40, 0x00, 2, 0, 0}, kUnit},
        {ChipKind::Ft232r, {0x40, 0x03, 0x4138, 0, 0}, 0},
        {ChipKind::Pl2303, {0x40, 0x01, 8, 0, 0}, kHost},
        {ChipKind::Pl2303, {0x40, 0x01, 9, 0, 0}, kUnit},
        {ChipKind::Pl2303, {0x40, 0x01, 0, 0, 0}, 0},
        {ChipKind::Cp2102, {0x41, 0x12, 0x000F, 0, 0}, kHost | kUnit},
        {ChipKind::Cp2102, {0x41, 0x12, 0x0005, 0, 0}, kUnit},
        {ChipKind::Cp2102, {0x41, 0x00, 0, 0, 0}, kHost | kUnit},
        {ChipKind::Cp2102, {0x41, 0x00, 1, 0, 0}, 0},
        {ChipKind::Ch340, {0x40, 0xA1, 0, 0, 0}, 0},
    };
    for (const Case& c : kCases) {
        auto chip = makeChip(c.chip);
        SCOPED_TRACE(chip->describe(c.request));
        EXPECT_EQ(chip->control(c.request, false).purge, c.purge);
    }
    auto cp2102 = makeChip(ChipKind::Cp2102);
    EXPECT_FALSE(cp2102->uartEnabled());
    cp2102->control({0x41, 0x00, 1, 0, 0}, false);
    EXPECT_TRUE(cp2102->uartEnabled());

    auto ft232r = makeChip(ChipKind::Ft232r);
    ft232r->control({0x40, 0x01, 0x0303, 0, 0}, false);
    ft232r->control({0x40, 0x02, 0, 0x0100, 0}, false);
    ft232r->control({0x40, 0x00, 0, 0, 0}, false);
    EXPECT_FALSE(ft232r->line().dtr || ft232r->line().rts || ft232r->line().rtsCtsFlow);
}

// The transmitter bits (FT232R) and the transmit queue count (CP2102) follow the bytes still to
// go out: ftdi_sio and cp210x wait on them for a drain.
TEST(UsbChip, TransmitterStatusFollowsWhatIsStillToBeSent) {
    auto ft232r = makeChip(ChipKind::Ft232r);
    const ControlRequest modem{0xC0, 0x05, 0, 0, 2};
    EXPECT_EQ(ft232r->control(modem, LineNow{true, 0, false}).data, "\x11\x60");
    EXPECT_EQ(ft232r->control(modem, LineNow{false, 1, false}).data, "\x01\x20");
    EXPECT_EQ(ft232r->control(modem, LineNow{false, 16, false}).data, std::string("\x01\x00", 2));
    EXPECT_EQ(ft232r->bulkStatus(LineNow{true, 5, false}), std::string("\x11\x00", 2));

    auto cp2102 = makeChip(ChipKind::Cp2102);
    const std::string status =
        cp2102->control({0xC1, 0x10, 0, 0, 19}, LineNow{false, 16, true}).data;
    ASSERT_EQ(status.size(), 19u);
    EXPECT_EQ(status[4], 0x01);  // held for CTS
    EXPECT_EQ(status[12], 16);   // bytes in the transmit queue
}

// cp210x asks a CP2102 for two bytes of part number: a counterfeit answers one and gets no
// event mode; a genuine one answers two, and in event mode escapes 0xEC in the data it sends.
TEST(UsbChip, AGenuineCp2102HasTheEventModeACounterfeitLacks) {
    const ControlRequest partNumber{0xC0, 0xFF, 0x370B, 0, 2};
    const ControlRequest embed{0x41, 0x15, 0xEC, 0, 0};
    const std::string data = "A 1.0\xEC\r";
    for (bool genuine : {false, true}) {
        SCOPED_TRACE(genuine);
        ChipQuirks quirks;
        quirks.genuineCp2102 = genuine;
        auto chip = makeChip(ChipKind::Cp2102, quirks);
        EXPECT_EQ(chip->control(partNumber, false).data.size(), genuine ? 2u : 1u);
        chip->control(embed, false);
        EXPECT_EQ(chip->encodeToHost(data), genuine ? std::string("A 1.0\xEC\0\r", 8) : data);
        chip->powerUp();
        EXPECT_EQ(chip->control(partNumber, false).data.size(), genuine ? 2u : 1u);
        EXPECT_EQ(chip->encodeToHost(data), data);  // event mode off again
    }
}

TEST(UsbChip, NamesOnTheCommandLineRoundTrip) {
    for (ChipKind kind : {ChipKind::Ft232r, ChipKind::Pl2303, ChipKind::Ch340, ChipKind::Cp2102,
                          ChipKind::CdcAcm}) {
        ChipKind parsed = ChipKind::Ft232r;
        EXPECT_TRUE(parseChipName(chipName(kind), parsed));
        EXPECT_EQ(parsed, kind);
    }
    ChipKind unused = ChipKind::Ft232r;
    EXPECT_FALSE(parseChipName("ch341", unused));
}

}  // namespace
}  // namespace beamlink::sim
