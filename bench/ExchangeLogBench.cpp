// SPDX-License-Identifier: MIT
// What the exchange log costs the thread that answers CTS: one record logged (the line made and
// handed to the writer thread), beside one write of the same line to a local file, which is
// the most the log may cost.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "ExchangeLog.h"

namespace {

std::string scratchFile() {
    char path[] = "/tmp/beamlink-log-bench-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd >= 0) {
        ::close(fd);
    }
    return path;
}

// Below the log's queue limit, so every line is really queued.
constexpr int kLines = 5000;

void LogRecord(benchmark::State& state) {
    const std::string path = scratchFile();
    {
        beamlink::ExchangeLog log(path, [](const std::string&) { std::abort(); });
        for (auto _ : state) {
            log.recordSent("67 4320 101 12 \r");
        }
    }
    ::unlink(path.c_str());
}
BENCHMARK(LogRecord)->Iterations(kLines)->Repetitions(5)->ReportAggregatesOnly(true);

void LocalWrite(benchmark::State& state) {
    const std::string path = scratchFile();
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    const std::string line = beamlink::ExchangeLog::line(0, "sent", "67 4320 101 12");
    for (auto _ : state) {
        benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
    }
    ::close(fd);
    ::unlink(path.c_str());
}
BENCHMARK(LocalWrite)->Iterations(kLines)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
