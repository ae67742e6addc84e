// SPDX-License-Identifier: MIT
#include "RecordParser.h"

#include <array>

namespace beamlink::sim {

namespace {

// At most this many rejected lines are kept; reject() drops the oldest first, while rejectedCount_
// keeps counting all of them.
constexpr std::size_t kKeptRejected = 16;

// One field: digits without a leading zero, at most max, then exactly one space.
bool takeField(std::string_view& rest, unsigned max, unsigned& value) {
    std::size_t digits = 0;
    unsigned long v = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') {
        v = v * 10 + static_cast<unsigned>(rest[digits] - '0');
        // Checked after each digit, so a long run of digits can neither overflow v nor pass the
        // limit; with max 255, "256" fails at its third digit.
        if (v > max) {
            return false;
        }
        ++digits;
    }
    // Rejects an empty field and a leading zero such as "07"; a lone "0" still passes.
    if (digits == 0 || (digits > 1 && rest[0] == '0')) {
        return false;
    }
    // The field must be followed by a space; a second space fails too, because the next field then
    // starts with no digit.
    if (digits >= rest.size() || rest[digits] != ' ') {
        return false;
    }
    value = static_cast<unsigned>(v);
    rest.remove_prefix(digits + 1);
    return true;
}

}  // namespace

RecordKind ReceivedRecord::kind() const {
    if (f1 == 67) {
        return RecordKind::Position;
    }
    // Start and stop need the same code in the first and last field: "68 1 2 68" is start-control,
    // while "68 1 2 5" is unknown.
    if (f1 == 68 && f4 == 68) {
        return RecordKind::StartControl;
    }
    if (f1 == 69 && f4 == 69) {
        return RecordKind::StopControl;
    }
    if (f1 >= 192 && f1 <= 251) {
        return RecordKind::Time;
    }
    return RecordKind::Unknown;
}

std::string describe(const ReceivedRecord& r) {
    static constexpr std::array<const char*, 5> kNames = {"position", "start-control",
                                                          "stop-control", "time", "unknown"};
    // Indexing kNames by the enum value needs kNames to list the names in the same order as
    // RecordKind.
    return std::to_string(r.f1) + " " + std::to_string(r.f2) + " " + std::to_string(r.f3) + " " +
           std::to_string(r.f4) + " (" + kNames[static_cast<std::size_t>(r.kind())] + ")";
}

bool parseRecord(std::string_view line, ReceivedRecord& record) {
    ReceivedRecord r;
    // The last field also needs its space, and nothing may follow it: "67 4320 101 12 " parses,
    // but "67 4320 101 12" does not; record is written only on success.
    if (!takeField(line, 255, r.f1) || !takeField(line, 65535, r.f2) ||
        !takeField(line, 65535, r.f3) || !takeField(line, 255, r.f4) || !line.empty()) {
        return false;
    }
    record = r;
    return true;
}

void RecordParser::feed(std::string_view bytes, std::vector<ReceivedRecord>& out) {
    // Only a carriage return ends a line; a line feed is kept in line_ and makes that line fail to
    // parse.
    for (char c : bytes) {
        if (c == '\r') {
            endLine(out);
        } else if (line_.size() < kMaxLine) {
            line_.push_back(c);
        } else {
            // Bytes past kMaxLine are dropped, but the line is only rejected once its carriage
            // return comes, so the stored text holds just its first kMaxLine bytes.
            overlong_ = true;
        }
    }
}

void RecordParser::endLine(std::vector<ReceivedRecord>& out) {
    ReceivedRecord record;
    if (!overlong_ && parseRecord(line_, record)) {
        out.push_back(record);
    } else {
        reject(line_ + '\r');
    }
    line_.clear();
    overlong_ = false;
}

void RecordParser::reject(std::string text) {
    ++rejectedCount_;
    if (rejected_.size() == kKeptRejected) {
        rejected_.erase(rejected_.begin());
    }
    rejected_.push_back(std::move(text));
}

}  // namespace beamlink::sim
