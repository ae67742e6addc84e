// SPDX-License-Identifier: MIT
// Bytes from a rotator client: answers stay bounded, only set_pos and stop lines change the
// position, every position set is in range, and how the bytes are split changes nothing.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "RotatorProtocol.h"

namespace {

void check(bool ok) {
    if (!ok) {
        __builtin_trap();
    }
}

struct Target : beamlink::RotatorTarget {
    std::vector<beamlink::RotatorPosition> sets;
    std::optional<beamlink::RotatorPosition> antenna;
    void setPosition(beamlink::RotatorPosition p) override { sets.push_back(p); }
    std::optional<beamlink::RotatorPosition> antennaPosition() const override { return antenna; }
};

// Lines that may change the position: P, \set_pos, S, \stop after spaces and a response prefix.
std::size_t settingLines(std::string_view bytes) {
    std::size_t count = 0;
    std::size_t start = 0;
    while (start <= bytes.size()) {
        std::size_t end = bytes.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            break;  // an unended line is never obeyed
        }
        std::string_view line = bytes.substr(start, end - start);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            line.remove_prefix(1);
        }
        if (!line.empty() &&
            std::string_view("+;|,").find(line.front()) != std::string_view::npos) {
            line.remove_prefix(1);
        }
        if (line.starts_with("P") || line.starts_with("S") || line.starts_with("\\set_pos") ||
            line.starts_with("\\stop")) {
            ++count;
        }
        start = end + 1;
    }
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte picks the chunk size and whether the antenna has reported.
    const std::size_t chunk = 1 + (data[0] >> 1);
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    Target whole;
    Target pieces;
    if ((data[0] & 1) != 0) {
        whole.antenna = pieces.antenna = beamlink::RotatorPosition{-170.25L, 12.5L};
    }
    beamlink::RotatorSession a("fuzz");
    beamlink::RotatorSession b("fuzz");
    const std::string all = a.receive(bytes, whole);
    std::string split;
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
        split += b.receive(bytes.substr(at, chunk), pieces);
    }

    check(all == split);
    check(a.closed() == b.closed());
    check(whole.sets.size() == pieces.sets.size());

    // Each line's answer is bounded: the longest fixed answer plus the echoed line.
    std::size_t lines = 0;
    for (char c : bytes) {
        lines += (c == '\n' || c == '\r') ? 1 : 0;
    }
    check(all.size() <= (lines + 1) * (beamlink::kMaxCommandLine + 512));
    check(whole.sets.size() <= settingLines(bytes));

    for (const auto& p : whole.sets) {
        check(p.azimuth >= 0 && p.azimuth < 360);
        check(p.elevation >= -90 && p.elevation <= 90);
    }
    for (std::size_t i = 0; i < whole.sets.size(); ++i) {
        check(whole.sets[i].azimuth == pieces.sets[i].azimuth);
        check(whole.sets[i].elevation == pieces.sets[i].elevation);
    }
    if (a.closed()) {
        check(a.receive("P 1 2\n", whole).empty());
    }
    return 0;
}
