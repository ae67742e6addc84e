// SPDX-License-Identifier: MIT
// The Station dialog in the real window, driven by clicks and keys: it opens with the settings
// in effect, says why a field cannot be used, Cancel changes nothing, and OK writes a
// beamlink.conf that a fresh start of the real program reads, keeping the lines it does not know.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <filesystem>

#include "LockHolder.h"
#include "OnModal.h"
#include "OptionValues.h"
#include "PositionSource.h"
#include "StationConfig.h"
#include "StationControl.h"
#include "StationDialog.h"
#include "StationEngine.h"
#include "TempDir.h"
#include "WindowFixture.h"

namespace beamlink {
namespace {

using testing::labelText;
using testing::OnModal;
using testing::showAndActivate;

// Looks a widget up by object name anywhere below parent; a missing name is recorded as a failure
// that names it.
template <typename T>
T* child(QWidget* parent, const char* name) {
    T* w = parent->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

void click(QAbstractButton* b) {
    // The click lands 6 pixels in from the left edge at half height, rather than at the centre
    // that a default click uses.
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(6, b->height() / 2));
}

// Replaces the field's text as a user would: select all, then type.
void type(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    // Ctrl+A selects the whole text so Delete clears it; the new text is then typed key by key
    // through the field's own key handling.
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

QString errorText(QDialog* d, const char* name) {
    QLabel* label = child<QLabel>(d, name);
    // A hidden label counts as no error even if it still holds text from an earlier message.
    return label->isVisible() ? label->text() : QString();
}

// Each test gets a fresh temporary home, engine and window; the settings path points into a folder
// that does not exist yet, so a test can tell from its absence that nothing was saved.
class StationDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        form.station().setConfigPath(confPath);
        ASSERT_TRUE(showAndActivate(form));
        button = child<QPushButton>(&form, "StationButton");
    }

    // Clicks "Station…" and runs `action` on the dialog once it is up.
    void withDialog(const std::function<void(StationDialog*)>& action) {
        // The handler is set up before the click, since a modal dialog opened by the click may not
        // hand control back until it closes.
        OnModal<StationDialog> handler(action);
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_TRUE(handler.ran());
    }

