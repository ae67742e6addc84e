// SPDX-License-Identifier: MIT
#pragma once
// The client's side of an RFC 2217 conversation, without sockets: the telnet option agreement,
// the acknowledgements of the line settings, and the server's notifications. Fed the server's
// bytes in any split, it gives the data, the line events and the answers owed to the server.
//
// Answers follow RFC 854 and RFC 1143: only a request that changes an option's state is
// answered, and an option we do not support is refused once, so a server repeating a request
// never gets an answer per request. The answers never outgrow the input that asked for them.

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "TelnetCodec.h"

namespace beamlink {

class Rfc2217Protocol {
public:
    struct Output {
        std::string data;     // data bytes once opened; dropped before
        std::string answers;  // telnet answers owed to the server, whole commands only
        bool cts = false;     // once opened: CTS moved, or its delta bit came
        bool other = false;   // once opened: DSR, RING, RLSD, or a line state notification
    };

    // Starts a new conversation: WILL and DO for BINARY, SUPPRESS-GO-AHEAD and COM-PORT-OPTION.
    std::string hello();
    // A line setting was sent: its acknowledgement (command + 100) is now expected. With
    // checkValue the server must answer with this value, or it refused ours.
    void expect(std::uint8_t command, std::string value, bool checkValue);
    // From now on data and line events are the user's.
    void setOpened() { opened_ = true; }

    void feed(std::string_view bytes, Output& out);

    // Our WILL COM-PORT-OPTION was answered, or refused while the server offered the option.
    bool comPortAnswered() const;
    bool comPortAgreed() const;
    std::size_t acknowledgementsSeen() const;
    bool acknowledgementsMatch() const;
    // The first line setting the server left unanswered or answered with another value than
    // ours, said for the operator ("the server answered SET-BAUDRATE with 4800, asked 9600");
    // empty when every one was answered as asked.
    std::string settingTrouble() const;
    bool modemStateSeen() const { return modemStateSeen_; }
    bool cts() const { return (modemState_ & telnet::cpo::kModemCts) != 0; }
    // Bytes held between feeds for an item not complete yet.
    std::size_t heldBytes() const { return decoder_.heldBytes(); }

private:
    // One direction of one telnet option we support.
    struct OptionSide {
        bool requested = false;  // we asked and have no answer yet
        bool enabled = false;
        bool answered = false;
    };
    struct Option {
        std::uint8_t code;
        OptionSide local;   // WILL/WONT from us, DO/DONT from the server
        OptionSide remote;  // DO/DONT from us, WILL/WONT from the server
    };
    struct Expected {
        std::uint8_t reply;
        std::string value;
        bool checkValue;
        bool seen = false;
        bool matched = false;
        std::string answer;
    };

    void handle(const telnet::TelnetItem& item, Output& out);
    void handleNegotiation(std::uint8_t command, std::uint8_t option, Output& out);
    void handleComPort(std::uint8_t code, std::string_view value, Output& out);
    Option* findOption(std::uint8_t code);
    const Option* comPort() const;

    telnet::TelnetDecoder decoder_;
    std::vector<telnet::TelnetItem> items_;
    std::vector<Option> options_;
    std::vector<Expected> expected_;
    // Options we do not support, by the side the server asked for, refused once already.
    std::bitset<256> refusedLocal_;
    std::bitset<256> refusedRemote_;
    bool opened_ = false;
    bool modemStateSeen_ = false;
    std::uint8_t modemState_ = 0;
};

}  // namespace beamlink
