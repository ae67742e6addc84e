// SPDX-License-Identifier: MIT
// The operator's views in the real window: a lost line on the status line, the sky view's marks
// where the positions put them, and the window's minimum size and icon.
#include <gtest/gtest.h>

#include <QImage>
#include <QTimer>

#include "ColourNear.h"
#include "ModalWatcher.h"
#include "PtyPair.h"
#include "SkyView.h"
#include "StationEngine.h"
#include "WindowFixture.h"

namespace beamlink {
namespace {

using testing::clickEntry;
using testing::colourNear;
using testing::labelText;
using testing::statusLineText;

enum { kNone, kSend, kControl, kComInfo, kTime };

class OperatorViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine.comPort().setPort(pty.slavePath());
        ASSERT_TRUE(testing::showAndActivate(form));
    }

    bool waitFor(const std::function<bool()>& condition) {
        return QTest::qWaitFor(condition, 10000);
    }

    test::PtyPair pty;
    StationEngine engine;
    TForm1 form{engine};
    testing::ModalWatcher watcher;
};

TEST_F(OperatorViewTest, ALostLineShowsLostGreysTheAntennaAndSaysWhatToDo) {
    clickEntry(form, kSend);
    ASSERT_TRUE(engine.comPort().Connected());
    pty.write("A 12.5 30.0 0\r");
    ASSERT_TRUE(waitFor([&] { return labelText(form, "Label6") == " 12.5"; }))
        << labelText(form, "Label6");
    EXPECT_TRUE(testing::label(form, "Label6")->isEnabled());

    pty.closeMaster();
    ASSERT_TRUE(waitFor([&] {
        return statusLineText(form).rfind(pty.slavePath() + ": lost", 0) == 0;
    })) << statusLineText(form);
    // A pseudo-terminal is not waited for (its number passes on), so the line says what to do.
    EXPECT_NE(statusLineText(form).find(
                  "\nLink lost: this pseudo-terminal is not opened again by itself. Once "
                  "its other end is back, select \"No external unit\", then the mode "
                  "again."),
              std::string::npos)
        << statusLineText(form);
    EXPECT_FALSE(testing::label(form, "Label6")->isEnabled());
    EXPECT_FALSE(testing::label(form, "Label7")->isEnabled());
    EXPECT_EQ(labelText(form, "Label6"), " 12.5");

    // Selecting another sending mode opens nothing (the port is still connected): the line
    // stays until the port is closed.
    clickEntry(form, kControl);
    EXPECT_NE(statusLineText(form).find("\nLink lost: "), std::string::npos);

    clickEntry(form, kNone);
    EXPECT_EQ(statusLineText(form).rfind(pty.slavePath() + ": closed", 0), 0u);
    EXPECT_EQ(statusLineText(form).find("Link lost"), std::string::npos);
    EXPECT_TRUE(watcher.messageBoxes().empty());
}