    // Members are built in declaration order: confPath needs home and form needs engine, so
    // reordering them would use an object before it exists.
    testing::TempDir home;
    std::string confPath = home.file("config/beamlink/beamlink.conf");
    StationEngine engine;
    TForm1 form{engine};
    QPushButton* button = nullptr;
};

TEST_F(StationDialogTest, TheButtonSitsInFreeSpace) {
    // The label ends in the single ellipsis character U+2026, not three dots.
    EXPECT_EQ(button->text(), QStringLiteral("Station\u2026"));
    EXPECT_TRUE(button->isVisible());
    // The button may overlap none of these widgets and must lie wholly inside the window.
    for (const char* name : {"RadioGroup1", "SkyView", "Label3", "Label4", "Label1", "Label6",
                             "Label7", "StatusLine"}) {
        QWidget* w = child<QWidget>(&form, name);
        EXPECT_FALSE(w->geometry().intersects(button->geometry())) << name;
    }
    EXPECT_TRUE(form.rect().contains(button->geometry()));
}

TEST_F(StationDialogTest, CancelWritesNothingAndChangesNothing) {
    withDialog([](StationDialog* d) {
        EXPECT_EQ(d->objectName(), QStringLiteral("StationDialog"));
        EXPECT_TRUE(d->isModal());
        // A station source, a locator and a log are filled in, so Cancel has something to throw
        // away.
        click(child<QRadioButton>(d, "SourceStation"));
        type(child<QLineEdit>(d, "LocatorEdit"), QStringLiteral("JO22nb"));
        type(child<QLineEdit>(d, "LogEdit"), QStringLiteral("/tmp/never.csv"));
        click(child<QPushButton>(d, "CancelButton"));
    });
    // No config folder means no file was written, not even an empty one; the position source, the
    // log, Label4's text and the COM1 port all keep their starting state.
    EXPECT_FALSE(std::filesystem::exists(home.path() / "config"));
    EXPECT_EQ(engine.positionSource(), nullptr);
    EXPECT_FALSE(form.station().settings().log);
    EXPECT_EQ(labelText(form, "Label4"), "43.2");
    EXPECT_EQ(engine.comPort().Port(), "COM1");
}

TEST_F(StationDialogTest, OpensWithTheSettingsInEffect) {
    CommandLineOptions settings;
    // The settings are applied to the running station before the dialog opens, so the dialog must
    // show what is in effect; no file exists here.
    settings.station = Station{-33.925, 18.5, 12};
    settings.target = Body::tauA;
    settings.log = home.file("x.csv");
    settings.port = "ttyUSB4";
    ASSERT_EQ(form.station().apply(settings), "");
    withDialog([&](StationDialog* d) {
        EXPECT_EQ(child<QComboBox>(d, "PortCombo")->currentText(), QStringLiteral("ttyUSB4"));
        EXPECT_TRUE(child<QRadioButton>(d, "SourceStation")->isChecked());
        EXPECT_TRUE(child<QRadioButton>(d, "PlaceCoordinates")->isChecked());
        // Numbers are shown in their shortest form: 18.5 and 12, not padded decimals.
        EXPECT_EQ(child<QLineEdit>(d, "LatitudeEdit")->text(), QStringLiteral("-33.925"));
        EXPECT_EQ(child<QLineEdit>(d, "LongitudeEdit")->text(), QStringLiteral("18.5"));
        EXPECT_EQ(child<QLineEdit>(d, "HeightEdit")->text(), QStringLiteral("12"));
        EXPECT_EQ(child<QComboBox>(d, "BodyCombo")->currentText(), QStringLiteral("tau-a"));
        EXPECT_EQ(child<QLineEdit>(d, "LogEdit")->text(), QString::fromStdString(*settings.log));
        // The rotator address field is disabled because the source is the station, not a rotator.
        EXPECT_FALSE(child<QLineEdit>(d, "RotatorEdit")->isEnabled());
        EXPECT_TRUE(child<QPushButton>(d, "OkButton")->isEnabled());
        click(child<QPushButton>(d, "CancelButton"));
    });
}

TEST_F(StationDialogTest, InvalidInputSaysWhyBesideTheFieldAndKeepsOkDisabled) {
    withDialog([](StationDialog* d) {
        auto* ok = child<QPushButton>(d, "OkButton");
        click(child<QRadioButton>(d, "SourceStation"));
        auto* locator = child<QLineEdit>(d, "LocatorEdit");
        // An empty locator cannot be used either.
        EXPECT_FALSE(ok->isEnabled());
        // The reason is shown in the place's error label beside the fields.
        EXPECT_NE(errorText(d, "PlaceError"), QString());

        type(locator, QStringLiteral("JO22nb"));
        EXPECT_TRUE(ok->isEnabled());
        EXPECT_EQ(errorText(d, "PlaceError"), QString());
        // The centre of JO22nb, 52.0625 N 5.125 E, is shown with longitude to four decimals.
        EXPECT_EQ(child<QLabel>(d, "LocatorCentre")->text(),
                  QStringLiteral("centre 52.0625 N 5.1250 E"));

        struct Case {
            const char* field;
            const char* text;
            const char* error;
            const char* says;
        };
        // Each bad text must disable OK and put its reason in the field's own error label; typing
        // the old text back must re-enable OK, so each case starts from a valid dialog. A log path
        // with a blank before '#' would be cut at the comment when read back, and a leading blank
        // is trimmed by the reader, which is why both are refused.
        const Case cases[] = {
            {"LocatorEdit", "ZZ99", "PlaceError", "Maidenhead"},
            {"LogEdit", "/tmp/a #b", "LogError", "comment"},
            {"LogEdit", " /tmp/a", "LogError", "blanks"},
        };
        for (const Case& c : cases) {
            auto* edit = child<QLineEdit>(d, c.field);
            const QString before = edit->text();
            type(edit, QString::fromLatin1(c.text));
            EXPECT_FALSE(ok->isEnabled()) << c.text;
            EXPECT_TRUE(errorText(d, c.error).contains(QString::fromLatin1(c.says)))
                << c.text << ": " << errorText(d, c.error).toStdString();
            type(edit, before);
            EXPECT_TRUE(ok->isEnabled()) << c.text;
        }

        click(child<QRadioButton>(d, "PlaceCoordinates"));
        // A latitude of 91 is out of range; a comma is taken as the decimal mark, so 5,5 and then
        // 52,25 are accepted.
        type(child<QLineEdit>(d, "LatitudeEdit"), QStringLiteral("91"));
        type(child<QLineEdit>(d, "LongitudeEdit"), QStringLiteral("5,5"));
        EXPECT_FALSE(ok->isEnabled());
        EXPECT_TRUE(errorText(d, "PlaceError").contains(QStringLiteral("-90..90")));
        type(child<QLineEdit>(d, "LatitudeEdit"), QStringLiteral("52,25"));
        EXPECT_TRUE(ok->isEnabled()) << errorText(d, "PlaceError").toStdString();

        click(child<QRadioButton>(d, "SourceRotator"));
        // Switching to a rotator with the address field empty disables OK at once.
        EXPECT_FALSE(ok->isEnabled());
        type(child<QLineEdit>(d, "RotatorEdit"), QStringLiteral("70000"));
        // 70000 is above the largest TCP port, 65535.
        EXPECT_TRUE(errorText(d, "RotatorError").contains(QStringLiteral("1..65535")));
        type(child<QLineEdit>(d, "RotatorEdit"), QStringLiteral("4533"));
        EXPECT_TRUE(ok->isEnabled());
        click(child<QPushButton>(d, "CancelButton"));
    });
    // Nothing was saved, since the dialog was cancelled.
    EXPECT_FALSE(std::filesystem::exists(home.path() / "config"));
}

TEST_F(StationDialogTest, OkSavesKeepingUnknownLinesAndAppliesTheSourceAtOnce) {
    std::filesystem::create_directories(home.path() / "config/beamlink");
    // The file starts with a comment, an unknown name and a station place.
    testing::writeText(confPath, "# my station\ncolour=green\nstation=1,2\n");
    const std::string log = home.file("exchange.csv");
    withDialog([&](StationDialog* d) {
        click(child<QRadioButton>(d, "SourceStation"));
        click(child<QRadioButton>(d, "PlaceLocator"));
        type(child<QLineEdit>(d, "LocatorEdit"), QStringLiteral("JO22nb"));
        auto* body = child<QComboBox>(d, "BodyCombo");
        body->setFocus();
        QTest::keyClick(body, Qt::Key_Down);  // moon, then sun
        type(child<QLineEdit>(d, "LogEdit"), QString::fromStdString(log));
        click(child<QPushButton>(d, "OkButton"));
    });
    // The port was not touched: it is not written. The place replaces the file's other place.
    EXPECT_EQ(testing::readText(confPath),
              "# my station\ncolour=green\nlocator=JO22nb\ntarget=sun\nlog=" + log + "\n");
    // The new source is applied at once: a position source now exists, Label4 has moved off its
    // starting text, and the typed log path is in effect.
    ASSERT_NE(engine.positionSource(), nullptr);
    EXPECT_NE(engine.positionSource()->description().find("un"), std::string::npos);
    EXPECT_NE(labelText(form, "Label4"), "43.2");
    EXPECT_EQ(form.station().settings().log.value_or(""), log);

    // Back to the fixed position: applied at once too, and the place leaves the file.
    withDialog([](StationDialog* d) {
        click(child<QRadioButton>(d, "SourceFixed"));
        // Clearing the log field removes its line; the fixed source takes the locator and target
        // lines out with it.
        type(child<QLineEdit>(d, "LogEdit"), QString());
        click(child<QPushButton>(d, "OkButton"));
    });
    EXPECT_EQ(engine.positionSource(), nullptr);
    EXPECT_EQ(labelText(form, "Label4"), "43.2");
    EXPECT_EQ(testing::readText(confPath), "# my station\ncolour=green\n");
}

// The tracker and pointing fields: shown as in effect, a bad value said and OK held, OK keeps
// what was not touched and applies the corrections at once; azel.dat as the source.
TEST_F(StationDialogTest, TrackerFieldsAndAzelAreKeptAndApplied) {
    std::filesystem::create_directories(home.path() / "config/beamlink");
    testing::writeText(confPath, "park=180,90\nazimuth-offset=1.5\n");
    // The settings are built from the file alone through the same combining a start uses, so the
    // dialog opens with park and azimuth offset in effect.
    CommandLineOptions settings = combineSettings({}, readConfigFile(confPath), false).options;
    ASSERT_EQ(form.station().apply(settings), "");
    const std::string azel = home.file("azel.dat");
    withDialog([&](StationDialog* d) {
        EXPECT_EQ(child<QLineEdit>(d, "ParkEdit")->text(), QStringLiteral("180,90"));
        EXPECT_EQ(child<QLineEdit>(d, "AzimuthOffsetEdit")->text(), QStringLiteral("1.5"));
        auto* ok = child<QPushButton>(d, "OkButton");
        // 10,5 puts the lower elevation limit above the upper, as the later 0,85 with its maximum
        // of 85 shows the order; OK is held until it is corrected.
        type(child<QLineEdit>(d, "ElevationLimitsEdit"), QStringLiteral("10,5"));
        EXPECT_FALSE(ok->isEnabled());
        EXPECT_TRUE(errorText(d, "TrackerError").startsWith(QStringLiteral("Elevation limits:")))
            << errorText(d, "TrackerError").toStdString();
        type(child<QLineEdit>(d, "ElevationLimitsEdit"), QStringLiteral("0,85"));
        type(child<QLineEdit>(d, "ElevationOffsetEdit"), QStringLiteral("-0,5"));  // a comma
        click(child<QRadioButton>(d, "SourceAzel"));
        EXPECT_FALSE(ok->isEnabled());  // no file named yet
        type(child<QLineEdit>(d, "AzelEdit"), QString::fromStdString(azel));
        EXPECT_TRUE(ok->isEnabled());
        click(ok);
    });
    // The untouched park and azimuth offset lines stay first and the edited values are appended;
    // azel-body is written as moon, the body the combo starts on, and the elevation offset with a
    // point instead of the typed comma.
    EXPECT_EQ(testing::readText(confPath),
              "park=180,90\nazimuth-offset=1.5\nazel=" + azel +
                  "\nazel-body=moon\nelevation-offset=-0.5\nelevation-limits=0,85\n");
    ASSERT_NE(engine.positionSource(), nullptr);
    EXPECT_NE(engine.positionSource()->description().find(azel), std::string::npos);
    // The corrections are in the engine as soon as the dialog has closed, the typed -0,5 read as
    // -0.5.
    EXPECT_EQ(engine.correction().azimuthOffset, 1.5L);
    EXPECT_EQ(engine.correction().elevationOffset, -0.5L);
    ASSERT_TRUE(engine.correction().elevationLimits);
    EXPECT_EQ(engine.correction().elevationLimits->max, 85);
}

TEST_F(StationDialogTest, AFailedSaveIsSaidInTheDialogWhichStaysOpen) {
    std::filesystem::create_directories(confPath);  // a directory where the file would be
    withDialog([&](StationDialog* d) {
        click(child<QRadioButton>(d, "SourceRotator"));
        type(child<QLineEdit>(d, "RotatorEdit"), QStringLiteral("4533"));
        click(child<QPushButton>(d, "OkButton"));
        // The outcome is waited for rather than read right after the click, since the message
        // appears some time after OK.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return errorText(d, "SaveError")
                    .startsWith(QString::fromStdString("Not saved to " + confPath + ": "));
            },
            10000))
            << errorText(d, "SaveError").toStdString();
        EXPECT_TRUE(d->isVisible());
        click(child<QPushButton>(d, "CancelButton"));
    });
    // A failed save leaves the source unapplied: the rotator typed in the dialog is not in effect.
    EXPECT_EQ(engine.positionSource(), nullptr);
}

