// SPDX-License-Identifier: MIT
// Main-thread cost that the position sources add: the moon, the sun or a radio source for a
// station, computed right before each transmit cycle, and one rotator command through the
// protocol.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include "BodyPosition.h"
#include "MoonPosition.h"
#include "RotatorProtocol.h"

namespace beamlink {
namespace {

void BM_MoonForAStation(benchmark::State& state) {
    const Station station{52.2, 5.1, 30};
    double t = 1781000000;
    double sum = 0;
    for (auto _ : state) {
        sum += moonFromStation(station, t).azimuth;
        t += 1;
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_MoonForAStation);

void BM_BodyForAStation(benchmark::State& state, Body body) {
    const Station station{52.2, 5.1, 30};
    double t = 1781000000;
    double sum = 0;
    for (auto _ : state) {
        sum += bodyFromStation(body, station, t).azimuth;
        t += 1;
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK_CAPTURE(BM_BodyForAStation, sun, Body::sun);
BENCHMARK_CAPTURE(BM_BodyForAStation, cas_a, Body::casA);

struct Target : RotatorTarget {
    long double az = 0;
    void setPosition(RotatorPosition p) override { az += p.azimuth; }
    std::optional<RotatorPosition> antennaPosition() const override {
        return RotatorPosition{1, 2};
    }
    StopResult stop() override { return StopResult::done; }
};

void BM_RotatorSetAndGet(benchmark::State& state) {
    Target target;
    RotatorSession session("bench");
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes += session.receive("P 180.00 45.00\np\n", target).size();
    }
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_RotatorSetAndGet);

}  // namespace
}  // namespace beamlink
