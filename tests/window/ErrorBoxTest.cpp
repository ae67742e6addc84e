// SPDX-License-Identifier: MIT
// Errors through the real window: the error display keeps its fixed text, caption, icon and
// button, and adds beneath it what the operator needs (for a port that does not open: the port,
// its device, the system's words and the remedy; for settings that cannot be stored: the file
// and the reason); the status line says what to do.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <QMessageBox>
#include <cerrno>
#include <cstring>
#include <functional>

#include <filesystem>

#include "ModalWatcher.h"
#include "PtyPair.h"
#include "StationEngine.h"
#include "TempDir.h"
#include "WindowFixture.h"

namespace beamlink {
namespace {

using testing::clickEntry;

enum { kNone, kSend, kControl, kComInfo, kTime };

// A loopback TCP port with nobody listening: bound to find a free one, then released.
int refusedLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        throw std::runtime_error("no loopback port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

// Root opens any file; with its file-system identity set to nobody it meets the permission
// checks a plain user meets. Only the main thread's identity changes, for one scope.
class AsPlainUser {
public:
    AsPlainUser() : was_(::setfsuid(static_cast<uid_t>(-1))) {
        if (was_ == 0) {
            ::setfsuid(65534);
        }
    }
    ~AsPlainUser() { ::setfsuid(was_); }
    AsPlainUser(const AsPlainUser&) = delete;
    AsPlainUser& operator=(const AsPlainUser&) = delete;

private:
    int was_;
};

class ErrorBoxTest : public ::testing::Test {
protected:
    // Clicks "Send data to beam unit" on `port` and returns the one error display shown.
    testing::SeenMessageBox failToOpen(const std::string& port,
                                       const std::function<void()>& click = {}) {
        engine.comPort().setPort(port);
        EXPECT_TRUE(testing::showAndActivate(form));
        testing::ModalWatcher watcher;
        if (click) {
            click();
        } else {
            clickEntry(form, kSend);
        }
        EXPECT_EQ(watcher.messageBoxes().size(), 1u);
        return watcher.messageBoxes().empty() ? testing::SeenMessageBox{}
                                              : watcher.messageBoxes().front();
    }

    static void expectDescribedBox(const testing::SeenMessageBox& box, int errorNumber) {
        EXPECT_EQ(box.text,
                  QStringLiteral("Unable to open com port (win error code: %1)").arg(errorNumber));
        EXPECT_EQ(box.title, QStringLiteral("window_tests"));
        EXPECT_EQ(box.icon, QMessageBox::Critical);
        EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }

    testing::TempDir dir;
    testing::ScopedChdir cwd{dir.path()};
    StationEngine engine;
    TForm1 form{engine};
};

TEST_F(ErrorBoxTest, EachLikelyErrorNamesThePortItsDeviceTheCauseAndTheRemedy) {
    const int refused = refusedLoopbackPort();
    struct Case {
        std::string port;
        int error;
        std::string device;
        std::string step;
        const char* remedy;
    };
    const Case cases[] = {
        {dir.file("ttyGONE"), ENOENT, dir.file("ttyGONE"), "open " + dir.file("ttyGONE"),
         "No such device: check the cable or the port name."},
        {"rfc2217://127.0.0.1:" + std::to_string(refused), ECONNREFUSED,
         "network port 127.0.0.1:" + std::to_string(refused),
         "connecting to 127.0.0.1:" + std::to_string(refused),
         "No server at that address: check that the network serial server runs, and its host "
         "and port number."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        const auto box = failToOpen(c.port);
        expectDescribedBox(box, c.error);
        EXPECT_EQ(box.informativeText,
                  QString::fromStdString("Port: " + c.port + "\nDevice: " + c.device + "\nStep: " +
                                         c.step + "\nSystem error " + std::to_string(c.error) +
                                         ": " + std::strerror(c.error) + "\n" + c.remedy));
        EXPECT_EQ(testing::statusLineText(form),
                  c.port +
                      ": closed \u00b7 CTS off \u00b7 0 records sent \u00b7 no antenna "
                      "report\nLink down: Unable to open com port (win error code: " +
                      std::to_string(c.error) +
                      "). Choose the port in \"Update COM info\", or select another mode and then "
                      "this one again.");
        clickEntry(form, kNone);
        EXPECT_EQ(testing::statusLineText(form).find("Link down"), std::string::npos);
    }
}

TEST_F(ErrorBoxTest, NoPermissionSaysToJoinTheDialoutGroup) {
    const std::string device = dir.file("ttyLOCKED");
    testing::writeText(device, "");
    ::chmod(device.c_str(), 0);
    AsPlainUser plain;
    const auto box = failToOpen(device);
    expectDescribedBox(box, EACCES);
    EXPECT_TRUE(box.informativeText.endsWith(
        QStringLiteral("System error 13: %1\nNo permission to use the device: join the dialout "
                       "group (sudo usermod -aG dialout $USER) and log in again.")
            .arg(QString::fromLocal8Bit(std::strerror(EACCES)))))
        << box.informativeText.toStdString();
}

// The port held by another program: a plain user meets its exclusive mode (EBUSY), root meets
// its lock.
TEST_F(ErrorBoxTest, APortInUseSaysAnotherProgramHasIt) {
    test::PtyPair pty;
    const int holder = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    ASSERT_EQ(::ioctl(holder, TIOCEXCL), 0);
    const int expected = ::geteuid() == 0 ? EWOULDBLOCK : EBUSY;
    const auto box = failToOpen(pty.slavePath());
    ::close(holder);
    expectDescribedBox(box, expected);
    EXPECT_TRUE(box.informativeText.endsWith(
        QStringLiteral("\nAnother program has the port open: close it, or choose another port.")))
        << box.informativeText.toStdString();
}

// Markup in a port name is shown as typed.
TEST_F(ErrorBoxTest, InformativeTextIsPlainText) {
    const std::string port = dir.file("<b>tty</b>");
    engine.comPort().setPort(port);
    ASSERT_TRUE(testing::showAndActivate(form));
    bool plain = false;
    QTimer look;
    look.setInterval(10);
    QObject::connect(&look, &QTimer::timeout, &look, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
            plain = label != nullptr && label->textFormat() == Qt::PlainText &&
                    label->text().contains(QString::fromStdString(port));
            box->accept();
        }
    });
    look.start();
    clickEntry(form, kSend);
    EXPECT_TRUE(plain);
}

TEST_F(ErrorBoxTest, FailedStoreNamesTheFileAndTheReason) {
    std::filesystem::create_directory(dir.file("SerialPort.ini"));
    // The watcher cancels the settings dialog, then answers the error display.
    const auto box = failToOpen(dir.file("ttyNONE"), [&] { clickEntry(form, kComInfo); });
    EXPECT_EQ(box.text, QStringLiteral("Failed to store settings."));
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_TRUE(box.informativeText.startsWith(
        QString::fromStdString("Settings file: " + dir.file("SerialPort.ini") + "\nReason: ")))
        << box.informativeText.toStdString();
    EXPECT_GT(box.informativeText.size(),
              QString::fromStdString("Settings file: " + dir.file("SerialPort.ini") + "\nReason: ")
                  .size());
    EXPECT_EQ(testing::radioGroup(form)->ItemIndex(), kComInfo);
    EXPECT_NE(testing::statusLineText(form).find(
                  "\nSettings not stored: select another mode, then \"Update COM info\" "
                  "again."),
              std::string::npos)
        << testing::statusLineText(form);
}

}  // namespace
}  // namespace beamlink
