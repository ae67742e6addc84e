// SPDX-License-Identifier: MIT
// The window as built from its layout and as it stands after its first activation.
#include <gtest/gtest.h>
#include <QFontMetrics>
#include <QLayout>
#include <QLocale>
#include <QProcess>

#include "ModalWatcher.h"
#include "PortDefaults.h"
#include "StationEngine.h"
#include "WindowFixture.h"

namespace beamlink {
namespace {

using testing::label;
using testing::labelText;
using testing::radioGroup;

// One expected label: its object name, the top-left corner where the built window places it, and
// the text it shows before any activation.
struct LabelCase {
    const char* name;
    int left;
    int top;
    const char* text;
};

// In creation order.
constexpr LabelCase kLabels[] = {
    {"Label2", 112, 256, "Antenna"},
    {"Label3", 152, 40, "Experimental interface for the moon program"},
    {"Label4", 184, 232, "MoonAZ"},
    {"Label1", 264, 232, "MoonEL"},
    {"Label5", 112, 232, "Moon"},
    {"Label6", 184, 256, "AntennaAZ"},
    {"Label7", 264, 256, "AntennaEL"},
};

// Entries in the order the radio group holds them, so an entry's index is the group's ItemIndex
// when that entry is checked.
const char* const kEntries[] = {"No external unit", "Send data to beam unit",
                                "Send data and control beam", "Update COM info", "Update time"};

// The whole text fits and the label is no wider than its text needs.
void expectSizedToText(QLabel* l) {
    // The width the label's own font needs for its whole text; together with the size equalling
    // the size hint, the text is neither cut off nor padded.
    const int needed = l->fontMetrics().horizontalAdvance(l->text());
    EXPECT_GE(l->width(), needed) << l->objectName().toStdString();
    EXPECT_EQ(l->size(), l->sizeHint()) << l->objectName().toStdString();
}

// Only constructs the window, without showing or activating it, so every value checked here comes
// from building alone.
TEST(MainWindowLayout, AsBuiltBeforeActivation) {
    StationEngine engine;
    TForm1 form{engine};
    EXPECT_EQ(form.objectName(), QStringLiteral("Form1"));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Main screen"));

    // Only widget children are collected, in the order they were created; children that are not
    // widgets, such as layouts or timers, are skipped.
    QStringList order;
    for (QObject* child : form.children()) {
        if (child->isWidgetType()) {
            order << child->objectName();
        }
    }
    QStringList expected;
    for (const LabelCase& c : kLabels) {
        expected << QString::fromLatin1(c.name);
    }
    // The operator's views come after the described components, in free space.
    expected << QStringLiteral("RadioGroup1") << QStringLiteral("SkyView")
             << QStringLiteral("StatusLine") << QStringLiteral("StationButton");
    EXPECT_EQ(order, expected);

    for (const LabelCase& c : kLabels) {
        QLabel* l = label(form, c.name);
        ASSERT_NE(l, nullptr) << c.name;
        EXPECT_EQ(l->text().toStdString(), c.text);
        EXPECT_EQ(l->pos(), QPoint(c.left, c.top)) << c.name;
        expectSizedToText(l);
    }

    TRadioGroup* group = radioGroup(form);
    ASSERT_NE(group, nullptr);
    // Exact geometry in pixels, relative to the window; any change to the group's place or size
    // breaks this check.
    EXPECT_EQ(group->geometry(), QRect(160, 64, 185, 145));
    EXPECT_EQ(group->title(), QStringLiteral("External"));
    ASSERT_EQ(group->items().size(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(group->items()[i].toStdString(), kEntries[i]);
        EXPECT_EQ(group->button(i)->text().toStdString(), kEntries[i]);
        EXPECT_EQ(group->button(i)->objectName(), QStringLiteral("RadioGroup1_%1").arg(i));
        // Only entry 0 starts checked, which matches ItemIndex 0 and the focus on button 0 below.
        EXPECT_EQ(group->button(i)->isChecked(), i == 0) << i;
    }
    EXPECT_EQ(group->ItemIndex(), 0);
    EXPECT_EQ(form.focusWidget(), group->button(0));

    // Building ran no action and no activation.
    const LinkState& s = engine.state();
    // If construction ran an action or the activation handler, one of these flags or the moon
    // azimuth would already be set.
    EXPECT_FALSE(s.LinkActive || s.ControlPending || s.StopPending || s.ControlStarted ||
                 s.TimePending || s.StatusFlag8 || s.StatusFlag4);
    EXPECT_EQ(s.MoonAz, 0.0L);
    EXPECT_FALSE(engine.comPort().Connected());
    EXPECT_EQ(engine.comPort().settings(), defaultPortSettings());
    // As built, the packet holds 24 and has an empty start string; the locale test calls
    // prepareFraming before it feeds any data.
    EXPECT_EQ(engine.dataPacket().size(), 24u);
    EXPECT_EQ(engine.dataPacket().startString(), "");
}

TEST(MainWindowLayout, FirstActivationSetsTheMoonAndTheFlags) {
    // Created before the window is shown, so any message box that the first activation raises is
    // recorded; the final check expects none.
    testing::ModalWatcher watcher;
    StationEngine engine;
    TForm1 form{engine};
    ASSERT_TRUE(testing::showAndActivate(form));

    const LinkState& s = engine.state();
    // The first activation writes these values, and Label4 and Label1 then show them.
    EXPECT_EQ(s.MoonAz, 43.2L);
    EXPECT_EQ(s.MoonEl, 1.01L);
    EXPECT_TRUE(s.StatusFlag8 && s.StatusFlag4);
    EXPECT_FALSE(s.StatusFlag16 || s.StatusFlag2);
    EXPECT_FALSE(s.LinkActive || s.ControlPending || s.StopPending || s.TimePending);
    EXPECT_EQ(labelText(form, "Label4"), "43.2");
    EXPECT_EQ(labelText(form, "Label1"), "1.01");
    for (const LabelCase& c : kLabels) {
        expectSizedToText(label(form, c.name));
    }
    // The frame geometry includes the window decoration, so this pins the outer placement, not
    // only the client area.
    EXPECT_EQ(form.frameGeometry(), QRect(192, 127, 484, 367));
    EXPECT_EQ(QApplication::focusWidget(), radioGroup(form)->button(0));
    EXPECT_FALSE(engine.comPort().Connected());
    EXPECT_TRUE(watcher.messageBoxes().empty());
}

TEST(MainWindowLayout, EveryEntryShowsWhole) {
    StationEngine engine;
    TForm1 form{engine};
    ASSERT_TRUE(testing::showAndActivate(form));
    TRadioGroup* group = radioGroup(form);
    // The layout's minimum height must fit inside the group, or some radio button would be
    // squeezed below its size hint.
    EXPECT_LE(group->layout()->minimumSize().height(), group->height());
    for (int i = 0; i < 5; ++i) {
        QRadioButton* b = group->button(i);
        EXPECT_GE(b->width(), b->sizeHint().width()) << i;
        EXPECT_GE(b->height(), b->sizeHint().height()) << i;
        EXPECT_TRUE(group->contentsRect().contains(b->geometry())) << i;
    }
}

TEST(MainWindowLayout, ActivationRunsOnlyOnce) {
    StationEngine engine;
    TForm1 form{engine};
    ASSERT_TRUE(testing::showAndActivate(form));
    // A marker value: if activating the form again ran the first-activation code a second time,
    // MoonAz would be back at 43.2.
    engine.state().MoonAz = 7;

    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    ASSERT_TRUE(testing::showAndActivate(form));

    EXPECT_EQ(engine.state().MoonAz, 7.0L);
    // The label still reads 43.2 because nothing redraws it from the changed state.
    EXPECT_EQ(labelText(form, "Label4"), "43.2");
}

// Runs only in the child process that CommaDecimalSeparator starts with a German locale, since
// the system locale is fixed at process start.
TEST(MainWindowLocale, DISABLED_LabelsUseTheUsersSeparator) {
    // Stops the test at once in a process without the German locale, where every later check would
    // fail.
    ASSERT_EQ(QLocale::system().decimalPoint(), QStringLiteral(","));
    StationEngine engine;
    TForm1 form{engine};
    ASSERT_TRUE(testing::showAndActivate(form));
    EXPECT_EQ(labelText(form, "Label4"), "43,2");
    EXPECT_EQ(labelText(form, "Label1"), "1,01");

    // Reports are read with '.' whatever the locale; the labels show the user's separator.
    prepareFraming(engine.dataPacket());
    // The report is fed straight to the packet's handler; the expected texts show the comma
    // separator, and Label7 keeps a leading space.
    engine.dataPacket().HandleData("A 123.4 45,6 9\r");
    EXPECT_EQ(labelText(form, "Label6"), "123,4");
    EXPECT_EQ(labelText(form, "Label7"), " 45,6");
}

TEST(MainWindowLocale, CommaDecimalSeparator) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The locale must be set before the child starts; the offscreen platform lets the child build
    // its window without a display.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("de_DE.UTF-8"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The same test binary is started again, with disabled tests allowed and a filter that selects
    // only the locale test.
    child.start(
        QCoreApplication::applicationFilePath(),
        {QStringLiteral("--gtest_also_run_disabled_tests"),
         QStringLiteral("--gtest_filter=MainWindowLocale.DISABLED_LabelsUseTheUsersSeparator")});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString output = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // An exit code of 0 would also come from a filter that matched nothing, so the output must
    // report exactly one passed test.
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}

}  // namespace
}  // namespace beamlink
