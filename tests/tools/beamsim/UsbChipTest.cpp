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