// Cancel while the save waits for the lock: the dialog goes at once, and nothing is written
// when the lock comes free.
TEST_F(StationDialogTest, CancelDuringTheLockWaitWritesNothing) {
    std::filesystem::create_directories(home.path() / "config/beamlink");
    testing::writeText(confPath, "port=ttyUSB0\n");
    // flock(1) takes the file's lock and holds it while sleep runs for two seconds; polling
    // lockHolders makes sure the lock is really held before OK meets it.
    QProcess holder;
    holder.start(QStringLiteral("flock"),
                 {QString::fromStdString(confPath), QStringLiteral("sleep"), QStringLiteral("2")});
    ASSERT_TRUE(holder.waitForStarted());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !lockHolders(confPath).empty(); }, 10000));
    withDialog([&](StationDialog* d) {
        click(child<QRadioButton>(d, "SourceStation"));
        type(child<QLineEdit>(d, "LocatorEdit"), QStringLiteral("JO22"));
        click(child<QPushButton>(d, "OkButton"));
        // "Saving…" is shown at once while the save waits for the lock.
        EXPECT_EQ(errorText(d, "SaveError"), QStringLiteral("Saving\u2026"));
        click(child<QPushButton>(d, "CancelButton"));
    });
    ASSERT_TRUE(holder.waitForFinished(10000));
    // The extra half second after the holder ends gives a save that was still waiting time to
    // write, so an unchanged file shows it was dropped and not just late.
    QTest::qWait(500);
    EXPECT_EQ(testing::readText(confPath), "port=ttyUSB0\n");
    EXPECT_EQ(engine.positionSource(), nullptr);
}