// The plot is 110 pixels square: centre (55, 55), horizon ring radius 45, so elevation e lies
// 45 * (90 - e) / 90 from the centre, azimuth clockwise from north (up).
TEST_F(OperatorViewTest, SkyViewMarksTheMoonAndTheAntennaWhereTheyAre) {
    auto* sky = form.findChild<SkyView*>(QStringLiteral("SkyView"));
    ASSERT_NE(sky, nullptr);
    ASSERT_EQ(sky->size(), QSize(110, 110));
    struct Place {
        int az, el;
        QPoint pixel;
    };
    const Place places[] = {{0, 0, {55, 10}}, {90, 30, {85, 55}}, {180, 60, {55, 70}}};

    clickEntry(form, kSend);
    ASSERT_TRUE(engine.comPort().Connected());
    for (int i = 0; i < 3; ++i) {
        const Place& moon = places[i];
        const Place& antenna = places[(i + 1) % 3];
        const Place& neither = places[(i + 2) % 3];
        SCOPED_TRACE(i);
        engine.state().MoonAz = moon.az;
        engine.state().MoonEl = moon.el;
        Q_EMIT engine.moonChanged();
        pty.write("A " + std::to_string(antenna.az) + " " + std::to_string(antenna.el) + " 0\r");
        ASSERT_TRUE(waitFor([&] {
            return engine.state().AntennaAz == antenna.az && engine.state().AntennaEl == antenna.el;
        }));

        const QImage image = sky->grab().toImage();
        EXPECT_TRUE(colourNear(image.pixel(moon.pixel), SkyView::moonColor()))
            << std::hex << image.pixel(moon.pixel);
        // The antenna's mark is a ring of radius 5 around its place.
        const QPoint onRing = antenna.pixel + QPoint(5, 0);
        EXPECT_TRUE(colourNear(image.pixel(onRing), SkyView::antennaColor()))
            << std::hex << image.pixel(onRing);
        EXPECT_FALSE(colourNear(image.pixel(neither.pixel), SkyView::moonColor()));
        EXPECT_FALSE(
            colourNear(image.pixel(neither.pixel + QPoint(5, 0)), SkyView::antennaColor()));
    }
    // The moon labels followed the last position.
    EXPECT_EQ(labelText(form, "Label4"), "180");
    EXPECT_EQ(labelText(form, "Label1"), "60");
}

// Shrunk as far as the window goes, every described component is still inside it, and the
// status line stays below the antenna row.
TEST_F(OperatorViewTest, MinimumSizeKeepsEveryDescribedComponentInView) {
    form.resize(1, 1);
    ASSERT_TRUE(waitFor([&] { return form.size() == form.minimumSize(); }));
    for (const char* name :
         {"Label1", "Label2", "Label3", "Label4", "Label5", "Label6", "Label7", "RadioGroup1"}) {
        SCOPED_TRACE(name);
        auto* w = form.findChild<QWidget*>(QString::fromLatin1(name));
        EXPECT_TRUE(form.rect().contains(w->geometry())) << w->geometry().x();
    }
    auto* status = form.findChild<QWidget*>(QStringLiteral("StatusLine"));
    EXPECT_TRUE(form.rect().contains(status->geometry()));
    EXPECT_GE(status->y(), 270);
    // The built-in picture is found and drawn, not only named.
    EXPECT_FALSE(form.windowIcon().pixmap(32, 32).isNull());
}

// Real Gpredict's errors made the third line run out of the window mid-word. At the window's
// default width a long line breaks between its parts or is cut with an ellipsis, never more
// lines than the status line has, and the whole text is the tooltip; a text that fits has none.
TEST_F(OperatorViewTest, EveryStatusLineFitsTheWindowWithTheWholeTextAsItsTooltip) {
    auto* line = testing::label(form, "StatusLine");
    auto fits = [&] {
        const QStringList lines = line->text().split(QLatin1Char('\n'));
        for (const QString& shown : lines) {
            if (line->fontMetrics().horizontalAdvance(shown) > line->contentsRect().width()) {
                return false;
            }
        }
        return lines.size() <= 3;
    };
    ASSERT_TRUE(fits()) << line->text().toStdString();
    EXPECT_TRUE(line->toolTip().isEmpty());

    const struct {
        const char* name;
        std::string port;
        std::string warning;
    } cases[] = {
        {"a long error without parts", pty.slavePath(),
         "Not yet: Unable to open com port (win error code: 2) while the tracker asked for the "
         "position, and the adapter named in beamlink.conf was not found on this machine"},
        {"a long port name",
         "rfc2217://a-rather-long-host-name-for-the-beam-unit.example.invalid:4000", "short"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine.comPort().setPort(c.port);
        engine.showWarning(c.warning);
        EXPECT_TRUE(fits()) << line->text().toStdString();
        EXPECT_EQ(line->toolTip().toStdString(), engine.statusText());
        EXPECT_NE(line->text(), line->toolTip());
    }
}

}  // namespace
}  // namespace beamlink
