// SPDX-License-Identifier: MIT
// Every kind of port reaches the settings dialog's "Port" list, can be chosen there with the
// real dialog, and opens: a port with hardware behind it (a sysfs fixture), a by-id name, a port
// registered in the user's file, and a port given at start. Pseudo-terminals stand in for the
// devices.
#include <gtest/gtest.h>
#include <QComboBox>
#include <QPushButton>

#include <filesystem>
#include <functional>

#include "ComSetupFrm.h"
#include "ModalWatcher.h"
#include "OnModal.h"
#include "PtyPair.h"
#include "StationEngine.h"
#include "TempDir.h"
#include "WindowFixture.h"

namespace beamlink {
namespace {

namespace fs = std::filesystem;
using testing::clickEntry;
using testing::radioGroup;

enum { kNone, kSend, kControl, kComInfo, kTime };

class PortChoiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir.file("sys/class/tty"));
        PortSources sources;
        sources.sysClassTty = dir.file("sys/class/tty");
        sources.byIdDir = dir.file("by-id");
        sources.registryFiles = {dir.file("user-ports"), dir.file("system-ports")};
        engine.setPortSources(sources);
    }

    // A tty under the fixture's sysfs with a platform device behind it. /dev/ptmx is the one
    // device node every machine has that opens as a tty without touching a real line.
    void addHardwarePort(const std::string& name) {
        const fs::path tty = dir.path() / "sys/devices/platform/uart0/tty" / name;
        fs::create_directories(tty);
        fs::create_directory_symlink("../..", tty / "device");
        fs::create_directory_symlink(tty, dir.path() / "sys/class/tty" / name);
    }

    // Opens "Update COM info", looks at the "Port" list, chooses `name` (when given) and presses
    // OK.
    void chooseInDialog(const std::string& name) {
        testing::OnModal<TComSetupFrm> dialog([&](TComSetupFrm* d) {
            auto* list = d->findChild<QComboBox*>(QStringLiteral("Combo1"));
            listed.clear();
            for (int i = 0; i < list->count(); ++i) {
                listed.push_back(list->itemText(i).toStdString());
            }
            selectedAtOpening = list->currentText().toStdString();
            if (!name.empty()) {
                list->setCurrentIndex(list->findText(QString::fromStdString(name)));
            }
            QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("Button1")),
                              Qt::LeftButton);
        });
        clickEntry(form, kComInfo);
        ASSERT_TRUE(dialog.ran());
    }

    void expectOpensOn(const std::string& name) {
        EXPECT_EQ(engine.comPort().Port(), name);
        testing::ModalWatcher watcher;
        clickEntry(form, kSend);
        EXPECT_TRUE(engine.comPort().Connected());
        EXPECT_EQ(testing::statusLineText(form).rfind(name + ": open", 0), 0u)
            << testing::statusLineText(form);
        EXPECT_TRUE(watcher.messageBoxes().empty());
    }

    bool isListed(const std::string& name) const {
        return std::find(listed.begin(), listed.end(), name) != listed.end();
    }

    testing::TempDir dir;
    testing::ScopedChdir cwd{dir.path()};
    test::PtyPair pty;
    StationEngine engine;
    TForm1 form{engine};
    std::vector<std::string> listed;
    std::string selectedAtOpening;
};

TEST_F(PortChoiceTest, EachSourceOffersAPortThatCanBeChosenAndOpens) {
    struct Source {
        const char* what;
        std::function<std::string()> add;  // returns the listed name
    };
    const Source sources[] = {
        {"hardware",
         [this] {
             addHardwarePort("ptmx");
             return std::string("ptmx");
         }},
        {"by-id",
         [this] {
             fs::create_directories(dir.file("by-id"));
             const std::string link = dir.file("by-id/usb-Beam_Unit_A1-if00-port0");
             fs::create_symlink(pty.slavePath(), link);
             return link;
         }},
        {"user file",
         [this] {
             testing::writeText(dir.file("user-ports"),
                                "# the bench unit\n" + pty.slavePath() + "  # pty\n");
             return pty.slavePath();
         }},
    };
    for (const Source& source : sources) {
        SCOPED_TRACE(source.what);
        const std::string name = source.add();
        ASSERT_TRUE(testing::showAndActivate(form));
        chooseInDialog(name);
        EXPECT_TRUE(isListed(name));
        expectOpensOn(name);
        clickEntry(form, kNone);
        ASSERT_FALSE(engine.comPort().Connected());

        // The next time the dialog opens, the chosen port is the one selected.
        chooseInDialog("");
        EXPECT_EQ(selectedAtOpening, name);
    }
}

TEST_F(PortChoiceTest, APortGivenAtStartIsListedAndSelected) {
    engine.comPort().setPort(pty.slavePath());
    engine.registerPort(pty.slavePath());
    ASSERT_TRUE(testing::showAndActivate(form));
    chooseInDialog("");
    EXPECT_TRUE(isListed(pty.slavePath()));
    EXPECT_EQ(selectedAtOpening, pty.slavePath());
    expectOpensOn(pty.slavePath());
}

TEST_F(PortChoiceTest, AMalformedRegistryLineIsSkippedWithOneLineOnStandardError) {
    testing::writeText(dir.file("system-ports"),
                       "ttyUSB9 ttyUSB8\n" + pty.slavePath() + "\nrfc2217://host-without-port\n");
    ASSERT_TRUE(testing::showAndActivate(form));
    ::testing::internal::CaptureStderr();
    chooseInDialog(pty.slavePath());
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(isListed(pty.slavePath()));
    EXPECT_EQ(listed.size(), 1u);
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 2) << errors;
    EXPECT_NE(errors.find(dir.file("system-ports") + ":1: "), std::string::npos) << errors;
    EXPECT_NE(errors.find(dir.file("system-ports") + ":3: "), std::string::npos) << errors;
    expectOpensOn(pty.slavePath());
}

}  // namespace
}  // namespace beamlink
