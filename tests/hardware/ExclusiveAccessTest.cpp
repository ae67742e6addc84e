// SPDX-License-Identifier: MIT
// A port held by one opening is refused to every other: to a second opening in the same
// program, and to another program run by a user that is not root.
#include <QCoreApplication>
#include <QFile>

#include "ComPort.h"
#include "EComPort.h"
#include "GuestUsb.h"
#include "PortDefaults.h"

namespace beamlink::hw {
namespace {

constexpr const char* kNobody = "65534";

class ExclusiveAccess : public ::testing::Test {
protected:
    void SetUp() override {
        tty = Usb::tty();
        settings = defaultPortSettings();
        settings.Port = tty;
        probe = QCoreApplication::applicationDirPath() + QStringLiteral("/hardware_open_probe");
        // As a member of the dialout group would have it.
        ASSERT_TRUE(QFile::setPermissions(
            QString::fromStdString(tty),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::WriteOther));
    }

    // The probe's outcome when run as nobody: "opened" or the error text.
    std::string openAsNobody() {
        std::string out;
        const int status =
            run(QStringLiteral("setpriv"),
                {QStringLiteral("--reuid=") + QLatin1String(kNobody),
                 QStringLiteral("--regid=") + QLatin1String(kNobody),
                 QStringLiteral("--clear-groups"), probe, QString::fromStdString(tty)},
                &out);
        EXPECT_EQ(status, 0) << out;
        while (!out.empty() && out.back() == '\n') {
            out.pop_back();
        }
        return out;
    }

    std::string tty;
    PortSettings settings;
    QString probe;
};

TEST_F(ExclusiveAccess, ASecondOpeningInTheSameProgramIsRefused) {
    TComPort first;
    first.setSettings(settings);
    first.Open();
    TComPort second;
    second.setSettings(settings);
    std::string failure;
    try {
        second.Open();
    } catch (const EComPort& e) {
        failure = e.what();
    }
    // Root passes the kernel's exclusive mode; the lock on the open device still refuses it.
    EXPECT_EQ(failure, "Unable to open com port (win error code: 11)");
    EXPECT_FALSE(second.Connected());
    EXPECT_TRUE(first.Connected());
    first.Close();
}

TEST_F(ExclusiveAccess, AnotherUserIsRefusedWhileOpenAndServedOnceClosed) {
    EXPECT_EQ(openAsNobody(), "opened");  // the permissions alone let nobody in
    TComPort first;
    first.setSettings(settings);
    first.Open();
    EXPECT_EQ(openAsNobody(), "Unable to open com port (win error code: 16)");  // EBUSY
    first.Close();
    EXPECT_EQ(openAsNobody(), "opened");
}

}  // namespace
}  // namespace beamlink::hw
