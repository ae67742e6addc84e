// SPDX-License-Identifier: MIT
#include "StoreSettings.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>

#include "EComPort.h"
#include "FileSizeLimit.h"
#include "TempDir.h"

namespace beamlink {
namespace {

using testing::readText;
using testing::TempDir;
using testing::writeText;

// Every value here differs from the defaults shown in the "defaults" case (COM1, 9600, 1, 8, None,
// None), so a store shows each key changing: COM3, 19200, 2, 7, Even, Hardware.
PortSettings hardwareSettings() {
    PortSettings s;
    s.Port = "COM3";
    s.BaudRate = TBaudRate::br19200;
    s.DataBits = TDataBits::dbSeven;
    s.StopBits = TStopBits::sbTwoStopBits;
    s.Parity.Bits = TParityBits::prEven;
    s.FlowControl.apply(TFlowControl::fcHardware);
    return s;
}

// Only the rate becomes custom; CustomBaudRate keeps its default, which the expected file writes
// as 9600.
PortSettings customRate() {
    PortSettings s;
    s.BaudRate = TBaudRate::brCustom;
    return s;
}

// Space parity and 1.5 stop bits cover the rarer values, and a flow control set for one direction
// only is stored as FlowControl=Custom.
PortSettings customFlow() {
    PortSettings s;
    s.Parity.Bits = TParityBits::prSpace;
    s.StopBits = TStopBits::sbOne5StopBits;
    s.FlowControl.XonXoffIn = true;  // only one direction: no named summary
    return s;
}

// One table row: a name for SCOPED_TRACE, the settings to store, and the whole file text expected
// afterwards.
struct StoreCase {
    const char* name;
    PortSettings settings;
    const char* file;
};

// Each case writes into a fresh directory, so the file does not exist beforehand. The expected
// text fixes the key order as Port, BaudRate, then CustomBaudRate only for a custom rate, then
// StopBits, DataBits, Parity and FlowControl.
TEST(StoreSettings, WritesTheKeysInOrder) {
    const StoreCase cases[] = {
        {"defaults", PortSettings{},
         "[ComPort1]\nPort=COM1\nBaudRate=9600\nStopBits=1\nDataBits=8\nParity=None\n"
         "FlowControl=None\n"},
        {"changed settings", hardwareSettings(),
         "[ComPort1]\nPort=COM3\nBaudRate=19200\nStopBits=2\nDataBits=7\nParity=Even\n"
         "FlowControl=Hardware\n"},
        {"custom rate", customRate(),
         "[ComPort1]\nPort=COM1\nBaudRate=Custom\nCustomBaudRate=9600\nStopBits=1\nDataBits=8\n"
         "Parity=None\nFlowControl=None\n"},
        {"custom flow", customFlow(),
         "[ComPort1]\nPort=COM1\nBaudRate=9600\nStopBits=1.5\nDataBits=8\nParity=Space\n"
         "FlowControl=Custom\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new TempDir per case keeps a file written by one case from being read by the next.
        TempDir dir;
        storeSettingsToIni(c.settings, "ComPort1", dir.file("SerialPort.ini"));
        EXPECT_EQ(readText(dir.file("SerialPort.ini")), c.file);
    }
}

TEST(StoreSettings, RewritesOnlyItsOwnKeys) {
    TempDir dir;
    const std::string path = dir.file("SerialPort.ini");
    // The [Other] section also has a Port key, so a store that matched keys without regard to
    // their section would change COM9.
    writeText(path, "[Other]\nPort=COM9\n\n[ComPort1]\nPort=COM2\nExtra=1\n");

    storeSettingsToIni(customRate(), "ComPort1", path);
    // Back to a listed rate: the stale CustomBaudRate line stays, as nothing is erased.
    storeSettingsToIni(hardwareSettings(), "ComPort1", path);

    // Within [ComPort1] the existing Port line is changed where it stands and Extra is kept. Keys
    // the section lacked are appended after its last line, so BaudRate follows Extra.
    EXPECT_EQ(readText(path),
              "[Other]\nPort=COM9\n\n[ComPort1]\nPort=COM3\nExtra=1\nBaudRate=19200\n"
              "CustomBaudRate=9600\nStopBits=2\nDataBits=7\nParity=Even\nFlowControl=Hardware\n");
}

// Passes only when the store throws EComPort with the StoreFailed code and the fixed message. A
// store that returns normally is recorded as a failure, and other exception types leave this
// function uncaught.
void expectStoreFailed(const PortSettings& settings, const std::string& path) {
    try {
        storeSettingsToIni(settings, "ComPort1", path);
        ADD_FAILURE() << "store succeeded";
    } catch (const EComPort& e) {
        EXPECT_EQ(e.Code(), ComError::StoreFailed);
        EXPECT_STREQ(e.what(), "Failed to store settings");
    }
}

TEST(StoreSettings, FailureIsOneFixedMessageAndKeepsTheOldFile) {
    TempDir dir;
    const std::string path = dir.file("SerialPort.ini");
    const std::string old = "[ComPort1]\nPort=COM1\nBaudRate=9600\n";
    writeText(path, old);
    {
        // The limit is only four bytes above the old text's size and lasts only for this block, so
        // it is lifted before the file is read back.
        testing::FileSizeLimit limit(old.size() + 4);
        expectStoreFailed(hardwareSettings(), path);
    }
    EXPECT_EQ(readText(path), old);
    // The directory still holds just SerialPort.ini, so the failed store left no other file
    // behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

    std::filesystem::create_directory(dir.file("isdir"));
    // The target path is a directory; the store must fail, and the directory must still be there
    // afterwards.
    expectStoreFailed(PortSettings{}, dir.file("isdir"));
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("isdir")));