// beamlink.conf through a link to a device: refused, and the dialog says it is a device.
TEST_F(StationDialogTest, ASettingsPathToADeviceIsRefusedAsOne) {
    std::filesystem::create_directories(home.path() / "config/beamlink");
    std::filesystem::create_symlink("/dev/null", confPath);
    withDialog([&](StationDialog* d) {
        click(child<QRadioButton>(d, "SourceStation"));
        type(child<QLineEdit>(d, "LocatorEdit"), QStringLiteral("JO22"));
        click(child<QPushButton>(d, "OkButton"));
        const QString expected = QString::fromStdString("Not saved to " + confPath +
                                                        ": it leads to a device, not a file.");
        EXPECT_TRUE(QTest::qWaitFor([&] { return errorText(d, "SaveError") == expected; }, 10000))
            << errorText(d, "SaveError").toStdString();
        click(child<QPushButton>(d, "CancelButton"));
    });
    // The link itself is still there, not replaced by a regular file.
    EXPECT_TRUE(std::filesystem::is_symlink(confPath));
}

// The demo's port is its simulator's: shown, not changed, and its lines in the file stay.
TEST_F(StationDialogTest, TheDemoSavesOnlyThePlaceAndTheBody) {
    // In the demo the port belongs to the simulator and is set on the engine's comPort.
    form.station().setDemo(true);
    engine.comPort().setPort("rfc2217://127.0.0.1:7000");
    std::filesystem::create_directories(home.path() / "config/beamlink");
    testing::writeText(confPath, "port=ttyUSB0\nlog=/tmp/station.csv\n");
    withDialog([](StationDialog* d) {
        auto* port = child<QComboBox>(d, "PortCombo");
        EXPECT_FALSE(port->isEnabled());
        EXPECT_EQ(port->currentText(), QStringLiteral("rfc2217://127.0.0.1:7000"));
        click(child<QRadioButton>(d, "SourceStation"));
        type(child<QLineEdit>(d, "LocatorEdit"), QStringLiteral("IO91wm"));
        click(child<QPushButton>(d, "OkButton"));
    });
    // The file's port and log lines stay and the place and body are appended; the body is written
    // even though the combo was left at moon.
    EXPECT_EQ(testing::readText(confPath),
              "port=ttyUSB0\nlog=/tmp/station.csv\nlocator=IO91wm\ntarget=moon\n");
    // The simulator's port is still the one in use.
    EXPECT_EQ(engine.comPort().Port(), "rfc2217://127.0.0.1:7000");
    EXPECT_NE(engine.positionSource(), nullptr);
}

