// SPDX-License-Identifier: MIT
#pragma once
// The real beamlinkd as a child of the test: its own folder (working directory, HOME and
// XDG_CONFIG_HOME, so no developer's file counts and any file it writes is seen), standard error
// in a file there, an environment of the test's choosing, and a bounded wait for its end. A
// process still running when the test ends is killed.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BeamSim.h"
#include "TempDir.h"
#include "UniqueFd.h"

namespace beamlink::testing {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Polls a condition every 10 ms until it holds or the time is up.
inline bool eventually(const std::function<bool()>& condition, milliseconds limit) {
    const auto end = Clock::now() + limit;
    for (;;) {
        if (condition()) {
            return true;
        }
        if (Clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(milliseconds(10));
    }
}

class ServiceProcess {
public:
    struct Options {
        std::vector<std::string> args;  // after the program's name
        std::vector<std::string> env;   // NAME=value, beyond PATH, HOME, XDG_...
        std::vector<std::string> program = {BEAMLINKD_EXE};  // a launcher may go first
        bool journalStream = false;  // JOURNAL_STREAM names the standard error file
    };

    ServiceProcess(const TempDir& dir, std::vector<std::string> args)
        : ServiceProcess(dir, Options{std::move(args), {}}) {}
    ServiceProcess(const TempDir& dir, Options options)
        : errPath_(dir.file("stderr.txt")), outPath_(dir.file("stdout.txt")) {
        const std::string home = dir.path().string();
        const std::string configHome = dir.file("config");
        ::mkdir(configHome.c_str(), 0700);
        // Created before the child, so JOURNAL_STREAM can name it.
        posix::UniqueFd err(
            ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        posix::UniqueFd out(
            ::open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        std::vector<std::string> env = {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + home,
                                        "XDG_CONFIG_HOME=" + configHome, "LC_ALL=C.UTF-8"};
        if (options.journalStream) {
            struct stat st {};
            ::fstat(err.get(), &st);
            env.push_back("JOURNAL_STREAM=" + std::to_string(st.st_dev) + ":" +
                          std::to_string(st.st_ino));
        }
        env.insert(env.end(), options.env.begin(), options.env.end());
        std::vector<std::string> args = options.program;
        args.insert(args.end(), options.args.begin(), options.args.end());
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        // Only async-signal-safe calls between fork and exec: the test has threads.
        pid_ = ::fork();
        if (pid_ == 0) {
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            const int devNull = ::open("/dev/null", O_RDONLY);
            if (::chdir(home.c_str()) != 0 || devNull < 0 || ::dup2(devNull, 0) < 0 ||
                ::dup2(out.get(), 1) < 0 || ::dup2(err.get(), 2) < 0) {
                ::_exit(127);
            }
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
    }

    ~ServiceProcess() {
        if (!exited_) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    pid_t pid() const { return pid_; }
    void signal(int number) const { ::kill(pid_, number); }

    // The raw wait status once it ended within `limit`, else nothing (it still runs).
    std::optional<int> waitEnd(milliseconds limit) {
        if (exited_) {
            return status_;
        }
        eventually(
            [this] {
                exited_ = ::waitpid(pid_, &status_, WNOHANG) == pid_;
                return exited_;
            },
            limit);
        return exited_ ? std::optional<int>(status_) : std::nullopt;
    }
    bool running() { return !waitEnd(milliseconds(0)); }

    std::string err() const { return readText(errPath_); }
    std::string out() const { return readText(outPath_); }
    bool saidOnErr(const std::string& text, milliseconds limit) const {
        return eventually([&] { return err().find(text) != std::string::npos; }, limit);
    }

private:
    std::string errPath_;
    std::string outPath_;
    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = 0;
};

// A datagram socket of the test's own for NOTIFY_SOCKET: what the service tells systemd.
class NotifyListener {
public:
    explicit NotifyListener(const TempDir& dir) : path_(dir.file("notify")) {
        fd_ = posix::UniqueFd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        if (::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error("cannot bind " + path_);
        }
    }
    std::string env() const { return "NOTIFY_SOCKET=" + path_; }

    // The next message within `limit`, else nothing.
    std::optional<std::string> next(milliseconds limit) {
        const auto end = Clock::now() + limit;
        for (;;) {
            char buffer[4096];
            const ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (n >= 0) {
                std::string message(buffer, static_cast<std::size_t>(n));
                received_.push_back(message);
                return message;
            }
            if (Clock::now() >= end) {
                return std::nullopt;
            }
            std::this_thread::sleep_for(milliseconds(5));
        }
    }
    // Reads until a message starts with `prefix`; that message, or nothing within `limit`.
    std::optional<std::string> waitFor(const std::string& prefix, milliseconds limit) {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            const auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now());
            if (auto message = next(left); message && message->starts_with(prefix)) {
                return message;
            }
        }
        return std::nullopt;
    }
    // Every message read so far, in order.
    const std::vector<std::string>& received() const { return received_; }

private:
    std::string path_;
    posix::UniqueFd fd_;
    std::vector<std::string> received_;
};

// A TCP port on 127.0.0.1 that nothing listens on just now (bound, read and closed).
inline int freeLoopbackPort() {
    posix::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), size);
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

// beamlink.conf in the test's folder, given to the service with --config.
inline std::string writeConfig(const TempDir& dir, const std::string& text,
                               const std::string& name = "beamlink.conf") {
    const std::string path = dir.file(name);
    writeText(path, text);
    return path;
}

inline std::string urlOf(int port) {
    return "rfc2217://127.0.0.1:" + std::to_string(port);
}

// The simulated unit with CTS moved by the test only, a report before each rise.
inline std::unique_ptr<sim::BeamSim> steppedUnit(int port = 0) {
    sim::BeamSimOptions options;
    options.port = port;
    options.reportBeforeRise = true;
    return std::make_unique<sim::BeamSim>(options);
}

// One rise of CTS (after a fall), and the records it brought within `limit`.
inline std::vector<sim::ReceivedRecord> riseAndTake(sim::BeamSim& unit,
                                                    milliseconds limit = milliseconds(3000)) {
    unit.setCts(false);
    unit.setCts(true);
    std::vector<sim::ReceivedRecord> records;
    eventually(
        [&] {
            records = unit.takeRecords();
            return !records.empty();
        },
        limit);
    return records;
}

}  // namespace beamlink::testing