    // A port name with a line break would add keys of its own to the file.
    PortSettings injected;
    injected.Port = "COM1\nFlowControl=Hardware";
    // The whole store is refused, so not even the valid keys reach the file.
    expectStoreFailed(injected, path);
    EXPECT_EQ(readText(path), old);
}

// Device, inode, mode and rdev together tell whether a path still names the same node of the same
// type, so a node replaced by a new file compares unequal.
struct NodeId {
    dev_t dev;
    ino_t ino;
    mode_t mode;
    dev_t rdev;
    bool operator==(const NodeId&) const = default;
};

// lstat describes a symbolic link itself rather than its target. A path that cannot be examined
// gives all zeros, which differs from any existing node's mode.
NodeId nodeId(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return {0, 0, 0, 0};
    }
    return {st.st_dev, st.st_ino, st.st_mode, st.st_rdev};
}

// A store that blocks on a FIFO is a failure of its own; the FIFO is then opened for writing so
// the blocked reader sees an end of file and the test can go on.
void expectRefusedWithoutBlocking(const std::string& path, const std::string& fifo) {
    // The store runs on its own thread so that one stuck opening a FIFO cannot hang the test. The
    // lambda returns no code on success and the EComPort code on failure.
    auto store = std::async(std::launch::async, [&] {
        try {
            storeSettingsToIni(PortSettings{}, "ComPort1", path);
            return std::optional<ComError>{};
        } catch (const EComPort& e) {
            return std::optional<ComError>{e.Code()};
        }
    });
    if (store.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "store blocked";
        // Opening a FIFO write-only with O_NONBLOCK fails at once while no reader is waiting. The
        // loop therefore retries every 10 ms, for at most about 10 s, until the store's blocked
        // open has been paired and released.
        for (int tries = 0; tries < 1000 && store.wait_for(std::chrono::milliseconds(10)) !=
                                                std::future_status::ready;
             ++tries) {
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    // get() waits for the thread. Both a successful store and any code other than StoreFailed fail
    // the check.
    EXPECT_EQ(store.get(), std::optional<ComError>{ComError::StoreFailed});
}

// A character device to point links at: a fresh node in the test's own directory when the
// system allows one, so a store that wrongly writes through the link can only ever replace that.
std::optional<std::string> deviceNode(const TempDir& dir) {
    const std::string node = dir.file("null-device");
    if (::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        return node;
    }
    // Without the right to make nodes there is none to change /dev either.
    if (::access("/dev", W_OK) != 0) {
        // /dev/null is used only when /dev cannot be written, so a faulty store cannot replace it.
        return std::string("/dev/null");
    }
    // With no device to use, the test checks only the FIFO and the folder.
    return std::nullopt;
}

// In every case the link must stay a link with the same target text, and the stored text must land
// in the file the link resolves to.
TEST(StoreSettings, WritesThroughALinkOnlyToARegularFile) {
    const std::string stored =
        "[ComPort1]\nPort=COM1\nBaudRate=9600\nStopBits=1\nDataBits=8\nParity=None\n"
        "FlowControl=None\n";
    struct LinkCase {
        const char* name;
        const char* linkTo;
        const char* targetBefore;  // nullptr: no target yet
        const char* readBack;      // where the stored text lands
    };
    const LinkCase cases[] = {
        {"regular file", "real.ini", "[Other]\nx=1\n", "real.ini"},
        {"missing file", "new.ini", nullptr, "new.ini"},
        {"file in a folder", "sub/real.ini", "", "sub/real.ini"},
        {"link to a link", "second-link", "", "real.ini"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::filesystem::create_directory(dir.file("sub"));
        // The second link is made in every case so that the "link to a link" case has the middle
        // of its chain: SerialPort.ini to second-link to real.ini.
        std::filesystem::create_symlink("real.ini", dir.file("second-link"));
        if (c.targetBefore != nullptr) {
            // The old text goes to readBack, which for the chain is real.ini at its end; an empty
            // string still creates the file.
            writeText(dir.file(c.readBack), c.targetBefore);
        }
        const std::string link = dir.file("SerialPort.ini");
        std::filesystem::create_symlink(c.linkTo, link);

        storeSettingsToIni(PortSettings{}, "ComPort1", link);

        EXPECT_TRUE(std::filesystem::is_symlink(link));
        EXPECT_EQ(std::filesystem::read_symlink(link), c.linkTo);
        const std::string before = c.targetBefore != nullptr ? c.targetBefore : "";
        // For example, "[Other]\nx=1\n" followed by the stored section: existing text is kept and
        // the new section is appended. A missing target yields the stored text alone.
        EXPECT_EQ(readText(dir.file(c.readBack)), before + stored);
    }
}

TEST(StoreSettings, RefusesDevicesFifosAndFolders) {
    TempDir dir;
    const auto device = deviceNode(dir);
    // The same FIFO serves both as a target and as the node that expectRefusedWithoutBlocking
    // opens to release a blocked store.
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0644), 0);
    std::filesystem::create_directory(dir.file("folder"));
    // The file inside the folder shows at the end that the folder's contents were not touched.
    writeText(dir.file("folder/inside"), "x");

    std::vector<std::string> targets = {dir.file("fifo"), dir.file("folder")};
    if (device) {
        targets.push_back(*device);
    }
    for (const auto& target : targets) {
        SCOPED_TRACE(target);
        const NodeId before = nodeId(target);
        for (const bool throughLink : {true, false}) {
            SCOPED_TRACE(throughLink ? "through a link" : "the path itself");
            TempDir storeDir;
            std::string path = target;
            if (throughLink) {
                path = storeDir.file("SerialPort.ini");
                std::filesystem::create_symlink(target, path);
            }
            expectRefusedWithoutBlocking(path, dir.file("fifo"));
            // An unchanged NodeId means the target was neither removed nor replaced by a regular
            // file.
            EXPECT_EQ(nodeId(target), before);
            if (throughLink) {
                EXPECT_TRUE(std::filesystem::is_symlink(path));
                // Only the link remains in storeDir, so no temporary file was left beside it.
                EXPECT_EQ(std::distance(std::filesystem::directory_iterator(storeDir.path()), {}),
                          1);
            }
        }
    }
    EXPECT_EQ(readText(dir.file("folder/inside")), "x");
    // The count is 3 when deviceNode made its own node (FIFO, folder and node), and 2 with
    // /dev/null or no device.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}),
              device && *device != "/dev/null" ? 3 : 2);
}