// Hand edits made while the dialog is open stay; only what the operator changed in the dialog
// is written; a setting edited both ways is shown with both values and written only when the
// operator presses OK again.
TEST_F(StationDialogTest, OkChangesOnlyWhatTheOperatorChangedAndSaysWhatTheFileChanged) {
    std::filesystem::create_directories(home.path() / "config/beamlink");
    testing::writeText(confPath, "port=ttyUSB0\n# the club's\nlocator=JO22nb\n");
    CommandLineOptions inEffect;
    // The port, the locator and a log are put in effect; the log is in no file, standing for a
    // value given only on the command line.
    setOptionValue(OptionName::port, "ttyUSB0", inEffect);
    setOptionValue(OptionName::locator, "JO22nb", inEffect);
    setOptionValue(OptionName::log, "/tmp/given-once.csv", inEffect);  // the command line's
    ASSERT_EQ(form.station().apply(inEffect), "");

    withDialog([&](StationDialog* d) {
        // Edited by hand meanwhile: a new port, a new line with a comment.
        testing::writeText(
            confPath, "port=ttyUSB1\n# the club's\nlocator=JO22nb\nlog=/var/log/x.csv # mine\n");
        auto* body = child<QComboBox>(d, "BodyCombo");
        body->setFocus();
        QTest::keyClick(body, Qt::Key_Down);  // moon, then sun
        // Only the body was changed in the dialog.
        click(child<QPushButton>(d, "OkButton"));
    });
    // The hand edits survive, the new port and the hand-written log line with its comment, and
    // only target=sun is appended; the log in effect from the command line is not written.
    EXPECT_EQ(
        testing::readText(confPath),
        "port=ttyUSB1\n# the club's\nlocator=JO22nb\nlog=/var/log/x.csv # mine\ntarget=sun\n");

    // The same setting changed in the file and in the dialog.
    bool shownBoth = false;
    withDialog([&](StationDialog* d) {
        // The file's port changes to ttyUSB2 while the dialog picks ttyACM0, so the first OK meets
        // a conflict.
        testing::writeText(confPath, "port=ttyUSB2\nlocator=JO22nb\n");
        auto* port = child<QComboBox>(d, "PortCombo");
        port->setCurrentText(QStringLiteral("ttyACM0"));
        click(child<QPushButton>(d, "OkButton"));
        shownBoth = QTest::qWaitFor(
            [&] {
                const QString said = errorText(d, "SaveError");
                return said.contains(QStringLiteral("'ttyUSB2'")) &&
                       said.contains(QStringLiteral("'ttyACM0'"));
            },
            10000);
        EXPECT_TRUE(d->isVisible());
        // Nothing is written while the conflict is shown.
        EXPECT_EQ(testing::readText(confPath), "port=ttyUSB2\nlocator=JO22nb\n");
        click(child<QPushButton>(d, "OkButton"));  // the operator's choice: theirs
        // The second OK writes and closes the dialog; rejecting it if it is still up lets
        // withDialog return instead of hanging.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !d->isVisible(); }, 10000));
        if (d->isVisible()) {
            d->reject();
        }
    });
    EXPECT_TRUE(shownBoth);
    // The file is polled because the write may land after the dialog has gone.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return testing::readText(confPath) == "port=ttyACM0\nlocator=JO22nb\n"; }, 10000))
        << testing::readText(confPath);
}

