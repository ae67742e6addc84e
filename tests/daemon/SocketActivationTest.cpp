// SPDX-License-Identifier: MIT
#include "SocketActivation.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"
#include "UniqueFd.h"

extern char** environ;

namespace beamlink::daemon {
namespace {

using posix::UniqueFd;

// Builds a Unix-domain address. The struct is zeroed first and strncpy copies at most sizeof
// sun_path - 1 bytes, so the last byte always stays a terminator and an over-long path is cut
// short.
sockaddr_un unixAddress(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

// Connects to the activator's socket once it listens (bounded), and returns the connection.
UniqueFd connectWhenListening(const std::string& path, int type) {
    const auto address = unixAddress(path);
    // Up to 100 attempts 50 ms apart, about 5 s in all, because the activator creates its sockets
    // only after it is spawned. Each attempt uses a fresh socket.
    for (int attempt = 0; attempt < 100; ++attempt) {
        UniqueFd fd(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            return fd;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Returns an invalid UniqueFd, which activate records as an empty greeting.
    ADD_FAILURE() << "nothing listens at " << path;
    return UniqueFd();
}

// Everything fd yields until end of file, or until 10 s have passed.
std::string readAll(int fd) {
    std::string text;
    // The 10 s deadline is checked again after every 200 ms poll, so a silent descriptor cannot
    // hang the test. A poll error or timeout just loops, while a read of 0 (end of file) or an
    // error ends the text.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 200) != 1) {
            continue;
        }
        char buffer[1024];
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

// Outcome of one activator run. exitStatus stays -1 when the spawn failed or the process did not
// exit normally, including when it was killed.
struct Activated {
    std::string report;                  // the probe's standard output
    std::vector<std::string> greetings;  // what each client connection received
    int exitStatus = -1;
};

// systemd's own socket activator, listening on the given paths, starting our probe when the first
// client connects.
Activated activate(const std::vector<std::string>& options, const std::vector<std::string>& paths,
                   int clientType) {
    // The pipe is created close-on-exec. dup2 onto descriptor 1 in the child yields a copy without
    // that flag, so only standard output carries the write end across exec.
    int out[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    UniqueFd reader(out[0]);
    UniqueFd writer(out[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, writer.get(), 1);

    // The argument order is the program, one --listen per path, the options, then the probe. For
    // example, with a.sock and b.sock plus --fdname=rotator:web, the first listened socket is
    // named rotator and the second web.
    std::vector<std::string> arguments = {"systemd-socket-activate"};
    for (const auto& path : paths) {
        arguments.push_back("--listen=" + path);
    }
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(DAEMON_LISTEN_PROBE);
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        // The pointers from data() stay valid because arguments is not changed after this loop.
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its write end. Without this, reading the report would never see end of
    // file, since the parent itself would still hold a writer.
    writer.reset();
    Activated result;
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start systemd-socket-activate: " << std::strerror(spawned);
        return result;
    }

    // Clients connect in path order, and the first connection is what starts the probe. Each
    // greeting is then read to end of file; the probe closes every client after greeting it, in
    // the order of its sockets.
    std::vector<UniqueFd> clients;
    for (const auto& path : paths) {
        clients.push_back(connectWhenListening(path, clientType));
    }
    for (const auto& client : clients) {
        result.greetings.push_back(client.valid() ? readAll(client.get()) : "");
    }
    // The report is read only after the greetings, once the probe has finished with its clients.
    result.report = readAll(reader.get());
    int status = 0;
    // Waits up to 100 × 50 ms for the exit. After that the process is killed and reaped, so the
    // test never leaves a child behind.
    for (int i = 0; i < 100 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    // WEXITSTATUS is meaningful only for a normal exit. A kill or a signal gives -1.
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

TEST(SocketActivationTest, TakesTheNamedListeningSocketsFromSystemdSocketActivate) {
    testing::TempDir dir;
    {
        auto run = activate({"--fdname=rotator"}, {dir.file("rotator.sock")}, SOCK_STREAM);
        EXPECT_EQ(run.report, "environment unset\nsocket 3 rotator cloexec\n");
        EXPECT_EQ(run.greetings, std::vector<std::string>{"hello rotator\n"});
        EXPECT_EQ(run.exitStatus, 0);
    }
    {
        // A colon-separated --fdname names the descriptors in --listen order: rotator at 3 and web
        // at 4.
        auto run = activate({"--fdname=rotator:web"}, {dir.file("a.sock"), dir.file("b.sock")},
                            SOCK_STREAM);
        EXPECT_EQ(run.report,
                  "environment unset\nsocket 3 rotator cloexec\nsocket 4 web cloexec\n");
        EXPECT_EQ(run.greetings, (std::vector<std::string>{"hello rotator\n", "hello web\n"}));
    }
}

TEST(SocketActivationTest, RefusesASocketOfAnotherTypeFromSystemdSocketActivate) {
    testing::TempDir dir;
    // A seqpacket socket is still taken by the activator, but the probe reports it rejected as
    // not-stream and exits 0.
    auto run =
        activate({"--seqpacket", "--fdname=rotator"}, {dir.file("rotator.sock")}, SOCK_SEQPACKET);
    EXPECT_EQ(run.report, "environment unset\nrejected 3 rotator not-stream\n");
    EXPECT_EQ(run.exitStatus, 0);
}

// Descriptors 3.. set up here: every kind a manager could hand over by mistake.
class PassedDescriptors : public ::testing::Test {
protected:
    // Any descriptors the runner left open at 3..6 are moved to 100 or above and closed. This lets
    // pass put the test's own descriptors exactly at 3.., and TearDown puts the runner's ones
    // back.
    void SetUp() override {
        // Whatever the runner left at 3.. waits aside and comes back afterwards.
        for (int target = 3; target < 3 + maxPassed; ++target) {
            // F_DUPFD_CLOEXEC fails on a number that is not open, so only open descriptors are set
            // aside.
            const int aside = ::fcntl(target, F_DUPFD_CLOEXEC, 100);
            if (aside >= 0) {
                aside_.push_back({target, aside});
                ::close(target);
            }
        }
    }
    // A new descriptor, first moved out of the range it is to be passed in.
    static int high(int fd) {
        // A new descriptor takes the lowest free number, which may lie in 3..6. Moving it to 200
        // or above keeps it from being overwritten by a later dup2 in pass.
        const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 200);
        ::close(fd);
        return moved;
    }
    void pass(const std::vector<int>& fds) {
        // At most maxPassed descriptors, the range that SetUp cleared.
        ASSERT_LE(fds.size(), static_cast<std::size_t>(maxPassed));
        for (int fd : fds) {
            // Descriptors land at 3, 4, … in the order given, and each high copy is closed.
            const int target = 3 + static_cast<int>(passed_.size());
            ASSERT_EQ(::dup2(fd, target), target);
            ::close(fd);
            passed_.push_back(target);
        }
    }
    void TearDown() override {
        for (int fd : passed_) {
            ::close(fd);
        }
        for (auto [target, aside] : aside_) {
            ::dup2(aside, target);
            ::close(aside);
        }
        ::unsetenv("LISTEN_PID");
        ::unsetenv("LISTEN_FDS");
        ::unsetenv("LISTEN_FDNAMES");
    }
    static int listeningLoopback() {
        // sin_port stays 0 from the zeroed struct, so the kernel picks a free loopback port.
        int fd = high(::socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(fd, 4), 0);
        return fd;
    }
    static constexpr int maxPassed = 4;
    std::vector<int> passed_;
    std::vector<std::pair<int, int>> aside_;
};

TEST_F(PassedDescriptors, KeepsListeningStreamsAndClosesTheRest) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    ::close(pipeFds[1]);
    // Resulting layout: 3 a listening stream, 4 a pipe's read end, 5 a datagram socket, 6 a stream
    // that is neither bound nor listening.
    pass({listeningLoopback(), high(pipeFds[0]), high(::socket(AF_INET, SOCK_DGRAM, 0)),
          high(::socket(AF_INET, SOCK_STREAM, 0))});  // the last bound nowhere, not listening
    ::setenv("LISTEN_PID", std::to_string(::getpid()).c_str(), 1);
    ::setenv("LISTEN_FDS", "4", 1);
    ::setenv("LISTEN_FDNAMES", "rotator:pipe:datagram:idle", 1);

    Activation activation = takeActivatedSockets();
    ASSERT_EQ(activation.sockets.size(), 1u);
    EXPECT_EQ(activation.sockets[0].fd.get(), 3);
    EXPECT_EQ(activation.sockets[0].name, "rotator");
    // The kept socket must have close-on-exec set, even though dup2 left it cleared.
    EXPECT_NE(::fcntl(3, F_GETFD) & FD_CLOEXEC, 0);
    ASSERT_EQ(activation.rejected.size(), 3u);
    const std::vector<std::pair<std::string, Rejection>> expected = {
        {"pipe", Rejection::NotASocket},
        {"datagram", Rejection::NotStream},
        {"idle", Rejection::NotListening},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(activation.rejected[i].fd, 4 + static_cast<int>(i));
        EXPECT_EQ(activation.rejected[i].name, expected[i].first);
        EXPECT_EQ(activation.rejected[i].why, expected[i].second);
        // F_GETFD returns -1 on a closed descriptor, which proves each rejected one was closed.
        EXPECT_LT(::fcntl(activation.rejected[i].fd, F_GETFD), 0) << "left open";
    }
    // Cleared so that TearDown does not close numbers the activation took over or already closed.
    passed_ = {};  // taken over by the activation
}

TEST_F(PassedDescriptors, TakesNothingMeantForAnotherProcessOrMiscounted) {
    struct Case {
        std::string pid;
        const char* count;
        const char* names;
        std::size_t taken;
        const char* firstName;
    };
    const std::string self = std::to_string(::getpid());
    // The first three cases take nothing. The last two take descriptor 3 but name it "unknown",
    // because the names are missing or their count differs from LISTEN_FDS. Every case must remove
    // all three variables.
    const std::vector<Case> cases = {
        {std::to_string(::getpid() + 1), "1", "rotator", 0, nullptr},  // for another process
        {self, "0", nullptr, 0, nullptr},
        {self, "x", nullptr, 0, nullptr},
        {self, "1", nullptr, 1, "unknown"},          // no names given
        {self, "1", "rotator:extra", 1, "unknown"},  // names that do not match the count
    };
    // A single listening socket at 3 serves every case in turn.
    pass({listeningLoopback()});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pid + " " + c.count);
        ::setenv("LISTEN_PID", c.pid.c_str(), 1);
        ::setenv("LISTEN_FDS", c.count, 1);
        // With no names given, LISTEN_FDNAMES stays unset from the previous case's take.
        if (c.names != nullptr) {
            ::setenv("LISTEN_FDNAMES", c.names, 1);
        }
        Activation activation = takeActivatedSockets();
        EXPECT_EQ(std::getenv("LISTEN_PID"), nullptr);
        EXPECT_EQ(std::getenv("LISTEN_FDS"), nullptr);
        EXPECT_EQ(std::getenv("LISTEN_FDNAMES"), nullptr);
        ASSERT_EQ(activation.sockets.size(), c.taken);
        if (c.taken > 0) {
            EXPECT_EQ(activation.sockets[0].name, c.firstName);
            ::fcntl(3, F_SETFD, 0);
            activation.sockets[0].fd.release();  // kept for the next case
        }
    }
}

}  // namespace
}  // namespace beamlink::daemon
