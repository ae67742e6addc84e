// SPDX-License-Identifier: MIT
#include "ComSetupFrm.h"

#include <gtest/gtest.h>
#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include "ComPort.h"
#include "OnModal.h"

namespace beamlink {
namespace {

// Builds a QStringList from UTF-8 literals, so the expected contents of a list can be written
// inline as a brace list.
QStringList qlist(std::initializer_list<const char*> texts) {
    QStringList list;
    for (const char* t : texts) {
        list << QString::fromUtf8(t);
    }
    return list;
}

// Looks up the dialog's n-th list by its object name "Combo<n>". A missing child records a
// non-fatal failure naming the list and returns the null pointer as found.
QComboBox* combo(const QWidget* dialog, int n) {
    auto* c = dialog->findChild<QComboBox*>(QStringLiteral("Combo%1").arg(n));
    EXPECT_NE(c, nullptr) << "Combo" << n;
    return c;
}

// Looks up a push button by its object name, in the same way as combo.
QPushButton* button(const QWidget* dialog, const char* name) {
    auto* b = dialog->findChild<QPushButton*>(QString::fromUtf8(name));
    EXPECT_NE(b, nullptr) << name;
    return b;
}

// Collects every item's text in display order, so a whole list, order included, compares in one
// EXPECT_EQ.
QStringList itemsOf(const QComboBox* c) {
    QStringList items;
    for (int i = 0; i < c->count(); ++i) {
        items << c->itemText(i);
    }
    return items;
}

// "COM10" comes before "COM2" here, and the first test expects exactly this order in the Port
// list. The dialog therefore lists the ports as given, without sorting them.
const std::vector<std::string> kPorts = {"COM1", "COM10", "COM2", "ttyUSB0"};

// Checks the fixed layout: Label1..Label6 caption Combo1..Combo6, every list is read-only, and OK
// is the default button.
TEST(ComSetupFrm, ShowsTheSixListsWithTheirItems) {
    TComSetupFrm dialog(PortSettings{}, kPorts);
    EXPECT_EQ(dialog.objectName(), QStringLiteral("TComSetupFrm"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Setup"));
    EXPECT_EQ(dialog.findChild<QGroupBox*>(QStringLiteral("GroupBox1"))->title(),
              QStringLiteral(" Settings "));

    const QStringList captions =
        qlist({"Port", "Baud rate", "Data bits", "Stop bits", "Parity", "Flow control"});
    // Entry n-1 holds Combo n's items. The first entry mirrors kPorts because the port list comes
    // from the constructor's second argument; the other five lists are fixed.
    const QStringList items[] = {
        qlist({"COM1", "COM10", "COM2", "ttyUSB0"}),
        qlist({"Custom", "110", "300", "600", "1200", "2400", "4800", "9600", "14400", "19200",
               "38400", "56000", "57600", "115200", "128000", "256000"}),
        qlist({"5", "6", "7", "8"}),
        qlist({"1", "1.5", "2"}),
        qlist({"None", "Odd", "Even", "Mark", "Space"}),
        qlist({"Hardware", "Software", "None", "Custom"}),
    };
    for (int n = 1; n <= 6; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("Label%1").arg(n))->text(),
                  captions[n - 1]);
        EXPECT_EQ(itemsOf(combo(&dialog, n)), items[n - 1]);
        // Because the lists are not editable, setCurrentText in later tests can only select an
        // existing item, never type a new value.
        EXPECT_FALSE(combo(&dialog, n)->isEditable());
    }
    EXPECT_EQ(button(&dialog, "Button1")->text(), QStringLiteral("OK"));
    // As the default button, OK is the one that Enter activates.
    EXPECT_TRUE(button(&dialog, "Button1")->isDefault());
    EXPECT_EQ(button(&dialog, "Button2")->text(), QStringLiteral("Cancel"));
}

// On the screen's centre, not over the parent; window frames may shift it by a few pixels.
TEST(ComSetupFrm, IsFixedAndCentredOnTheScreen) {
    // A small parent near the screen's top-left corner. A dialog centred over this parent would
    // land far from the screen's centre, so the test can tell the two placements apart.
    QWidget parent;
    parent.setGeometry(10, 10, 200, 150);
    parent.show();
    TComSetupFrm dialog(PortSettings{}, kPorts, &parent);
    dialog.show();
    // Placement is only final once the window is exposed; measuring earlier could read a position
    // from before the window was placed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // Equal minimum and maximum sizes are how a fixed-size dialog shows in Qt.
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
    // Allows 8 pixels in total over x and y together for window frame offsets.
    EXPECT_LE((dialog.geometry().center() - screenCentre).manhattanLength(), 8)
        << dialog.geometry().center().x() << "," << dialog.geometry().center().y() << " vs "
        << screenCentre.x() << "," << screenCentre.y();
}

// Differs from the defaults in every field that the lists show. "ttyUSB0" is index 3 of kPorts,
// which gives the "changed" case its portIndex of 3.
PortSettings changed() {
    PortSettings s;
    s.Port = "ttyUSB0";
    s.BaudRate = TBaudRate::br115200;
    s.DataBits = TDataBits::dbSeven;
    s.StopBits = TStopBits::sbOne5StopBits;
    s.Parity.Bits = TParityBits::prMark;
    s.FlowControl.apply(TFlowControl::fcSoftware);
    return s;
}

// current is what the dialog opens on. portIndex is Combo1's expected current index, where -1
// means that no port is selected.
struct InitialCase {
    const char* name;
    PortSettings current;
    int portIndex;
    QStringList shown;  // Combo2..Combo6
};

TEST(ComSetupFrm, ListsOpenOnTheCurrentValues) {
    PortSettings unlisted;
    unlisted.Port = "COM7";
    PortSettings otherCase;
    otherCase.Port = "com1";
    PortSettings custom;
    custom.BaudRate = TBaudRate::brCustom;
    custom.FlowControl.XonXoffOut = true;
    // "port spelled otherwise" shows that port matching is case-sensitive: "com1" does not select
    // "COM1". "custom rate and flow" shows that XonXoffOut alone matches no named kind, so the
    // flow list opens on "Custom".
    const InitialCase cases[] = {
        {"defaults", PortSettings{}, 0, qlist({"9600", "8", "1", "None", "None"})},
        {"changed", changed(), 3, qlist({"115200", "7", "1.5", "Mark", "Software"})},
        {"port not listed", unlisted, -1, qlist({"9600", "8", "1", "None", "None"})},
        {"port spelled otherwise", otherCase, -1, qlist({"9600", "8", "1", "None", "None"})},
        {"custom rate and flow", custom, 0, qlist({"Custom", "8", "1", "None", "Custom"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TComSetupFrm dialog(c.current, kPorts);
        // An unlisted port leaves Combo1 without a selection instead of falling back to the first
        // port.
        EXPECT_EQ(combo(&dialog, 1)->currentIndex(), c.portIndex);
        for (int n = 2; n <= 6; ++n) {
            EXPECT_EQ(combo(&dialog, n)->currentText(), c.shown[n - 2]) << "Combo" << n;
        }
    }
}

// Defaults except for the flow control, which is set through the same apply call the expected
// results rely on.
PortSettings withFlow(TFlowControl kind) {
    PortSettings s;
    s.FlowControl.apply(kind);
    return s;
}

struct ChoiceCase {
    const char* name;
    PortSettings current;
    // The port list handed to the dialog is independent of current.Port. This lets a case start on
    // a port that the list lacks.
    std::vector<std::string> ports;
    QStringList choice;  // Combo1..Combo6; an empty text leaves that list alone
    PortSettings expected;
};

TEST(ComSetupFrm, OkAppliesTheChoices) {
    PortSettings hardware;
    hardware.Port = "COM3";
    hardware.BaudRate = TBaudRate::br19200;
    hardware.DataBits = TDataBits::dbSeven;
    hardware.StopBits = TStopBits::sbTwoStopBits;
    hardware.Parity.Bits = TParityBits::prEven;
    hardware.FlowControl.apply(TFlowControl::fcHardware);

    PortSettings customRate;
    customRate.BaudRate = TBaudRate::brCustom;

    PortSettings unlisted;
    unlisted.Port = "COM7";

    // DTR and DSR settings survive any choice; "Custom" flow keeps every flow setting.
    PortSettings dtr = withFlow(TFlowControl::fcHardware);
    dtr.FlowControl.ControlDTR = TDTRFlowControl::dtrHandshake;
    dtr.FlowControl.OutDSRFlow = true;
    // dtrNone is built with the same apply call. Equality with the dialog's result therefore shows
    // that choosing "None" also leaves ControlDTR and OutDSRFlow as they were.
    PortSettings dtrNone = dtr;
    dtrNone.FlowControl.apply(TFlowControl::fcNone);
    // RTS toggle with only XON/XOFF input is none of the named kinds, so choosing "Custom" must
    // return these settings unchanged.
    PortSettings odd;
    odd.FlowControl.ControlRTS = TRTSFlowControl::rtsToggle;
    odd.FlowControl.XonXoffIn = true;

    // An empty choice presses OK without touching any list. "empty port list keeps the port" shows
    // that with no ports to pick from, OK still returns the current port.
    const ChoiceCase cases[] = {
        {"nothing changed", PortSettings{}, {"COM1", "COM3"}, {}, PortSettings{}},
        {"COM3 19200 7E2 hardware",
         PortSettings{},
         {"COM1", "COM3"},
         qlist({"COM3", "19200", "7", "2", "Even", "Hardware"}),
         hardware},
        {"custom rate", PortSettings{}, {"COM1"}, qlist({"", "Custom"}), customRate},
        {"back to none",
         hardware,
         {"COM3"},
         qlist({"", "9600", "8", "1", "None", "None"}),
         [] {
             // Restoring every list to its default value gives the default settings again, with
             // the port left at COM3, the only port listed.
             PortSettings s;
             s.Port = "COM3";
             return s;
         }()},
        {"unlisted port kept",
         unlisted,
         {"COM1"},
         qlist({"", "", "", "", "Odd"}),
         [] {
             // Combo1 has no selection for COM7, yet OK keeps COM7 instead of clearing it; only
             // the parity changes.
             PortSettings s;
             s.Port = "COM7";
             s.Parity.Bits = TParityBits::prOdd;
             return s;
         }()},
        {"empty port list keeps the port", unlisted, {}, {}, unlisted},
        {"DTR and DSR untouched", dtr, {"COM1"}, qlist({"", "", "", "", "", "None"}), dtrNone},
        {"custom flow changes nothing", odd, {"COM1"}, qlist({"", "", "", "", "", "Custom"}), odd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TComSetupFrm dialog(c.current, c.ports);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        // A choice may hold fewer than six texts, so the loop runs to its size. An empty text
        // skips that list.
        for (int n = 1; n <= c.choice.size(); ++n) {
            if (!c.choice[n - 1].isEmpty()) {
                combo(&dialog, n)->setCurrentText(c.choice[n - 1]);
                // On a list that is not editable, an unknown text leaves the old selection in
                // place. This check catches a misspelled choice before the case could pass on the
                // old value.
                ASSERT_EQ(combo(&dialog, n)->currentText(), c.choice[n - 1]);
            }
        }
        // Clicks OK with the mouse rather than calling accept(), so the button's own wiring is
        // tested.
        QTest::mouseClick(button(&dialog, "Button1"), Qt::LeftButton);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.chosenSettings(), c.expected);
        // The line rate derived from the settings must match as well, not only the fields that the
        // comparison covers.
        EXPECT_EQ(dialog.chosenSettings().lineRate(), c.expected.lineRate());
    }
}

// Every combination of the four settings the summary looks at, each with DTR and DSR set two
// ways: the list opens on the summary, and choosing a kind gives exactly that summary.
TEST(ComSetupFrm, FlowControlSummaryAndChoice) {
    using R = TRTSFlowControl;
    // 4 RTS modes times 16 bit patterns give 64 flow settings. Bit 0 sets CTS output flow, bit 1
    // XON/XOFF input, bit 2 XON/XOFF output, and bit 3 both the DTR handshake and DSR output flow.
    for (R rts : {R::rtsDisable, R::rtsEnable, R::rtsHandshake, R::rtsToggle}) {
        for (int bits = 0; bits < 16; ++bits) {
            TComFlowControl flow;
            flow.ControlRTS = rts;
            flow.OutCTSFlow = bits & 1;
            flow.XonXoffIn = bits & 2;
            flow.XonXoffOut = bits & 4;
            flow.ControlDTR = bits & 8 ? TDTRFlowControl::dtrHandshake : TDTRFlowControl::dtrEnable;
            flow.OutDSRFlow = bits & 8;
            // "quiet" means RTS is disabled and CTS is unused, which both "Software" and "None"
            // require.
            const bool quiet = rts == R::rtsDisable && !flow.OutCTSFlow;
            // For example, rtsEnable with bits 0 is not quiet and has no handshake, so it is
            // "Custom". Bit 3 alone never changes the summary because the summary ignores DTR and
            // DSR.
            const char* summary =
                rts == R::rtsHandshake && flow.OutCTSFlow && !flow.XonXoffIn && !flow.XonXoffOut
                    ? "Hardware"
                : quiet && flow.XonXoffIn && flow.XonXoffOut   ? "Software"
                : quiet && !flow.XonXoffIn && !flow.XonXoffOut ? "None"
                                                               : "Custom";
            SCOPED_TRACE(::testing::Message()
                         << "rts " << static_cast<int>(rts) << " bits " << bits);

            PortSettings current;
            current.FlowControl = flow;
            TComSetupFrm dialog(current, kPorts);
            EXPECT_EQ(combo(&dialog, 6)->currentText(), QString::fromUtf8(summary));

            for (const char* kind : {"Hardware", "Software", "None", "Custom"}) {
                // No OK press is needed: chosenSettings reads the lists' current selection at
                // once.
                combo(&dialog, 6)->setCurrentText(QString::fromUtf8(kind));
                const TComFlowControl chosen = dialog.chosenSettings().FlowControl;
                // Choosing a named kind yields exactly that summary. "Custom" leaves the flow as
                // it was, so the summary stays the one the list opened on.
                EXPECT_EQ(toText(chosen.summary()), kind == std::string("Custom") ? summary : kind);
                if (kind == std::string("Custom")) {
                    EXPECT_EQ(chosen, flow);
                }
                // DTR and DSR come through every choice unchanged.
                EXPECT_EQ(chosen.ControlDTR, flow.ControlDTR);
                EXPECT_EQ(chosen.OutDSRFlow, flow.OutDSRFlow);
            }
        }
    }
}

// The port's own settings as the dialog leaves them, driven from inside its modal loop.
struct DialogRun {
    bool accepted;
    PortSettings after;
};

// The driver exists before ShowSetupDialog opens the modal dialog. ran() confirms that act really
// ran, so a case cannot pass without the dialog being driven.
DialogRun runDialog(const PortSettings& before, const std::function<void(TComSetupFrm*)>& act) {
    TComPort port;
    port.setSettings(before);
    testing::OnModal<TComSetupFrm> driver(act);
    const bool accepted = ShowSetupDialog(port);
    EXPECT_TRUE(driver.ran());
    return {accepted, port.settings()};
}

TEST(ComSetupFrm, ShowSetupDialogAppliesOnlyWhenConfirmed) {
    const PortSettings before = changed();
    // Each action makes the same two changes, Custom rate and Even parity, and then presses the
    // named button, so OK and Cancel see identical edits.
    auto chooseThenPress = [](const char* buttonName) {
        return [buttonName](TComSetupFrm* d) {
            combo(d, 2)->setCurrentText(QStringLiteral("Custom"));
            combo(d, 5)->setCurrentText(QStringLiteral("Even"));
            QTest::mouseClick(button(d, buttonName), Qt::LeftButton);
        };
    };

    DialogRun ok = runDialog(before, chooseThenPress("Button1"));
    EXPECT_TRUE(ok.accepted);
    PortSettings expected = before;
    expected.BaudRate = TBaudRate::brCustom;
    expected.Parity.Bits = TParityBits::prEven;
    EXPECT_EQ(ok.after, expected);
    // After choosing Custom from changed()'s 115200, the port's line rate reads 9600.
    EXPECT_EQ(ok.after.lineRate(), 9600);

    DialogRun cancelled = runDialog(before, chooseThenPress("Button2"));
    EXPECT_FALSE(cancelled.accepted);
    EXPECT_EQ(cancelled.after, before);

    // Closing the window and pressing Escape both leave the port's settings untouched, as Cancel
    // does.
    DialogRun closed = runDialog(before, [](TComSetupFrm* d) {
        combo(d, 3)->setCurrentText(QStringLiteral("5"));
        d->close();
    });
    EXPECT_FALSE(closed.accepted);
    EXPECT_EQ(closed.after, before);

    DialogRun escaped = runDialog(before, [](TComSetupFrm* d) {
        combo(d, 3)->setCurrentText(QStringLiteral("5"));
        QTest::keyClick(d, Qt::Key_Escape);
    });
    EXPECT_FALSE(escaped.accepted);
    EXPECT_EQ(escaped.after, before);
}

}  // namespace
}  // namespace beamlink