// A file someone saved as UTF-16 is not overwritten: OK says why and leaves it as it is.
TEST_F(StationDialogTest, OkRefusesToOverwriteAFileThatIsNotUtf8) {
    std::filesystem::create_directories(home.path() / "config/beamlink");
    // "\0003" is a NUL followed by the digit 3, since an octal escape takes at most three digits;
    // the string is 20 bytes of UTF-16 little-endian text with its mark.
    const std::string utf16("\xFF\xFEp\0o\0r\0t\0=\0C\0O\0M\0003\0\n\0", 20);
    testing::writeText(confPath, utf16);
    withDialog([&](StationDialog* d) {
        click(child<QRadioButton>(d, "SourceStation"));
        type(child<QLineEdit>(d, "LocatorEdit"), QStringLiteral("JO22"));
        click(child<QPushButton>(d, "OkButton"));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return errorText(d, "SaveError").contains(QStringLiteral("UTF-16")); }, 10000))
            << errorText(d, "SaveError").toStdString();
        click(child<QPushButton>(d, "CancelButton"));
    });
    // The file is byte for byte what was written.
    EXPECT_EQ(testing::readText(confPath), utf16);
}

// When the wait for another program's lock gives up, the dialog names the program holding it
// (as /proc/locks tells) and says what to do; the dialog stays open and usable.
TEST_F(StationDialogTest, ALockHeldTooLongIsSaidWithItsHolder) {
    std::filesystem::create_directories(home.path() / "config/beamlink");
    testing::writeText(confPath, "port=ttyUSB0\n");
    QProcess holder;  // the real flock(1), holding the file's lock
    holder.start(QStringLiteral("flock"),
                 {QString::fromStdString(confPath), QStringLiteral("sleep"), QStringLiteral("30")});
    ASSERT_TRUE(holder.waitForStarted());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !lockHolders(confPath).empty(); }, 10000));
    // The save's lock wait is cut to 300 ms so it gives up long before the holder's 30-second
    // sleep ends.
    form.station().setLockWait(std::chrono::milliseconds(300));
    withDialog([&](StationDialog* d) {
        click(child<QRadioButton>(d, "SourceStation"));
        type(child<QLineEdit>(d, "LocatorEdit"), QStringLiteral("JO22"));
        click(child<QPushButton>(d, "OkButton"));
        // The holder is named by its command and its pid, which must match the pid of the flock
        // started above.
        const QString expected =
            QStringLiteral(
                "Not saved: another program holds beamlink.conf (flock (pid %1)). "
                "Close it, or wait for it to finish, then press OK again.")
                .arg(holder.processId());
        EXPECT_TRUE(QTest::qWaitFor([&] { return errorText(d, "SaveError") == expected; }, 10000))
            << errorText(d, "SaveError").toStdString();
        // OK stays enabled so the operator can press it again once the lock is free.
        EXPECT_TRUE(child<QPushButton>(d, "OkButton")->isEnabled());
        click(child<QPushButton>(d, "CancelButton"));
    });
    // The holder is killed rather than waited out, and the file must be unchanged.
    holder.kill();
    holder.waitForFinished();
    EXPECT_EQ(testing::readText(confPath), "port=ttyUSB0\n");
}

