// SPDX-License-Identifier: MIT
// The text beneath an error's fixed message, and how the error display shows it.
#include "ErrorAdvice.h"

#include <gtest/gtest.h>

#include <QMessageBox>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "EComPort.h"
#include "ErrorDisplay.h"
#include "ModalWatcher.h"

namespace beamlink {
namespace {

// The C library's text for an errno, decoded with the local 8-bit encoding, so the expectation
// matches the text that the advice embeds.
QString sys(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Only errnos with known advice get a remedy line. EWOULDBLOCK shares EBUSY's advice, ETIMEDOUT
// shares ECONNREFUSED's, and EIO gets none.
TEST(ErrorAdvice, OpenErrorsNameThePortTheDeviceTheCauseAndTheRemedy) {
    struct Case {
        int error;
        const char* remedy;  // nullptr: none known
    };
    const Case cases[] = {
        {ENOENT, "No such device: check the cable or the port name."},
        {EACCES,
         "No permission to use the device: join the dialout group (sudo usermod -aG dialout "
         "$USER) and log in again."},
        {EBUSY, "Another program has the port open: close it, or choose another port."},
        {EWOULDBLOCK, "Another program has the port open: close it, or choose another port."},
        {ECONNREFUSED,
         "No server at that address: check that the network serial server runs, and its host "
         "and port number."},
        {ETIMEDOUT,
         "No server at that address: check that the network serial server runs, and its host "
         "and port number."},
        {EIO, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        // COM12 shows as /dev/ttyS11, and COM3 further down as /dev/ttyS2: the device number is
        // the COM number minus one. The empty settings path adds nothing to open errors.
        QString expected = QStringLiteral("Port: COM12\nDevice: /dev/ttyS11\nSystem error %1: %2")
                               .arg(c.error)
                               .arg(sys(c.error));
        if (c.remedy) {
            expected += QLatin1Char('\n') + QString::fromUtf8(c.remedy);
        }
        EXPECT_EQ(errorAdvice(EComPort(ComError::OpenFailed, c.error), {"COM12", ""}), expected);
    }
}

TEST(ErrorAdvice, NamesNetworkPortsAndEmptyNames) {
    // The IPv6 host loses its brackets, and the TCP port follows after a colon.
    EXPECT_EQ(deviceOfPort("rfc2217://[::1]:7000"), "network port ::1:7000");
    // An empty name shows as "(empty name)" with no device, and an error without an errno adds no
    // system-error line.
    EXPECT_EQ(errorAdvice(EComPort(ComError::SetStateFailed), {"", ""}),
              QStringLiteral("Port: (empty name)\nDevice: none"));
}

TEST(ErrorAdvice, StoreErrorsNameTheFileAndTheReason) {
    // Store errors name the settings file, taken from the second field, and the reason given to
    // the exception. They carry no port or device lines.
    EXPECT_EQ(errorAdvice(EComPort(ComError::StoreFailed, -1, "Read-only file system"),
                          {"COM1", "/srv/station/SerialPort.ini"}),
              QStringLiteral("Settings file: /srv/station/SerialPort.ini\n"
                             "Reason: Read-only file system"));
    // The fixed message never carries the reason.
    EXPECT_STREQ(EComPort(ComError::StoreFailed, -1, "Read-only file system").what(),
                 "Failed to store settings");
}

TEST(ErrorAdvice, OtherErrorsGetNothing) {
    // Exceptions other than EComPort get an empty string, so no text appears beneath the message.
    EXPECT_TRUE(errorAdvice(std::runtime_error("x"), {"COM1", ""}).isEmpty());
}

// The installed explainer's text goes beneath the unchanged message; a failing explainer costs
// nothing but its text.
TEST(ErrorAdvice, ErrorDisplayShowsTheExplanationBeneathTheMessage) {
    testing::ModalWatcher watcher;
    setErrorExplainer([](const std::exception& e) {
        return errorAdvice(e, {"COM3", "/x/SerialPort.ini"});
    });
    runWindowHandler([] { throw EComPort(ComError::OpenFailed, EBUSY); });
    // A throwing explainer still lets the box appear, only without informative text.
    setErrorExplainer([](const std::exception&) -> QString { throw std::runtime_error("no"); });
    runWindowHandler([] { throw EComPort(ComError::OpenFailed, EBUSY); });
    // An empty explainer removes the previous one.
    setErrorExplainer({});
    runWindowHandler([] { throw EComPort(ComError::OpenFailed, EBUSY); });

    ASSERT_EQ(watcher.messageBoxes().size(), 3u);
    for (const auto& box : watcher.messageBoxes()) {
        // The main text stays what() for every explainer. No full stop is added because ')' sorts
        // before '.'.
        EXPECT_EQ(box.text, QStringLiteral("Unable to open com port (win error code: 16)"));
        EXPECT_EQ(box.icon, QMessageBox::Critical);
        EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }
    EXPECT_TRUE(watcher.messageBoxes()[0].informativeText.startsWith(
        QStringLiteral("Port: COM3\nDevice: /dev/ttyS2\nSystem error 16: ")));
    EXPECT_TRUE(watcher.messageBoxes()[1].informativeText.isEmpty());
    EXPECT_TRUE(watcher.messageBoxes()[2].informativeText.isEmpty());
}

}  // namespace
// The step the component names goes beside the fixed message, before the system error.
TEST(ErrorAdvice, SaysWhichStepFailed) {
    // The step named by the exception's third argument goes between the device line and the
    // system-error line.
    EXPECT_EQ(errorAdvice(EComPort(ComError::SetStateFailed, EIO, "TIOCMBIC: lowering DTR and RTS"),
                          {"COM12", ""}),
              QStringLiteral("Port: COM12\nDevice: /dev/ttyS11\nStep: TIOCMBIC: lowering DTR and "
                             "RTS\nSystem error 5: %1")
                  .arg(sys(EIO)));
}

}  // namespace beamlink
