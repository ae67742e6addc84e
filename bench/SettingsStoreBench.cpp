// SPDX-License-Identifier: MIT
// Time and peak memory of one settings store into a SerialPort.ini that holds nothing but empty
// lines, at several sizes. Each store runs in a child process so its peak RSS is its own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "StoreSettings.h"

namespace {

// Returns 0 when the store succeeded, 1 when it failed as a whole.
int storeOnce(const std::string& path) {
    try {
        beamlink::storeSettingsToIni(beamlink::PortSettings{}, "ComPort1", path);
        return 0;
    } catch (const std::exception&) {
        return 1;
    }
}

void run(const std::filesystem::path& dir, std::size_t bytes) {
    const std::string path = (dir / "SerialPort.ini").string();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << std::string(bytes, '\n');
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(storeOnce(path));
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || ::wait4(child, &status, 0, &usage) != child) {
        std::perror("fork/wait");
        std::exit(2);
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const char* outcome = !WIFEXITED(status)         ? "crashed"
                          : WEXITSTATUS(status) == 0 ? "stored"
                                                     : "refused";
    std::printf("%12zu  %-8s %10.1f %12ld\n", bytes, outcome, ms, usage.ru_maxrss / 1024);
}

}  // namespace

int main(int argc, char** argv) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "settings-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 2;
    }
    const std::filesystem::path dir = pattern;
    std::printf("%12s  %-8s %10s %12s\n", "bytes", "outcome", "time ms", "peak RSS MB");
    if (argc > 1) {
        for (int i = 1; i < argc; ++i) {
            run(dir, std::strtoull(argv[i], nullptr, 10));
        }
    } else {
        for (std::size_t bytes : {std::size_t{1} << 20, std::size_t{20'000'000}}) {
            run(dir, bytes);
        }
    }
    std::filesystem::remove_all(dir);
    return 0;
}