// What the real program, started afresh on the file the dialog wrote, serves on its rotator port.
TEST(StationDialogFreshStart, OkWritesAFileAFreshStartReads) {
    testing::TempDir home;
    // Listening on port 0 lets the system pick a free port; the probe closes at the end of its
    // scope, freeing the port for the program started below.
    quint16 port = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    {
        StationEngine engine;
        TForm1 form{engine};
        // beamlink/beamlink.conf under home is where the fresh start looks once XDG_CONFIG_HOME
        // points at home.
        form.station().setConfigPath(home.file("beamlink/beamlink.conf"));
        ASSERT_TRUE(showAndActivate(form));
        OnModal<StationDialog> handler([&](StationDialog* d) {
            click(child<QRadioButton>(d, "SourceRotator"));
            type(child<QLineEdit>(d, "RotatorEdit"), QString::number(port));
            click(child<QPushButton>(d, "OkButton"));
        });
        QTest::mouseClick(child<QPushButton>(&form, "StationButton"), Qt::LeftButton);
        ASSERT_TRUE(handler.ran());
        ASSERT_NE(engine.positionSource(), nullptr);
    }
    QProcess beamlink;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(home.path().string()));
    // The offscreen platform lets the program start without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    beamlink.setProcessEnvironment(env);
    // No arguments are given, so the rotator port can come only from the file.
    beamlink.start(QString::fromLocal8Bit(BEAMLINK_EXE), {});
    ASSERT_TRUE(beamlink.waitForStarted(10000));
    QTcpSocket client;
    // The program needs time to start listening, so connecting is retried every 100 ms for up to
    // ten seconds; a new connect is made only when the socket is idle, not while one is pending.
    const bool connected = QTest::qWaitFor(
        [&] {
            if (client.state() == QAbstractSocket::UnconnectedState) {
                client.connectToHost(QHostAddress::LocalHost, port);
            }
            return client.waitForConnected(100);
        },
        10000);
    EXPECT_TRUE(connected);
    // The reply to "_" is collected until its newline, since it may arrive in pieces.
    client.write("_\n");
    std::string got;
    (void)QTest::qWaitFor(
        [&] {
            client.waitForReadyRead(100);
            got += client.readAll().toStdString();
            return got.find('\n') != std::string::npos;
        },
        10000);
    // The reply is the program's name and version.
    EXPECT_EQ(got, "beamlink " BEAMLINK_VERSION "\n");
    beamlink.kill();
    beamlink.waitForFinished(10000);
    // Nothing on the program's standard error mentions beamlink.conf, so the file was read without
    // a warning.
    EXPECT_EQ(beamlink.readAllStandardError().toStdString().find("beamlink.conf"),
              std::string::npos);
}

}  // namespace
}  // namespace beamlink
