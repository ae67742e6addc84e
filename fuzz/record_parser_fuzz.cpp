// SPDX-License-Identifier: MIT
// Bytes a client sends into the simulator's record reader. Beyond "no crash" it checks that the
// reader is exact both ways: every line it accepts is the one canonical text of its record (so
// it never accepts a record the program could not have meant), the canonical text of any record
// is accepted, every carriage return ends exactly one accepted or rejected line, the kept
// rejected lines stay bounded, and the cut of the bytes into chunks changes nothing.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "RecordParser.h"

namespace {

using beamlink::sim::ReceivedRecord;
using beamlink::sim::RecordParser;

void check(bool ok) {
    if (!ok) {
        __builtin_trap();
    }
}

std::string encode(const ReceivedRecord& r) {
    return std::to_string(r.f1) + ' ' + std::to_string(r.f2) + ' ' + std::to_string(r.f3) + ' ' +
           std::to_string(r.f4) + ' ';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t chunk = 1 + data[0] % 32;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    // Every record's canonical text is accepted, whatever fields the first bytes pick.
    if (size >= 7) {
        ReceivedRecord made;
        made.f1 = data[1];
        made.f2 = static_cast<unsigned>(data[2] << 8 | data[3]);
        made.f3 = static_cast<unsigned>(data[4] << 8 | data[5]);
        made.f4 = data[6];
        ReceivedRecord read;
        check(beamlink::sim::parseRecord(encode(made), read) && read == made);
    }

    RecordParser whole;
    std::vector<ReceivedRecord> records;
    whole.feed(bytes, records);

    RecordParser pieces;
    std::vector<ReceivedRecord> piecewise;
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
        pieces.feed(bytes.substr(at, chunk), piecewise);
    }
    check(piecewise == records);
    check(pieces.rejectedCount() == whole.rejectedCount());
    check(pieces.rejected() == whole.rejected());

    // Walk the lines the way a reader would see them and compare with what was accepted.
    std::size_t next = 0;
    std::size_t lines = 0;
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\r') {
            continue;
        }
        ++lines;
        const std::string_view line = bytes.substr(lineStart, i - lineStart);
        lineStart = i + 1;
        ReceivedRecord parsed;
        const bool accepted =
            line.size() <= RecordParser::kMaxLine && beamlink::sim::parseRecord(line, parsed);
        if (accepted) {
            check(next < records.size() && records[next] == parsed);
            check(encode(parsed) == line);
            ++next;
        }
    }
    check(next == records.size());
    check(lines == records.size() + whole.rejectedCount());

    check(whole.rejected().size() <= 16);
    for (const std::string& text : whole.rejected()) {
        check(text.size() <= RecordParser::kMaxLine + 1 && text.back() == '\r');
    }
    return 0;
}