TEST(StoreSettings, RefusesAReadOnlyFile) {
    // Decided by the mode bits for every caller, root included: a file nobody may write to is
    // left alone, as a profile service does.
    for (const bool throughLink : {false, true}) {
        SCOPED_TRACE(throughLink ? "through a link" : "the file itself");
        TempDir dir;
        const std::string file = dir.file(throughLink ? "real.ini" : "SerialPort.ini");
        const std::string old = "[ComPort1]\nPort=COM2\n";
        writeText(file, old);
        ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
        if (throughLink) {
            std::filesystem::create_symlink("real.ini", dir.file("SerialPort.ini"));
        }
        expectStoreFailed(hardwareSettings(), dir.file("SerialPort.ini"));
        EXPECT_EQ(readText(file), old);
        // The mode is still 0444, so the store did not change permissions in order to write.
        EXPECT_EQ(nodeId(file).mode & 07777, 0444u);
    }
}

TEST(StoreSettings, ReadsAtMostOneMebibyte) {
    // 1 << 20 = 1048576 bytes.
    const std::size_t limit = std::size_t{1} << 20;
    const std::string keys =
        "[ComPort1]\nPort=COM1\nBaudRate=9600\nStopBits=1\nDataBits=8\nParity=None\n"
        "FlowControl=None\n";
    TempDir dir;
    const std::string path = dir.file("SerialPort.ini");

    // One byte over the limit: the store must be refused and the file left exactly as it was.
    const std::string tooBig(limit + 1, '\n');
    writeText(path, tooBig);
    expectStoreFailed(PortSettings{}, path);
    // EXPECT_TRUE on == keeps Google Test from printing megabyte-long strings on failure.
    EXPECT_TRUE(readText(path) == tooBig);

    // Exactly at the limit the store is accepted. With no [ComPort1] section in the file, the keys
    // are appended after the blank lines.
    const std::string emptyLines(limit, '\n');
    writeText(path, emptyLines);
    storeSettingsToIni(PortSettings{}, "ComPort1", path);
    EXPECT_TRUE(readText(path) == emptyLines + keys);
}

TEST(StoreSettings, FailsWhenAnotherStoreHoldsTheFileTooLong) {
    TempDir dir;
    const std::string path = dir.file("SerialPort.ini");
    const std::string old = "[ComPort1]\nPort=COM2\n";
    writeText(path, old);
    // A separate open file holds an exclusive flock for the whole store call, so the store's own
    // lock on this file conflicts and the store must give up with StoreFailed.
    const int holder = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    expectStoreFailed(hardwareSettings(), path);
    EXPECT_EQ(readText(path), old);

    ::close(holder);
    // Once close() releases the lock, the same store succeeds and changes the file.
    storeSettingsToIni(hardwareSettings(), "ComPort1", path);
    EXPECT_NE(readText(path), old);
}

}  // namespace
}  // namespace beamlink
