// SPDX-License-Identifier: MIT
// Bytes from a rotator client: answers stay bounded, only set_pos lines change the position and
// only stop lines stop, every position set is in range, and how the bytes are split changes
// nothing.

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
    StopResult stopResult = StopResult::done;
    std::size_t stops = 0;
    void setPosition(beamlink::RotatorPosition p) override { sets.push_back(p); }
    std::optional<beamlink::RotatorPosition> antennaPosition() const override { return antenna; }
    StopResult stop() override {
        ++stops;
        return stopResult;
    }
};

// Lines of one command, by its letter and long name, after spaces and a response prefix.
std::size_t linesOf(std::string_view bytes, std::string_view letter, std::string_view name) {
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
        if (line.starts_with(letter) || line.starts_with(name)) {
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
    // The first byte picks the chunk size, whether the antenna has reported and how a stop
    // ends.
    const std::size_t chunk = 1 + (data[0] >> 3);
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    Target whole;
    Target pieces;
    if ((data[0] & 1) != 0) {
        whole.antenna = pieces.antenna = beamlink::RotatorPosition{-170.25L, 12.5L};
    }
    whole.stopResult = pieces.stopResult =
        static_cast<Target::StopResult>(((data[0] >> 1) & 3) % 3);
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
    check(whole.sets.size() <= linesOf(bytes, "P", "\\set_pos"));
    check(whole.stops == pieces.stops);
    check(whole.stops <= linesOf(bytes, "S", "\\stop"));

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
