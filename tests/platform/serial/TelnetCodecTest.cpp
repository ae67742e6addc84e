// SPDX-License-Identifier: MIT
#include "TelnetCodec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace beamlink::telnet {
namespace {

using Kind = TelnetItem::Kind;

// Builds a byte string from values 0 to 255, so IAC (255) and control bytes can be written as
// numbers; each value is cast to char.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) {
        out.push_back(static_cast<char>(v));
    }
    return out;
}

// Data and subnegotiation items carry only their bytes; negotiation items carry only the command
// and option, with empty text.
TelnetItem data(std::string text) {
    return {Kind::Data, 0, 0, std::move(text)};
}
TelnetItem neg(std::uint8_t command, std::uint8_t option) {
    return {Kind::Negotiation, command, option, {}};
}
TelnetItem sub(std::string body) {
    return {Kind::Subnegotiation, 0, 0, std::move(body)};
}

// One decoder is fed every chunk in order, so any partial sequence at the end of a chunk carries
// over into the next; all items collect in one vector.
std::vector<TelnetItem> decode(const std::vector<std::string>& chunks) {
    TelnetDecoder decoder;
    std::vector<TelnetItem> out;
    for (const auto& chunk : chunks) {
        decoder.feed(chunk, out);
    }
    return out;
}

struct DecodeCase {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<TelnetItem> items;
};

class Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, GivesDataNegotiationsAndSubnegotiationsInOrder) {
    EXPECT_EQ(decode(GetParam().chunks), GetParam().items);
}

// Among the cases, a doubled IAC inside a subnegotiation becomes one 255 in its body. A
// subnegotiation interrupted by IAC WILL yields no item of its own.
INSTANTIATE_TEST_SUITE_P(
    Cases, Decode,
    ::testing::Values(DecodeCase{"PlainData", {"A 1.0 2.0 0\r"}, {data("A 1.0 2.0 0\r")}},
                      DecodeCase{"DoubledIacIsOneDataByte",
                                 {bytes({'a', 255, 255, 'b'})},
                                 {data("a\xff"
                                       "b")}},
                      DecodeCase{"DoubledIacSplitAcrossReads",
                                 {bytes({'a', 255}), bytes({255, 'b'})},
                                 {data("a\xff"
                                       "b")}},
                      DecodeCase{"NegotiationSplitAcrossReads",
                                 {bytes({255}), bytes({kWill}), bytes({kOptComPort})},
                                 {neg(kWill, kOptComPort)}},
                      DecodeCase{"DataAroundANegotiation",
                                 {bytes({'x', 255, kDo, 24, 'y'})},
                                 {data("x"), neg(kDo, 24), data("y")}},
                      DecodeCase{"IacInsideSubnegotiation",
                                 {bytes({255, kSb, 44, 101, 0, 0, 255, 255, 0, 255, kSe})},
                                 {sub(bytes({44, 101, 0, 0, 255, 0}))}},
                      DecodeCase{"SeSplitAcrossReads",
                                 {bytes({255, kSb, 44, 107, 0x10, 255}), bytes({kSe, 'z'})},
                                 {sub(bytes({44, 107, 0x10})), data("z")}},
                      DecodeCase{"ZeroValueKept",
                                 {bytes({255, kSb, 44, 107, 0x00, 255, kSe})},
                                 {sub(bytes({44, 107, 0x00}))}},
                      DecodeCase{"OtherCommandsAreCommands",
                                 {bytes({255, 241, 'q'})},
                                 {TelnetItem{Kind::Command, 241, 0, {}}, data("q")}},
                      DecodeCase{"UnendedSubnegotiationGivesWayToANegotiation",
                                 {bytes({255, kSb, 44, 7, 255, kWill, 1, 'k'})},
                                 {neg(kWill, 1), data("k")}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(TelnetDecoder, DropsAnOverlongSubnegotiationAndKeepsWhatFollows) {
    // The body is 10 bytes over kMaxSubnegotiation; it is dropped whole, and decoding resumes
    // after IAC SE so that "ok" still comes out as data.
    std::string body(TelnetDecoder::kMaxSubnegotiation + 10, 'x');
    auto items = decode({bytes({255, kSb}) + body + bytes({255, kSe}) + "ok"});
    EXPECT_EQ(items, std::vector<TelnetItem>{data("ok")});
}

// Whatever the split, the stream decodes to the same items.
TEST(TelnetDecoder, AnySplitGivesTheSameItems) {
    // Four items: data with an escaped IAC, a negotiation, a com-port reply whose 0xFF value bytes
    // are doubled, and data with two escaped IACs and a CR.
    std::string stream =
        escapeData(bytes({'a', 255, 'b'})) + negotiation(kDo, kOptBinary) +
        comPortCommand(cpo::kSetBaudRate + cpo::kServerReply, baudRateValue(0x00FFFF01)) +
        escapeData(bytes({255, 255, '\r'}));
    auto whole = decode({stream});
    ASSERT_EQ(whole.size(), 4u);
    // Every cut point from 1 to size - 1 is tried, including between the two bytes of each doubled
    // IAC and inside each command.
    for (std::size_t cut = 1; cut < stream.size(); ++cut) {
        EXPECT_EQ(decode({stream.substr(0, cut), stream.substr(cut)}), whole) << "cut at " << cut;
    }
    std::vector<std::string> single;
    // One chunk per byte is the finest split possible.
    for (char c : stream) {
        single.emplace_back(1, c);
    }
    EXPECT_EQ(decode(single), whole);
}

struct RefusalCase {
    std::uint8_t command;
    std::string answer;
};

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

// WILL is answered with DONT and DO with WONT; WONT and DONT get an empty answer, so a refusal is
// never answered in turn.
TEST_P(Refusal, AnswersOnlyRequestsToEnable) {
    EXPECT_EQ(refusal(GetParam().command, kOptEcho), GetParam().answer);
}

INSTANTIATE_TEST_SUITE_P(Cases, Refusal,
                         ::testing::Values(RefusalCase{kWill, bytes({255, kDont, kOptEcho})},
                                           RefusalCase{kDo, bytes({255, kWont, kOptEcho})},
                                           RefusalCase{kWont, ""}, RefusalCase{kDont, ""}));

TEST(TelnetEncoder, DoublesIacInDataAndInComPortValues) {
    EXPECT_EQ(escapeData(bytes({1, 255, 2, 255})), bytes({1, 255, 255, 2, 255, 255}));
    // 0xFF00FF00 in network order is FF 00 FF 00, and each FF is doubled, giving 255 255 0 255 255
    // 0 between IAC SB 44 1 and IAC SE.
    EXPECT_EQ(comPortCommand(cpo::kSetBaudRate, baudRateValue(0xFF00FF00u)),
              bytes({255, kSb, 44, 1, 255, 255, 0, 255, 255, 0, 255, kSe}));
    // With no value, only the option 44 and the command byte sit between IAC SB and IAC SE.
    EXPECT_EQ(comPortCommand(cpo::kNotifyModemState), bytes({255, kSb, 44, 7, 255, kSe}));
}

TEST(TelnetEncoder, BaudRateIsFourBytesInNetworkOrder) {
    // 9600 = 0x2580, so the four bytes are 0, 0, 0x25, 0x80.
    EXPECT_EQ(baudRateValue(9600), bytes({0, 0, 0x25, 0x80}));
    EXPECT_EQ(baudRateFromValue(baudRateValue(256000)), 256000u);
    // A value shorter than four bytes decodes as 0.
    EXPECT_EQ(baudRateFromValue(bytes({0, 1})), 0u);
}

}  // namespace
}  // namespace beamlink::telnet
