// The mixer and settings pages built off screen on a demonstration controller, driven with the
// mouse and keyboard as a person would, and checked against the settings the controller stores.

#include "QmlHarness.h"

#include "audio/controller/AudioController.h"
#include "audio/dsp/EQPreset.h"
#include "ui/Pages.h"

#include <QAccessible>
#include <QFile>
#include <QQmlContext>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>

// Builds real QML pages in an off-screen window, sends them mouse, wheel and key events, and
// compares what the controller stores with what the page shows. Most tests call build(), which
// makes a controller from demoData(), hands it to QML as a context property and loads one of the
// page texts; a few load a small QML object in the controller's place. Items are then looked up by
// object name, in the page or in an open menu's window, and stored() reads the result back from
// the controller. Item pointers belong to the page loaded last, so they must be looked up again
// after another load. Where a page moves in its own time, tests poll with a limit instead of
// counting on one settle.
Q_IMPORT_QML_PLUGIN(Halvora_UIPlugin)

namespace {

using halvora::controller::AppEntry;
using halvora::controller::AudioController;
namespace settings = halvora::settings;

// Many expectations below quote these figures: Safari at 55 %, Music's gains and preamp, two
// devices with Speakers first. TV is the one application here that is not playing, and it has no
// stored settings. Extra applications are appended after the three fixed ones, so a test can make
// the list overflow without moving the cards that others look up.
AudioController::DemoData demoData(int extraApps = 0) {
    AudioController::DemoData demo;
    demo.apps = {{"com.apple.Music", "Music", {}, true, false, {}},
                 {"com.apple.Safari",
                  "Safari",
                  {},
                  true,
                  false,
                  {},
                  "A very long page title that cannot fit on one line",
                  2},
                 {"com.apple.TV", "TV", {}, false, false, {}}};
    for (int i = 0; i < extraApps; ++i) {
        const std::string id = "org.example.app" + std::to_string(i);
        demo.apps.push_back({id, "App " + std::to_string(i), {}, true, false, {}});
    }
    demo.devices = {{1, "demo.speakers", "Speakers"}, {2, "demo.homepod", "HomePod"}};
    settings::AppAudioSettings safari;
    // Off 100 % on purpose: a volume that muting or a stray wheel had changed, and a double-click
    // that resets it to 1.0, both show up against 0.55.
    safari.volume = 0.55f;
    demo.settings.apps["com.apple.Safari"] = safari;
    settings::AppAudioSettings music;
    music.eqPreamp = 4.0f;
    // Indexed by band: band0 is +5, band2 is +3, band3 is +1, band4 and band5 are −1. The band
    // tests start from these values and also check that a neighbour still has its own.
    music.eqGains = {5, 4, 3, 1, -1, -1, 1, 3, 4, 5};
    music.eqPresetName = "Rock";
    // The equalizer starts off although a preset is named, so tests can tell that touching a band
    // or choosing a preset switches it on.
    music.eqEnabled = false;
    demo.settings.apps["com.apple.Music"] = music;
    demo.settings.appearance.animations = false;
    demo.settings.appearance.glass = false;
    // A limit of 1.0 makes the volume slider's full travel equal 0 to 100 %, which lets the slider
    // test use track position and volume as the same number.
    demo.settings.volumeLimit = 1.0f;
    demo.levels = {{"com.apple.Music", 0.8f}, {"com.apple.Safari", 0.5f}};
    return demo;
}

// The names demo, initiallyExpanded and animate are context properties, so build() has to set them
// before this text is loaded. The theme takes its animations from animate and not from the stored
// appearance settings, which is how a single test can turn them on.
const QByteArray kMixer = R"(
import QtQuick
import Halvora.UI
Item {
    width: 380
    height: 700
    MixerView {
        objectName: "mixer"
        width: 380
        controller: demo
        levels: demo.levels
        expandedApp: initiallyExpanded
        theme: PanelTheme { animations: animate }
    }
}
)";

// Members are destroyed in reverse order of declaration: the harness with its page goes first,
// then the controller the page is bound to, then the warning collector. Reordering them would
// leave live QML bindings pointing at a destroyed controller.
class PagesViewTest : public ::testing::Test {
protected:
    // The new controller is held in a local until the new page is loaded, and the move into the
    // member then destroys the old one. Assigning the member first would pull the controller from
    // under a page still on screen. The function returns void because ASSERT_NE needs that, so the
    // page is handed over through top.
    void build(const QByteArray& qml, const QString& expanded = {}, int extraApps = 0, bool animate = false) {
        // The previous page (if any) goes before its controller does.
        auto next =
            std::make_unique<AudioController>(demoData(extraApps), halvora::controller::ControllerServices{});
        harness.engine().rootContext()->setContextProperty("initiallyExpanded", expanded);
        harness.engine().rootContext()->setContextProperty("animate", animate);
        harness.engine().rootContext()->setContextProperty("demo", next.get());
        top = harness.load(qml);
        controller = std::move(next);
        ASSERT_NE(top, nullptr);
    }

    // Where the keyboard's keys go: the panel, or a menu window the platform gave the focus to.
    QWindow* focusedWindow() {
        // Asked again for each key, since opening or closing a menu can move the focus between
        // windows. With no focused window at all, the keys go to the panel.
        QWindow* focused = QGuiApplication::focusWindow();
        return focused ? focused : &harness.window();
    }
    // Also finds what an open menu shows: menus are windows of their own.
    QQuickItem* find(const QString& name) {
        // A missing item is recorded as a failure but the test carries on with a null pointer, so
        // callers that use the result further check it. Where absence is the expected outcome, use
        // findShown(), which reports nothing.
        QQuickItem* found = findShown(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    // The page is searched before the menu windows, so a name present in both gives the page's
    // item. Visibility is not looked at: a hidden notice or row that exists in the tree is found
    // too, and tests check isVisible() themselves.
    QQuickItem* findShown(const QString& name) {
        if (QQuickItem* found = findIn(harness.window().contentItem(), name)) return found;
        for (QQuickWindow* menu : QmlHarness::popupWindows(&harness.window())) {
            if (QQuickItem* found = findIn(menu->contentItem(), name)) return found;
        }
        return nullptr;
    }
    // Depth first, starting with the item itself, and the first match wins. Cards repeat the same
    // object names, so a control inside a card has to be searched from its own row, as inRow()
    // does.
    static QQuickItem* findIn(QQuickItem* item, const QString& name) {
        if (item->objectName() == name) return item;
        for (QQuickItem* child : item->childItems()) {
            if (QQuickItem* found = findIn(child, name)) return found;
        }
        return nullptr;
    }
    // Scrolls the settings page (and a list inside it) so that the item is on screen, as a person
    // would before clicking.
    QQuickItem* shown(const QString& name) {
        QQuickItem* item = find(name);
        if (!item) return nullptr;
        // The inner list comes first, because scrolling it moves the item within the settings
        // page. The second pass measures again and so scrolls the page by the item's new position.
        // An item outside one of the two areas skips that pass.
        for (const char* scrollName : {"callAppScroll", "settingsScroll"}) {
            QQuickItem* scroll = findIn(harness.window().contentItem(), QLatin1String(scrollName));
            auto* content = scroll ? scroll->property("contentItem").value<QQuickItem*>() : nullptr;
            if (!content || !content->isAncestorOf(item)) continue;
            const double y = item->mapToItem(content, QPointF(0, 0)).y();
            const double maxY = scroll->property("contentHeight").toDouble() - scroll->height();
            // Leaves the item 40 pixels below the top edge: at y = 300 the page scrolls to 260.
            // Content shorter than its view makes maxY negative, for example 500 − 700 = −200;
            // raising it to 0 keeps std::clamp's upper bound from falling below its lower one,
            // which would be undefined.
            scroll->setProperty("contentY", std::clamp(y - 40, 0.0, std::max(0.0, maxY)));
            harness.settle();
        }
        return item;
    }
    // Narrows the search to one application's card, since names such as volumeSlider occur once in
    // each. Both a missing card and a missing control record a failure and give null.
    QQuickItem* inRow(const char* bundleID, const char* name) {
        QQuickItem* row = find(QStringLiteral("appRow:") + bundleID);
        if (!row) return nullptr;
        QQuickItem* found = QmlHarness::findIn(row, QLatin1String(name));
        EXPECT_NE(found, nullptr) << bundleID << " " << name;
        return found;
    }
    // Reads from the controller and not from the page, so a control that only looks changed does
    // not pass. The result is a copy: a later change needs another call to be seen.
    settings::AppAudioSettings stored(const char* bundleID) const {
        return controller->binding(std::string(bundleID));
    }

    // fx and fy are fractions of the item's size and may lie outside 0 to 1, which the band test
    // uses to drag past the ends. The point is in scene coordinates, which are also what the mouse
    // events on the window take.
    QPoint at(QQuickItem* item, double fx, double fy) const {
        return item->mapToScene(QPointF(item->width() * fx, item->height() * fy)).toPoint();
    }
    // The move goes through the halfway point so that the control sees a real movement before the
    // end position. The last move and the release share one point, so the end value depends on
    // that point alone.
    void drag(QQuickItem* item, QPoint from, QPoint to) {
        QTest::mousePress(&harness.window(), Qt::LeftButton, {}, from);
        QTest::mouseMove(&harness.window(), (from + to) / 2);
        QTest::mouseMove(&harness.window(), to);
        QTest::mouseRelease(&harness.window(), Qt::LeftButton, {}, to);
        harness.settle();
        (void)item;
    }
    // itemText must be the entry's whole text as the menu shows it, because the object name is
    // looked up as "menuItem:" plus that text. A default device in brackets or a trailing ellipsis
    // is therefore part of it.
    void chooseFromMenu(QQuickItem* menuButton, const QString& itemText) {
        harness.click(menuButton);
        QQuickItem* item = inMenu(QStringLiteral("menuItem:") + itemText);
        ASSERT_NE(item, nullptr);
        harness.click(item);
    }
    // An entry of an open menu, scrolled into the menu's view as a person would with the wheel.
    QQuickItem* inMenu(const QString& name) {
        QQuickItem* item = find(name);
        if (!item) return nullptr;
        // The search starts from the window the item is in, which for a menu is the menu's own and
        // not the panel's. A menu without a scrolling area needs no scrolling, and its entry is
        // returned as it is.
        QQuickItem* scroll = findIn(item->window()->contentItem(), QStringLiteral("menuScroll"));
        if (!scroll) return item;
        auto* content = scroll->property("contentItem").value<QQuickItem*>();
        const double y = item->mapToItem(content, QPointF(0, 0)).y();
        const double maxY = scroll->property("contentHeight").toDouble() - scroll->height();
        // Aims the entry at the middle of the view: with a view 200 high and an entry at 300,
        // contentY becomes 200 and the entry's top sits 100 below the view's. Near either end the
        // clamp lets it sit closer to the edge.
        scroll->setProperty("contentY", std::clamp(y - scroll->height() / 2, 0.0, std::max(0.0, maxY)));
        harness.settle();
        return item;
    }

    // Declared first, so it is there before the QML engine starts and is still there while the
    // page is taken down.
    WarningCollector warnings;
    std::unique_ptr<AudioController> controller; // outlives the page built on it
    QmlHarness harness;
    // Root item of the page loaded last. The fixture does not own it, and the next load replaces
    // it.
    QQuickItem* top = nullptr;
};

TEST_F(PagesViewTest, DraggingABandStoresWholeDecibelsAndSwitchesTheEqualizerOnAsCustom) {
    struct Case {
        double y; // of the slider's height; beyond the edges the value stays at the end
        float gain;
    };
    // The slider's height spans +12 dB at the top to −12 dB at the bottom, so the gain is 12 − 24
    // × y: 0.25 gives 12 − 6 = +6. Positions −0.3 and 1.4 lie outside the slider and must stop at
    // the ends.
    const Case cases[] = {{-0.3, 12.0f}, {0.5, 0.0f},   {1.4, -12.0f},
                          {0.0, 12.0f},  {1.0, -12.0f}, {0.25, 6.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.y);
        build(kMixer, "com.apple.Music");
        // Without this the later check that the equalizer is on would prove nothing, as it might
        // have been on from the start.
        ASSERT_FALSE(stored("com.apple.Music").eqEnabled);
        QQuickItem* band = inRow("com.apple.Music", "band3");
        ASSERT_NE(band, nullptr);
        // The press at 0.6 differs from each end position in the table, so the drag always has a
        // distance to cover and the stored value comes from where it ends.
        drag(band, at(band, 0.5, 0.6), at(band, 0.5, c.y));
        const auto s = stored("com.apple.Music");
        EXPECT_EQ(s.eqGains[3], c.gain);
        EXPECT_TRUE(s.eqEnabled);
        // Changed gains no longer match Rock, so the stored name is dropped altogether. "Custom"
        // is what the menu shows for a missing name; it is not itself stored.
        EXPECT_EQ(s.eqPresetName, std::nullopt);
        EXPECT_EQ(s.eqGains[2], 3.0f); // the neighbours stay
        EXPECT_EQ(inRow("com.apple.Music", "presetMenu")->property("text").toString(), "Custom");
        EXPECT_EQ(warnings.take(), QStringList{});
    }
}

TEST_F(PagesViewTest, BandArrowKeysAndDoubleClickStayWithinTheRange) {
    build(kMixer, "com.apple.Music");
    QQuickItem* band = inRow("com.apple.Music", "band0"); // +5
    harness.click(band);                                  // sets the value under the pointer: 0
    ASSERT_TRUE(band->hasActiveFocus());
    EXPECT_EQ(stored("com.apple.Music").eqGains[0], 0.0f);
    // At one decibel a press, twelve steps lead from 0 to +12; the two extra presses check that
    // the value stays at the end. The 30 presses down do the same over the 24 steps to −12.
    for (int i = 0; i < 14; ++i)
        QTest::keyClick(focusedWindow(), Qt::Key_Up);
    harness.settle();
    EXPECT_EQ(stored("com.apple.Music").eqGains[0], 12.0f);
    for (int i = 0; i < 30; ++i)
        QTest::keyClick(focusedWindow(), Qt::Key_Down);
    harness.settle();
    EXPECT_EQ(stored("com.apple.Music").eqGains[0], -12.0f);
    // A plain click at a tenth of the height would give a gain near 12 − 2.4 = +9.6, so a stored 0
    // can only come from the double-click's reset and not from the press position.
    QTest::mouseDClick(&harness.window(), Qt::LeftButton, {}, at(band, 0.5, 0.1));
    harness.settle();
    EXPECT_EQ(stored("com.apple.Music").eqGains[0], 0.0f);
}

TEST_F(PagesViewTest, VolumeSliderSnapsToExactlyHundredPercentNearIt) {
    struct Case {
        double position;
        std::optional<float> exactly; // else within a pixel of the position
    };
    // 97 % and 99 % are near enough to be pulled to exactly 1.0, while 90 % is far enough away to
    // be kept as clicked.
    const Case cases[] = {{0.97, 1.0f}, {0.99, 1.0f}, {0.9, std::nullopt}, {0.3, std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        build(kMixer);
        QQuickItem* slider = inRow("com.apple.Safari", "volumeSlider");
        ASSERT_NE(slider, nullptr);
        const double left = slider->property("leftPadding").toDouble();
        const double available = slider->property("availableWidth").toDouble();
        const double handle = slider->property("handle").value<QQuickItem*>()->width();
        // The handle's centre travels from half a handle inside the left edge to half a handle
        // inside the right one. With no padding, 200 pixels available and a handle of 20, position
        // 0.3 is at 10 + 0.3 × 180 = 64. Using the plain width would miss by up to half a handle.
        const double x = left + handle / 2 + c.position * (available - handle);
        const QPoint p = slider->mapToScene(QPointF(x, slider->height() / 2)).toPoint();
        QTest::mouseClick(&harness.window(), Qt::LeftButton, {}, p);
        harness.settle();
        const float volume = stored("com.apple.Safari").volume;
        // Snapped values must match exactly. The others may differ by one and a half pixels of
        // travel, turned into volume by dividing by the travel's length, because the click lands
        // on a whole pixel.
        if (c.exactly)
            EXPECT_EQ(volume, *c.exactly);
        else
            EXPECT_NEAR(volume, c.position, 1.5 / (available - handle));
        // The label is compared with the stored value rounded to whole per cent, not with the
        // clicked position, so pixel rounding cannot upset it.
        EXPECT_EQ(inRow("com.apple.Safari", "volumePercent")->property("text").toString(),
                  QString::number(std::lround(volume * 100)) + "%");
    }
}

TEST_F(PagesViewTest, APlayingCardSaysWhatPlaysOnOneLineWithTheCountOfTheOthers) {
    build(kMixer);
    QQuickItem* status = inRow("com.apple.Safari", "status");
    QQuickItem* more = inRow("com.apple.Safari", "statusMore");
    ASSERT_TRUE(status && more);
    EXPECT_EQ(status->property("text").toString(),
              "Playing · A very long page title that cannot fit on one line");
    EXPECT_TRUE(more->isVisible());
    EXPECT_EQ(more->property("text").toString(), "+2");
    QQuickItem* card = find("appRow:com.apple.Safari");
    // The text property holds the whole title however little of it is drawn, so the comparison
    // above cannot show an overflow. The right edges are therefore measured in the card's own
    // coordinates.
    EXPECT_LE(status->mapToItem(card, QPointF(status->width(), 0)).x(), card->width())
        << "the title is cut short inside its card";
    EXPECT_LE(more->mapToItem(card, QPointF(more->width(), 0)).x(), card->width());
    // Music has neither a title nor a count in the demonstration data, so its line is the bare
    // state and the counter is hidden.
    EXPECT_EQ(inRow("com.apple.Music", "status")->property("text").toString(), "Playing");
    EXPECT_FALSE(inRow("com.apple.Music", "statusMore")->isVisible());
}

// Clicks along the balance slider store the balance under the pointer, snapped to the centre
// near it; the arrow keys step it by 5 % within the range, a double-click centres it.
TEST_F(PagesViewTest, BalanceSliderSnapsToTheCentreAndStepsWithTheKeys) {
    struct Case {
        double position;              // along the track, 0 = left end
        std::optional<float> exactly; // else within a pixel of the position
        const char* label;            // "" to skip
    };
    // Balance runs from −1 to 1 over the track, so it is 2 × position − 1: 0.9 gives 0.8, and 0.2
    // gives −0.6. Position 0.51 would be 0.02, close enough to the centre to become exactly 0.
    const Case cases[] = {{0.51, 0.0f, "Centre"}, {0.49, 0.0f, "Centre"}, {0.2, std::nullopt, ""},
                          {0.9, std::nullopt, ""}, {1.0, 1.0f, "R 100"},     {0.0, -1.0f, "L 100"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        build(kMixer, "com.apple.Music");
        QQuickItem* slider = inRow("com.apple.Music", "balanceSlider");
        ASSERT_NE(slider, nullptr);
        const double left = slider->property("leftPadding").toDouble();
        const double available = slider->property("availableWidth").toDouble();
        const double handle = slider->property("handle").value<QQuickItem*>()->width();
        const double x = left + handle / 2 + c.position * (available - handle);
        QTest::mouseClick(&harness.window(), Qt::LeftButton, {},
                          slider->mapToScene(QPointF(x, slider->height() / 2)).toPoint());
        harness.settle();
        const float balance = stored("com.apple.Music").balance;
        // The same pixel tolerance as for the volume, doubled because the balance covers two units
        // over the same travel.
        if (c.exactly)
            EXPECT_EQ(balance, *c.exactly);
        else
            EXPECT_NEAR(balance, 2 * c.position - 1, 2 * 1.5 / (available - handle));
        if (*c.label) {
            EXPECT_EQ(inRow("com.apple.Music", "balanceLabel")->property("text").toString(), c.label);
        }
    }

    // A fresh page starts with the balance at the centre, so two steps of 5 % to the left must
    // give −0.1. From there 22 steps reach 1.0, and the remaining presses of the 30 check that it
    // stops there.
    build(kMixer, "com.apple.Music");
    QQuickItem* slider = inRow("com.apple.Music", "balanceSlider");
    slider->forceActiveFocus();
    QTest::keyClick(focusedWindow(), Qt::Key_Left);
    QTest::keyClick(focusedWindow(), Qt::Key_Left);
    harness.settle();
    EXPECT_FLOAT_EQ(stored("com.apple.Music").balance, -0.1f);
    EXPECT_EQ(inRow("com.apple.Music", "balanceLabel")->property("text").toString(), "L 10");
    for (int i = 0; i < 30; ++i)
        QTest::keyClick(focusedWindow(), Qt::Key_Right);
    harness.settle();
    EXPECT_EQ(stored("com.apple.Music").balance, 1.0f);
    // At 0.8 of the width a single click would store a balance well to the right, so the 0 shows
    // that the double-click overrides the position.
    QTest::mouseDClick(&harness.window(), Qt::LeftButton, {}, at(slider, 0.8, 0.5));
    harness.settle();
    EXPECT_EQ(stored("com.apple.Music").balance, 0.0f);
    // The label's double-click centres it too.
    harness.click(slider);
    QTest::keyClick(focusedWindow(), Qt::Key_Right);
    harness.settle();
    // The click above lands in the middle and leaves the balance at 0, so the arrow key moves it
    // off first. If it had not moved, the final check for 0 would pass without the label doing
    // anything.
    ASSERT_NE(stored("com.apple.Music").balance, 0.0f);
    QTest::mouseDClick(&harness.window(), Qt::LeftButton, {}, at(inRow("com.apple.Music", "balanceLabel"), 0.8, 0.5));
    harness.settle();
    EXPECT_EQ(stored("com.apple.Music").balance, 0.0f);
}

// The leveller's switch stores its state and follows a change made elsewhere.
TEST_F(PagesViewTest, LevelerSwitchStoresAndFollowsTheSettings) {
    build(kMixer, "com.apple.Music");
    QQuickItem* lever = inRow("com.apple.Music", "levelerSwitch");
    ASSERT_NE(lever, nullptr);
    EXPECT_FALSE(lever->property("checked").toBool());
    harness.click(lever);
    EXPECT_TRUE(stored("com.apple.Music").leveler);
    EXPECT_TRUE(lever->property("checked").toBool());
    // Changed through the controller after the switch has been clicked once. In QML, assigning a
    // property from a handler ends its binding, so a switch that had set its own checked state on
    // the click would no longer follow this change.
    controller->updateAppSettings(std::string("com.apple.Music"),
                                  [](settings::AppAudioSettings& s) { s.leveler = false; });
    harness.settle();
    EXPECT_FALSE(lever->property("checked").toBool());
    lever->forceActiveFocus();
    QTest::keyClick(focusedWindow(), Qt::Key_Space);
    harness.settle();
    EXPECT_TRUE(stored("com.apple.Music").leveler);
}

TEST_F(PagesViewTest, MuteDisablesTheVolumeAndHidesTheLevelBar) {
    build(kMixer);
    QQuickItem* mute = inRow("com.apple.Safari", "muteButton");
    QQuickItem* slider = inRow("com.apple.Safari", "volumeSlider");
    QQuickItem* bar = inRow("com.apple.Safari", "levelBar");
    ASSERT_TRUE(mute && slider && bar);
    EXPECT_TRUE(slider->isEnabled());
    EXPECT_TRUE(bar->isVisible());
    harness.click(mute);
    EXPECT_TRUE(stored("com.apple.Safari").muted);
    // Muting is a flag beside the volume and leaves the number alone, so unmuting returns to the
    // same 55 %.
    EXPECT_EQ(stored("com.apple.Safari").volume, 0.55f);
    EXPECT_FALSE(slider->isEnabled());
    EXPECT_EQ(bar->opacity(), 0.0); // hidden, its room kept
    harness.click(mute);
    EXPECT_FALSE(stored("com.apple.Safari").muted);
    EXPECT_TRUE(slider->isEnabled());
    EXPECT_EQ(bar->opacity(), 1.0);
}

TEST_F(PagesViewTest, AChangeFromElsewhereRedrawsItsOwnRowAndNoOther) {
    build(kMixer);
    QQuickItem* music = find(QStringLiteral("appRow:com.apple.Music"));
    QQuickItem* safari = find(QStringLiteral("appRow:com.apple.Safari"));
    ASSERT_TRUE(music && safari);
    // Both spies watch the row that must stay still, and are attached before the other application
    // changes. The string form SIGNAL() is needed because these signals belong to a QML type, with
    // no C++ member to point at.
    QSignalSpy musicSettings(music, SIGNAL(sChanged()));
    QSignalSpy musicPanelSettings(music, SIGNAL(settingsChanged()));
    // As a script's SetVolume does it: not through the row.
    controller->updateAppSettings(std::string("com.apple.Safari"),
                                  [](settings::AppAudioSettings& s) { s.volume = 0.4f; });
    harness.settle();
    EXPECT_EQ(inRow("com.apple.Safari", "volumePercent")->property("text").toString(), "40%");
    // The slider holds the float widened to a double, about 0.400000006. Comparing it with the
    // literal 0.4 would fail, so the expected value is widened in the same way.
    EXPECT_DOUBLE_EQ(inRow("com.apple.Safari", "volumeSlider")->property("value").toDouble(), double(0.4f));
    EXPECT_EQ(musicSettings.count(), 0) << "another application's change rebuilt this row's settings";
    EXPECT_EQ(musicPanelSettings.count(), 0);
    EXPECT_EQ(inRow("com.apple.Music", "volumePercent")->property("text").toString(), "100%");
    EXPECT_EQ(warnings.take(), QStringList{});
}

TEST_F(PagesViewTest, DoubleClickOnThePercentageResetsAMutedAppToHundredAndKeepsItMuted) {
    build(kMixer);
    harness.click(inRow("com.apple.Safari", "muteButton"));
    // Muting leaves the slider disabled, but the percentage still takes the double-click. The
    // volume goes to 100 % and the mute flag stays as it was.
    QQuickItem* percent = inRow("com.apple.Safari", "volumePercent");
    QTest::mouseDClick(&harness.window(), Qt::LeftButton, {}, at(percent, 0.7, 0.5));
    harness.settle();
    EXPECT_EQ(stored("com.apple.Safari").volume, 1.0f);
    EXPECT_TRUE(stored("com.apple.Safari").muted);
    EXPECT_EQ(percent->property("text").toString(), "100%");
}

TEST_F(PagesViewTest, ResetToFlatGivesZerosPreampZeroAndTheEqualizerOn) {
    build(kMixer, "com.apple.Music");
    chooseFromMenu(inRow("com.apple.Music", "presetMenu"), "Reset to Flat");
    const auto s = stored("com.apple.Music");
    // A value-initialised EQGains is all zeros, so this compares the ten bands at once. The
    // equalizer was off beforehand, and choosing the entry also turns it on.
    EXPECT_EQ(s.eqGains, settings::EQGains{});
    EXPECT_EQ(s.eqPreamp, 0.0f);
    EXPECT_TRUE(s.eqEnabled);
    EXPECT_EQ(s.eqPresetName, std::optional<std::string>("Flat"));
    EXPECT_EQ(inRow("com.apple.Music", "presetMenu")->property("text").toString(), "Flat");
    EXPECT_EQ(inRow("com.apple.Music", "preampValue")->property("text").toString(), "0 dB");
}

TEST_F(PagesViewTest, SavingUnderABuiltInNameClosesTheRowAndShowsTheErrorNotice) {
    struct Case {
        const char* typed;
        bool refused;
    };
    // "rock" clashes with the built-in Rock, so the comparison ignores case, and "Bass Boost"
    // clashes as written. The third is a free name whose outer spaces must be gone when it is
    // stored.
    const Case cases[] = {{"rock", true}, {"Bass Boost", true}, {"  My Rock  ", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        build(kMixer, "com.apple.Music");
        EXPECT_FALSE(find("errorNotice")->isVisible());
        chooseFromMenu(inRow("com.apple.Music", "presetMenu"), "Save Current as Preset…");
        QQuickItem* field = inRow("com.apple.Music", "presetNameField");
        ASSERT_TRUE(field->isVisible());
        // The typing below goes to whichever window and item have the focus, without a click on
        // the field first, so the field has to take the focus by itself when the row opens.
        EXPECT_TRUE(field->hasActiveFocus());
        EXPECT_EQ(field->property("text").toString(), ""); // a built-in is selected
        for (const char* ch = c.typed; *ch; ++ch)
            QTest::keyClick(focusedWindow(), *ch);
        harness.settle();
        harness.click(inRow("com.apple.Music", "saveButton"));
        EXPECT_FALSE(inRow("com.apple.Music", "saveRow")->isVisible());
        EXPECT_EQ(find("errorNotice")->isVisible(), c.refused);
        if (c.refused) {
            EXPECT_TRUE(controller->settings().userPresets.empty());
            // Closing the notice must clear the message in the controller as well. A banner that
            // only hid itself would leave errorMessage set, and that is checked next.
            harness.click(QmlHarness::findIn(find("errorNotice"), QLatin1String("bannerClose")));
            EXPECT_EQ(controller->errorMessage(), std::nullopt);
            EXPECT_FALSE(find("errorNotice")->isVisible());
        } else {
            EXPECT_EQ(stored("com.apple.Music").eqPresetName, std::optional<std::string>("My Rock"));
            EXPECT_EQ(inRow("com.apple.Music", "presetMenu")->property("text").toString(), "My Rock");
        }
    }
}

TEST_F(PagesViewTest, ExpandingOneRowCollapsesTheOther) {
    build(kMixer);
    // Looks at the three cards on each call, so a second card left open shows up as an extra entry
    // in the list and not just the wrong one.
    const auto expandedRows = [&] {
        QStringList rows;
        for (const char* id : {"com.apple.Music", "com.apple.Safari", "com.apple.TV"}) {
            if (inRow(id, "expandedPart")->isVisible()) rows.append(id);
        }
        return rows;
    };
    EXPECT_EQ(expandedRows(), QStringList{});
    EXPECT_FALSE(find("listScrollBar")->isVisible()); // three collapsed cards fit
    harness.click(inRow("com.apple.Music", "expandButton"));
    EXPECT_EQ(expandedRows(), QStringList{"com.apple.Music"});
    harness.click(inRow("com.apple.Safari", "expandButton"));
    EXPECT_EQ(expandedRows(), QStringList{"com.apple.Safari"});
    harness.click(inRow("com.apple.Safari", "expandButton"));
    EXPECT_EQ(expandedRows(), QStringList{});
}

TEST_F(PagesViewTest, WithAnimationsTheSectionSlidesOpenAndIsDroppedOnceClosed) {
    build(kMixer, {}, 0, true);
    QQuickItem* part = inRow("com.apple.Music", "expandedPart");
    // The section's parent clips it, and it is the parent's height that grows and shrinks. The
    // section keeps its full implicit height meanwhile, which gives the value the sliding should
    // end at.
    QQuickItem* clip = part->parentItem();
    harness.click(inRow("com.apple.Music", "expandButton"));
    EXPECT_TRUE(part->property("active").toBool()); // built at once, then revealed
    // Polls in steps of 20 ms for at most two seconds, so the test does not depend on the
    // animation's length. A slide that never finishes ends the loop and fails on the comparison
    // below.
    for (int waited = 0; waited < 2000 && clip->height() < part->implicitHeight(); waited += 20)
        QTest::qWait(20);
    // Makes sure there is real content: with an empty section the clip and the section would both
    // be 0 high and the equality below would pass.
    EXPECT_GT(part->implicitHeight(), 150.0);
    EXPECT_EQ(clip->height(), part->implicitHeight());
    harness.click(inRow("com.apple.Music", "expandButton"));
    for (int waited = 0; waited < 2000 && part->property("active").toBool(); waited += 20)
        QTest::qWait(20);
    EXPECT_FALSE(part->property("active").toBool());
    EXPECT_EQ(clip->height(), 0.0);
    // Once closed, the section is unloaded and not just hidden, so a long list of collapsed cards
    // does not keep its controls alive.
    EXPECT_EQ(part->property("item").value<QObject*>(), nullptr);
}

TEST_F(PagesViewTest, TheWheelOverTheListScrollsItAndNeverMovesASlider) {
    // Twenty more applications make 23 cards, more than the list's greatest height of 460 can
    // show, so there is something to scroll.
    build(kMixer, {}, 20);
    QQuickItem* list = find("appList");
    ASSERT_NE(list, nullptr);
    EXPECT_DOUBLE_EQ(list->height(), 460.0);
    EXPECT_TRUE(find("listScrollBar")->isVisible());
    QQuickItem* slider = inRow("com.apple.Safari", "volumeSlider");
    const QPoint p = at(slider, 0.5, 0.5);
    // The pointer is placed over a volume slider on purpose: one that took the wheel for itself
    // would change Safari's 55 %. Each event is one notch downwards, a delta of 120 being one
    // notch in Qt.
    for (int i = 0; i < 3; ++i) {
        QWheelEvent wheel(p, harness.window().mapToGlobal(p), QPoint(), QPoint(0, -120), Qt::NoButton, {},
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&harness.window(), &wheel);
    }
    // A wheel notch starts a short scrolling movement.
    for (int waited = 0; waited < 2000 && list->property("contentY").toDouble() <= 0.0; waited += 20)
        QTest::qWait(20);
    EXPECT_GT(list->property("contentY").toDouble(), 0.0);
    EXPECT_EQ(stored("com.apple.Safari").volume, 0.55f);
    EXPECT_EQ(stored("com.apple.Music").eqGains[0], 5.0f);
}

TEST_F(PagesViewTest, DeviceRowStoresTheChosenDeviceOrTheSystemOutput) {
    build(kMixer, "com.apple.Safari");
    QQuickItem* menu = inRow("com.apple.Safari", "deviceMenu");
    EXPECT_EQ(menu->property("text").toString(), "System Output");
    chooseFromMenu(menu, "HomePod");
    // What is stored is the device's identifier, while the menu shows its name. The two differ in
    // the demonstration data, so mixing them up would be noticed.
    EXPECT_EQ(stored("com.apple.Safari").outputUID, std::optional<std::string>("demo.homepod"));
    EXPECT_EQ(menu->property("text").toString(), "HomePod");
    chooseFromMenu(menu, "System Output (Speakers)"); // the demonstration's default is its first device
    // Going back to the system output clears the identifier and sets a flag beside it. A missing
    // identifier alone could not be told from an application for which nothing was ever chosen.
    EXPECT_EQ(stored("com.apple.Safari").outputUID, std::nullopt);
    EXPECT_TRUE(stored("com.apple.Safari").systemOutputChosen) << "a choice, over the app's own device";
}

// The settings page needs a panel as well as a controller. This one carries the maker's site and
// only counts the requests for the about window, so a test can check the click without opening
// that window.
const QByteArray kSettings = R"(
import QtQuick
import Halvora.UI
Item {
    width: 380
    height: 700
    QtObject {
        id: fakePanel
        objectName: "fakePanel"
        property string makerSiteText: "halvora.example"
        property url makerSiteURL: "https://halvora.example/"
        property int aboutRequests: 0
        function showAbout() { aboutRequests++ }
    }
    SettingsView {
        objectName: "settings"
        width: 380
        controller: demo
        panel: fakePanel
    }
}
)";

TEST_F(PagesViewTest, SettingsAddAppMenuListsOnlyAppsNotYetCallAppsAndTheListEdits) {
    build(kSettings);
    harness.click(shown("addAppMenu"));
    for (const char* name : {"Music", "Safari", "TV", "Choose from Applications…"})
        EXPECT_NE(find(QStringLiteral("menuItem:") + name), nullptr) << name;
    harness.click(find("menuItem:Safari"));
    QStringList apps;
    for (const auto& id : controller->settings().focus.callApps)
        apps.append(QString::fromStdString(id));
    // A chosen application is appended, so it is the last of the call applications, after the
    // defaults.
    EXPECT_EQ(apps.last(), "com.apple.Safari");
    harness.click(shown("addAppMenu"));
    // Looked up with findShown(), because find() would record the expected absence as a failure.
    EXPECT_EQ(findShown("menuItem:Safari"), nullptr);
    QTest::keyClick(focusedWindow(), Qt::Key_Escape);
    harness.settle();

    harness.click(shown("remove:Zoom"));
    const auto& callApps = controller->settings().focus.callApps;
    // One row can stand for several identifiers of the same service, and its remove button must
    // take out each of them and not just the first.
    for (const char* id : {"us.zoom.Zoom", "Zoom", "zoom"})
        EXPECT_EQ(std::count(callApps.begin(), callApps.end(), id), 0) << id;
    EXPECT_EQ(findIn(harness.window().contentItem(), "callApp:Zoom"), nullptr);
    harness.click(shown("resetCallApps"));
    // The list now lacks Zoom and has Safari added; equality with the defaults shows that
    // resetting undoes both.
    EXPECT_EQ(controller->settings().focus.callApps, settings::FocusSettings::defaultCallApps());
}

TEST_F(PagesViewTest, SettingsNotesAndDimmingFollowTheSettings) {
    build(kSettings);
    QQuickItem* note = find("limitNote");
    EXPECT_FALSE(note->property("warning").toBool());
    // Anything above 100 % boosts the signal, so the note under the menu turns into a warning: 150
    // % is stored as 1.5.
    chooseFromMenu(shown("volumeLimitMenu"), "150%");
    EXPECT_EQ(controller->settings().volumeLimit, 1.5f);
    EXPECT_TRUE(note->property("warning").toBool());

    EXPECT_TRUE(find("duckRow")->isEnabled());
    harness.click(shown("focusSwitch"));
    EXPECT_FALSE(controller->settings().focus.enabled);
    EXPECT_FALSE(find("duckRow")->isEnabled());

    // The button is enabled while any application has stored settings. The demonstration starts
    // with two, and clearing them must disable the button again.
    EXPECT_TRUE(shown("resetApps")->isEnabled());
    harness.click(find("resetApps"));
    EXPECT_TRUE(controller->settings().apps.empty());
    EXPECT_FALSE(find("resetApps")->isEnabled());
    EXPECT_EQ(warnings.take(), QStringList{});
}

TEST_F(PagesViewTest, TabReachesEveryControlOfAnExpandedCardAndEscapeClosesAMenu) {
    build(kMixer, "com.apple.Music");
    QStringList reached;
    // Eighty presses are more than the controls on this page, so the focus has time to pass them
    // all. The names are collected and compared without regard to order, so moving a control does
    // not break the test.
    for (int i = 0; i < 80; ++i) {
        QTest::keyClick(focusedWindow(), Qt::Key_Tab);
        harness.settle();
        if (QQuickItem* item = harness.window().activeFocusItem()) {
            reached.append(item->objectName());
            // Checked for each item the focus stops at, not just the expected ones: a control that
            // takes the keys without showing it would leave a keyboard user lost.
            EXPECT_TRUE(QmlHarness::showsFocusRing(item)) << item->objectName().toStdString();
        }
    }
    QStringList expected{"outputMenu", "muteButton", "expandButton", "volumeSlider", "deviceMenu",
                         "eqSwitch",   "presetMenu", "preampSlider", "startButton"};
    expected.append({"balanceSlider", "levelerSwitch"});
    for (int band = 0; band < 10; ++band)
        expected.append(QStringLiteral("band%1").arg(band));
    for (const auto& name : expected)
        EXPECT_TRUE(reached.contains(name)) << name.toStdString();

    harness.click(inRow("com.apple.Music", "presetMenu"));
    QQuickItem* flat = find("menuItem:Reset to Flat");
    ASSERT_NE(flat, nullptr);
    EXPECT_TRUE(flat->window()->isVisible());
    QTest::keyClick(focusedWindow(), Qt::Key_Escape);
    harness.settle();
    EXPECT_FALSE(flat->window()->isVisible());
    // Escape must close the menu without choosing anything, so the preset is the same as before it
    // opened.
    EXPECT_EQ(stored("com.apple.Music").eqPresetName, std::optional<std::string>("Rock"));
}

TEST_F(PagesViewTest, TheWheelMovesOnlyABandThatHasTheKeyboardFocus) {
    build(kMixer, "com.apple.Music");
    QQuickItem* focused = inRow("com.apple.Music", "band4"); // −1
    QQuickItem* other = inRow("com.apple.Music", "band5");   // −1
    focused->forceActiveFocus();
    harness.settle();
    // Sends one wheel event to the middle of an item; a delta of 120 is one notch upwards. Two
    // notches over the focused band take it from −1 to +1, while the one over its neighbour must
    // leave −1.
    const auto wheelOver = [&](QQuickItem* item, int delta) {
        const QPoint p = at(item, 0.5, 0.5);
        QWheelEvent wheel(p, harness.window().mapToGlobal(p), QPoint(), QPoint(0, delta), Qt::NoButton, {},
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&harness.window(), &wheel);
        harness.settle();
    };
    wheelOver(focused, 120);
    wheelOver(focused, 120);
    wheelOver(other, 120);
    EXPECT_EQ(stored("com.apple.Music").eqGains[4], 1.0f);
    EXPECT_EQ(stored("com.apple.Music").eqGains[5], -1.0f);
}

TEST_F(PagesViewTest, RecordRowCountsWholeSecondsFromTheStartAndStopReturnsToStart) {
    // The row needs little from a controller, so a small object in the QML itself replaces it. Its
    // start time lies 75 seconds back, which must read 1:15 at once; a row counting from the
    // moment of the click would show 0:00. Assigning a whole new recordings object lets the
    // bindings notice the change.
    const QByteArray qml = R"(
import QtQuick
import Halvora.UI
Item {
    width: 360
    height: 40
    QtObject {
        id: recorder
        property var recordings: ({})
        property var settings: ({})
        // A recording that started 75 seconds ago, as if the panel had been closed meanwhile.
        function startRecording(id) { recordings = { [id]: new Date(Date.now() - 75000) } }
        function stopRecording(id) { recordings = {} }
    }
    RecordRow { width: 360; controller: recorder; app: ({ bundleID: "com.apple.Music", name: "Music" }) }
}
)";
    top = harness.load(qml);
    ASSERT_NE(top, nullptr);
    harness.click(find("startButton"));
    QQuickItem* elapsed = find("elapsed");
    ASSERT_NE(elapsed, nullptr);
    EXPECT_EQ(elapsed->property("text").toString(), "1:15");
    // Waits for the text to change, for at most three seconds, then expects exactly the next
    // second: a counter that skipped one would fail.
    for (int waited = 0; waited < 3000 && elapsed->property("text").toString() == "1:15"; waited += 20)
        QTest::qWait(20);
    EXPECT_EQ(elapsed->property("text").toString(), "1:16");
    harness.click(find("stopButton"));
    EXPECT_FALSE(elapsed->isVisible());
    EXPECT_NE(find("startButton"), nullptr);
}

TEST_F(PagesViewTest, CallAppsChosenFromTheInstalledOnesShowTheirRecordedNameOnce) {
    build(kSettings);
    controller->addCallApp("org.gnome.Calls", "Calls");
    // The same identifier again under another name: it must not be listed twice, and the first
    // recorded name stays.
    controller->addCallApp("org.gnome.Calls", "Other Name");
    harness.settle();
    // Held by reference, so the count after the removal below reads the controller's present list
    // and not a copy made here.
    const auto& callApps = controller->settings().focus.callApps;
    EXPECT_EQ(std::count(callApps.begin(), callApps.end(), "org.gnome.Calls"), 1);
    EXPECT_EQ(callApps.back(), "org.gnome.Calls");
    QQuickItem* remove = find("remove:Calls");
    ASSERT_NE(remove, nullptr);
    // The remove button's parent is the row, which knows the identifiers it stands for. The name
    // on the button alone would not show which ones would be removed.
    EXPECT_EQ(remove->parentItem()->property("identifiers").toStringList(), QStringList{"org.gnome.Calls"});
    harness.click(shown("remove:Calls"));
    EXPECT_EQ(std::count(callApps.begin(), callApps.end(), "org.gnome.Calls"), 0);
    // The recorded name stays for when it is added again, even once uninstalled.
    EXPECT_EQ(*controller->knownAppNames().find("org.gnome.Calls"), "Calls");
}

TEST_F(PagesViewTest, CallAppsAreOneLineRowsByNameAndTheListScrollsAfterSixRows) {
    build(kSettings);
    // The name a screen reader gives the button. With one remove button per row, each must say
    // which application it removes; a button without an accessible interface gives an empty text
    // and so fails the comparison.
    const auto accessibleName = [&](const QString& name) {
        QAccessibleInterface* button = QAccessible::queryAccessibleInterface(find("remove:" + name));
        return button ? button->text(QAccessible::Name) : QString();
    };
    // Every service of the default list once, by name; none of another platform's.
    QStringList names;
    // The expected names come from the same grouping the page uses, so the test does not need its
    // own copy of the default list. Zoom and FaceTime are checked by hand to anchor it.
    const halvora::ui::Pages pages;
    for (const auto& row : pages.callAppRows(pages.defaultCallApps(), {}))
        names.append(row.toMap().value("name").toString());
    // Needs more than six rows, or the checks that the list stops growing and scrolls would have
    // nothing to test.
    ASSERT_GT(names.size(), 6);
    EXPECT_EQ(names.count("Zoom"), 1);
    EXPECT_FALSE(names.contains("FaceTime"));
    const double rowHeight = find("callApp:Zoom")->height();
    for (const auto& name : names) {
        SCOPED_TRACE(name.toStdString());
        const QQuickItem* row = find("callApp:" + name);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->height(), rowHeight); // one line, however long the identifiers
        EXPECT_EQ(accessibleName(name), "Remove " + name);
    }
    EXPECT_EQ(findIn(harness.window().contentItem(), "callApp:FaceTime"), nullptr);

    // Six rows show; the rest scroll inside the list, which keeps its height.
    QQuickItem* list = find("callAppList");
    EXPECT_NEAR(list->height(), 6 * rowHeight, 0.5);
    auto* scroll = find("callAppScroll");
    EXPECT_GT(scroll->property("contentHeight").toDouble(), list->height());

    // An application added with several identifiers is one row; removing it removes them all.
    controller->addCallApp("org.example.Calls", "Calls");
    controller->addCallApp("calls", "Calls");
    harness.settle();
    // Both identifiers share the name Calls and end up in one row, in the order they were added.
    EXPECT_EQ(find("callApp:Calls")->property("identifiers").toStringList(),
              (QStringList{"org.example.Calls", "calls"}));
    harness.click(shown("remove:Calls"));
    const auto& callApps = controller->settings().focus.callApps;
    for (const char* id : {"org.example.Calls", "calls"})
        EXPECT_EQ(std::count(callApps.begin(), callApps.end(), id), 0) << id;
    // Identifiers of another platform stay in the settings when the row of their name goes.
    harness.click(shown("remove:Signal"));
    EXPECT_EQ(std::count(callApps.begin(), callApps.end(), "org.whispersystems.signal-desktop"), 1);
    EXPECT_EQ(std::count(callApps.begin(), callApps.end(), "signal-desktop"), 0);
}

TEST_F(PagesViewTest, PickingALanguageStoresItAndOffersARestartUntilThePageIsBuiltAgain) {
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    // Sets the variable for the length of the test and puts it back however the test ends, a
    // failed ASSERT included. A null value means it was not set before and is removed again, which
    // differs from one that was set but empty. Declared after the temporary folder, it is undone
    // before the folder is deleted.
    struct ConfigHome {
        explicit ConfigHome(const QString& path)
            : previous(qgetenv("XDG_CONFIG_HOME")) {
            qputenv("XDG_CONFIG_HOME", path.toUtf8());
        }
        ~ConfigHome() {
            if (previous.isNull())
                qunsetenv("XDG_CONFIG_HOME");
            else
                qputenv("XDG_CONFIG_HOME", previous);
        }
        QByteArray previous;
    } configHome(config.path()); // the preferences file goes to a folder of this test's own
    build(kSettings);
    EXPECT_EQ(find("languageMenu")->property("text").toString(), "System");
    EXPECT_FALSE(find("restartButton")->isVisible());
    chooseFromMenu(shown("languageMenu"), "Polski");
    EXPECT_TRUE(find("restartButton")->isVisible());
    EXPECT_EQ(find("languageMenu")->property("text").toString(), "Polski");
    QFile preferences(config.filePath("Halvora/preferences.json"));
    ASSERT_TRUE(preferences.open(QIODevice::ReadOnly));
    EXPECT_TRUE(preferences.readAll().contains("\"pl\""));

    // The environment variable still points to the same folder, so the new page reads the language
    // written by the first. The offer to restart belonged to the old page and is gone, while the
    // choice remains.
    build(kSettings); // leaving the page and coming back
    EXPECT_EQ(find("languageMenu")->property("text").toString(), "Polski");
    EXPECT_FALSE(find("restartButton")->isVisible());
}

TEST_F(PagesViewTest, AboutRowOpensTheAboutWindowAndTheMakersSite) {
    // In place before the link is clicked, so that the address is recorded here and can be
    // compared at the end.
    OpenedUrls opened({"https"});
    build(kSettings);
    QQuickItem* about = shown("aboutButton");
    // The tests' program has no version.
    EXPECT_EQ(about->property("text").toString(), "About Halvora ?");
    harness.click(about);
    // The panel is a plain QObject and not a visual item, so findIn(), which walks child items,
    // would not come across it. It is looked up by object name among the root's QObject children
    // instead.
    EXPECT_EQ(top->findChild<QObject*>("fakePanel")->property("aboutRequests").toInt(), 1);
    QQuickItem* site = find("siteLink");
    EXPECT_EQ(site->property("text").toString(), "halvora.example");
    harness.click(site);
    EXPECT_EQ(opened.urls, QList<QUrl>{QUrl("https://halvora.example/")});
}

TEST_F(PagesViewTest, MenusWorkFromTheKeyboard) {
    build(kMixer, "com.apple.Music");
    QQuickItem* presets = inRow("com.apple.Music", "presetMenu");
    presets->forceActiveFocus();
    QTest::keyClick(focusedWindow(), Qt::Key_Space);
    harness.settle();
    // The first choice of the first group is highlighted, and only it.
    const auto highlighted = [&] {
        QStringList names;
        for (QQuickWindow* menu : QmlHarness::popupWindows(&harness.window())) {
            QList<QQuickItem*> items;
            QmlHarness::collect(menu->contentItem(), items);
            for (QQuickItem* item : items)
                if (item->property("highlighted").toBool()) names.append(item->objectName());
        }
        return names;
    };
    ASSERT_EQ(highlighted().size(), 1);
    const QString first = highlighted().front();
    EXPECT_TRUE(first.startsWith("menuItem:")) << first.toStdString();
    // Down and then up must come back to the same entry, which shows that the arrow keys move the
    // highlight one entry at a time from where it stood.
    QTest::keyClick(focusedWindow(), Qt::Key_Down);
    QTest::keyClick(focusedWindow(), Qt::Key_Up);
    EXPECT_EQ(highlighted(), QStringList{first});
    QTest::keyClick(focusedWindow(), Qt::Key_Return);
    harness.settle();
    // Without its "menuItem:" prefix the object name is the preset's name, so the test follows
    // whichever entry comes first and does not depend on the order of the presets.
    const QString chosen = first.mid(QStringLiteral("menuItem:").size());
    EXPECT_EQ(presets->property("text").toString(), chosen);
    EXPECT_EQ(stored("com.apple.Music").eqPresetName, std::optional<std::string>(chosen.toStdString()));
    EXPECT_TRUE(QmlHarness::popupWindows(&harness.window()).isEmpty());
    // The keys are back with the button.
    EXPECT_EQ(QGuiApplication::focusWindow(), &harness.window());
    // The focus must return to the button that opened the menu, or a keyboard user would have to
    // start again from the top of the page.
    EXPECT_EQ(harness.window().activeFocusItem(), presets);
}

// Ordinary writable properties replace the controller, so a test can set a call, a recording or a
// list of applications directly. The object has to offer the properties the mixer reads, since a
// missing one would show up among the QML warnings. entry() gives the same neutral settings
// whatever the identifier.
const QByteArray kMixerStandIn = R"(
import QtQuick
import Halvora.UI
Item {
    width: 380
    height: 700
    QtObject {
        id: standIn
        objectName: "standIn"
        property var apps: []
        property var devices: []
        property string defaultDeviceUID: ""
        property string callApp: ""
        property string errorMessage: ""
        property string lastRecording: ""
        property var knownAppNames: ({ "us.zoom.xos": "Zoom" })
        property var settings: ({ focus: { duckLevel: 0.155, callApps: [] }, volumeLimit: 1.0,
                                  appearance: { glass: false, levelMeters: true } })
        property var tapErrors: ({})
        property var missingOutput: []
        property var unmovedStreams: ({})
        property var recordings: ({})
        property QtObject appSettings: QtObject {
            function entry(id) {
                return { volume: 1.0, muted: false, outputUID: "", eqEnabled: false, eqPresetName: "Flat",
                         eqGains: [0, 0, 0, 0, 0, 0, 0, 0, 0, 0], eqPreamp: 0 }
            }
        }
        property int reveals: 0
        function revealLastRecording() { reveals++ }
    }
    MixerView { width: 380; controller: standIn }
}
)";

TEST_F(PagesViewTest, MixerNoticesEmptyStateAndRecordingFooterFollowTheController) {
    top = harness.load(kMixerStandIn);
    ASSERT_NE(top, nullptr);
    QObject* standIn = top->findChild<QObject*>("standIn");
    EXPECT_TRUE(find("emptyState")->isVisible());
    EXPECT_FALSE(find("appList")->isVisible());
    EXPECT_FALSE(find("callNotice")->isVisible());
    EXPECT_FALSE(find("recordingFooter")->isVisible());
    // The device list is empty too, which the output menu must say in words instead of showing a
    // blank.
    EXPECT_EQ(find("outputMenu")->property("text").toString(), "No output");

    struct Case {
        const char* callApp;
        const char* text;
    };
    // A duck level of 0.155 is 15.5 % and must be shown as 15, cut and not rounded up to 16. The
    // first identifier has a recorded name; the second has none and falls back to a general
    // wording.
    const Case cases[] = {{"us.zoom.xos", "Zoom is on a call. Other apps lowered to 15%."},
                          {"org.example.Unknown", "A call app is on a call. Other apps lowered to 15%."}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.callApp);
        standIn->setProperty("callApp", QString(c.callApp));
        harness.settle();
        EXPECT_TRUE(find("callNotice")->isVisible());
        EXPECT_EQ(find("callNotice")->property("text").toString(), c.text);
    }

    standIn->setProperty("lastRecording", "/home/ann/Music/Halvora Recordings/Music 2026-12-18 at 14.05.wav");
    harness.settle();
    EXPECT_TRUE(find("recordingFooter")->isVisible());
    // Just the file's name is shown, without the folders of the full path set above.
    EXPECT_EQ(find("recordingFileName")->property("text").toString(), "Music 2026-12-18 at 14.05.wav");
    harness.click(find("revealButton"));
    EXPECT_EQ(standIn->property("reveals").toInt(), 1);
    EXPECT_EQ(warnings.take(), QStringList{});
}

TEST_F(PagesViewTest, ACardKeepsItsStateWhileItsAppStaysInTheListWhateverTheOrder) {
    top = harness.load(kMixerStandIn);
    ASSERT_NE(top, nullptr);
    QObject* standIn = top->findChild<QObject*>("standIn");
    const auto app = [](const char* id, bool playing) {
        return QVariantMap{{"bundleID", id}, {"name", id}, {"icon", ""}, {"isPlaying", playing}};
    };
    standIn->setProperty("apps", QVariantList{app("a", true), app("b", true), app("c", false)});
    harness.settle();
    QQuickItem* a = find("appRow:a");
    QQuickItem* b = find("appRow:b");
    ASSERT_TRUE(a && b);

    // One new list does it all at once: b leaves, d arrives, c moves to the front and a stops
    // playing.
    standIn->setProperty("apps", QVariantList{app("c", true), app("a", false), app("d", true)});
    harness.settle();
    // The very same item and not merely an equal one. A card made anew on each change of the list
    // would lose what it holds itself, such as being expanded.
    EXPECT_EQ(find("appRow:a"), a);
    EXPECT_FALSE(a->property("app").toMap().value("isPlaying").toBool());
    EXPECT_EQ(QmlHarness::findIn(harness.window().contentItem(), QLatin1String("appRow:b")), nullptr);
    QStringList order;
    QQuickItem* cards = find("appRow:c")->parentItem();
    for (QQuickItem* child : cards->childItems()) {
        if (child->objectName().startsWith("appRow:")) order.append(child->objectName());
    }
    // Child items come in the order the parent keeps them, which need not be their order on
    // screen, so they are sorted by their vertical position before comparing.
    std::sort(order.begin(), order.end(),
              [&](const QString& x, const QString& y) { return find(x)->y() < find(y)->y(); });
    EXPECT_EQ(order, (QStringList{"appRow:c", "appRow:a", "appRow:d"}));
    EXPECT_EQ(warnings.take(), QStringList{});
}

TEST_F(PagesViewTest, TabReachesEverySettingAndScrollsItIntoView) {
    build(kSettings);
    QQuickItem* scroll = find("settingsScroll");
    QStringList reached;
    bool alwaysInView = true;
    for (int i = 0; i < 60; ++i) {
        QTest::keyClick(focusedWindow(), Qt::Key_Tab);
        harness.settle();
        QQuickItem* item = harness.window().activeFocusItem();
        if (!item) continue;
        reached.append(item->objectName());
        // Measured against the scrolling area, so 0 is its top edge and its height the bottom.
        // Half a pixel is allowed on each side for rounding.
        const QPointF topLeft = item->mapToItem(scroll, QPointF(0, 0));
        if (topLeft.y() < -0.5 || topLeft.y() + item->height() > scroll->height() + 0.5) {
            alwaysInView = false;
            // Records each control that is out of view by name and goes on, so one run lists them
            // all instead of stopping at the first.
            ADD_FAILURE() << item->objectName().toStdString() << " out of view at " << topLeft.y();
        }
    }
    for (const char* name :
         {"focusSwitch", "duckSlider", "remove:Zoom", "addAppMenu", "resetCallApps", "volumeLimitMenu",
          "theme:dark", "languageMenu", "launchAtLogin", "resetApps", "aboutButton", "siteLink"})
        EXPECT_TRUE(reached.contains(name)) << name;
    EXPECT_TRUE(alwaysInView);
}

TEST_F(PagesViewTest, UserPresetsRefillTheSaveFieldAndDeletingTheSelectedOneMakesItCustom) {
    build(kMixer, "com.apple.Music");
    QQuickItem* presets = inRow("com.apple.Music", "presetMenu");
    harness.click(presets);
    EXPECT_EQ(findShown("menuItem:Delete Preset"), nullptr); // no user presets
    QTest::keyClick(focusedWindow(), Qt::Key_Escape);
    harness.settle();

    chooseFromMenu(presets, "Save Current as Preset…");
    for (const char ch : std::string("Mine"))
        QTest::keyClick(focusedWindow(), ch);
    QTest::keyClick(focusedWindow(), Qt::Key_Return); // Return saves
    harness.settle();
    EXPECT_FALSE(inRow("com.apple.Music", "saveRow")->isVisible());
    EXPECT_EQ(presets->property("text").toString(), "Mine");

    chooseFromMenu(presets, "Save Current as Preset…");
    // Now that a user's own preset is selected, the field offers its name for saving over it. With
    // a built-in selected it starts empty, since a built-in name would be refused.
    EXPECT_EQ(inRow("com.apple.Music", "presetNameField")->property("text").toString(), "Mine");
    harness.click(inRow("com.apple.Music", "cancelButton"));
    EXPECT_FALSE(inRow("com.apple.Music", "saveRow")->isVisible());

    harness.click(presets);
    harness.click(inMenu("menuItem:Delete Preset"));
    harness.click(inMenu("submenuItem:Mine"));
    // Deleting the selected preset leaves the gains without a name, so the menu falls back to
    // "Custom", just as after dragging a band.
    EXPECT_TRUE(controller->settings().userPresets.empty());
    EXPECT_EQ(presets->property("text").toString(), "Custom");
}

TEST_F(PagesViewTest, EqualizerSwitchDimmingAndPreampReset) {
    build(kMixer, "com.apple.Music"); // equalizer off, preamp +4
    QQuickItem* block = inRow("com.apple.Music", "curveBlock");
    QQuickItem* curve = inRow("com.apple.Music", "responseCurve");
    EXPECT_DOUBLE_EQ(block->opacity(), 0.6); // dimmed, still readable on the light panel
    EXPECT_FALSE(curve->property("active").toBool());
    harness.click(inRow("com.apple.Music", "eqSwitch"));
    EXPECT_TRUE(stored("com.apple.Music").eqEnabled);
    EXPECT_DOUBLE_EQ(block->opacity(), 1.0);
    EXPECT_TRUE(curve->property("active").toBool());
    EXPECT_EQ(stored("com.apple.Music").eqPresetName, std::optional<std::string>("Rock")); // untouched

    // The preamp fills from its 0 dB point, as the bands do: +4 dB of ±12 is the sixth right of
    // the middle.
    QQuickItem* preampFill = QmlHarness::findIn(inRow("com.apple.Music", "preampSlider"), QLatin1String("fill"));
    ASSERT_NE(preampFill, nullptr);
    const double track = preampFill->parentItem()->width();
    // The fill starts in the middle and is 4/24 of the track wide, since ±12 dB covers 24 dB. On a
    // track of 240 pixels that is 40 pixels starting at 120.
    EXPECT_NEAR(preampFill->x(), track / 2, 0.5);
    EXPECT_NEAR(preampFill->width(), track / 6, 0.5);
    QQuickItem* value = inRow("com.apple.Music", "preampValue");
    EXPECT_EQ(value->property("text").toString(), "+4 dB");
    QTest::mouseDClick(&harness.window(), Qt::LeftButton, {}, at(value, 0.8, 0.5));
    harness.settle();
    EXPECT_EQ(stored("com.apple.Music").eqPreamp, 0.0f);
    EXPECT_EQ(value->property("text").toString(), "0 dB");
    EXPECT_NEAR(preampFill->width(), 0, 0.5);

    // The preamp slider stores whole decibels.
    QQuickItem* preamp = inRow("com.apple.Music", "preampSlider");
    // 0.83 of the width is about 0.33 × 24 = 8 dB right of the middle, give or take the handle's
    // inset. The checks therefore ask for a whole number above 5 and not for an exact one.
    QTest::mouseClick(&harness.window(), Qt::LeftButton, {}, at(preamp, 0.83, 0.5));
    harness.settle();
    // The local variable hides the fixture's method of the same name, hence the explicit this.
    const float stored = this->stored("com.apple.Music").eqPreamp;
    EXPECT_EQ(stored, std::round(stored));
    EXPECT_GT(stored, 5.0f);
}

} // namespace

namespace {

// The entries of an open menu window, in order, and which of them are highlighted.
QList<QQuickItem*> menuEntries(QQuickWindow* menu) {
    // The harness collects all items below the window's content, and the name prefix then keeps
    // the entries themselves, leaving out their labels and backgrounds. Submenu entries count as
    // well.
    QList<QQuickItem*> all;
    QmlHarness::collect(menu->contentItem(), all);
    QList<QQuickItem*> entries;
    for (QQuickItem* item : all)
        if (item->objectName().startsWith("menuItem:") || item->objectName().startsWith("submenuItem:"))
            entries.append(item);
    return entries;
}
int highlightedCount(QQuickWindow* menu) {
    // Used to check that the keyboard and the pointer share one highlight: a count of 2 would mean
    // each kept its own.
    const auto entries = menuEntries(menu);
    return int(std::count_if(entries.begin(), entries.end(),
                             [](QQuickItem* e) { return e->property("highlighted").toBool(); }));
}

} // namespace

TEST_F(PagesViewTest, MenusAreWindowsOnTheScreenAsWideAsTheirEntriesAndScrollWhereItIsShort) {
    build(kMixer, "com.apple.Music");
    const QRect screen = harness.window().screen()->availableGeometry();
    struct Case {
        const char* button;
        const char* lastEntry;
    };
    const Case cases[] = {{"presetMenu", "menuItem:Reset to Flat"}, {"deviceMenu", "menuItem:HomePod"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        harness.click(inRow("com.apple.Music", c.button));
        const auto menus = QmlHarness::popupWindows(&harness.window());
        ASSERT_EQ(menus.size(), 1);
        QQuickWindow* menu = menus.front();
        // The menu's geometry is in screen coordinates, so it is compared with the usable part of
        // the screen and not with the panel, which the menu may stick out of.
        EXPECT_TRUE(screen.contains(menu->geometry())) << menu->geometry().y() << "+" << menu->height();
        // The implicit width is what the entry's text asks for. If it were larger than the real
        // width, the text would be cut off.
        for (QQuickItem* entry : menuEntries(menu))
            EXPECT_LE(entry->implicitWidth(), entry->width() + 0.5) << entry->objectName().toStdString();

        // End reaches the last entry and scrolls it into the window.
        QTest::keyClick(focusedWindow(), Qt::Key_End);
        harness.settle();
        QQuickItem* last = findShown(c.lastEntry);
        ASSERT_NE(last, nullptr);
        EXPECT_TRUE(last->property("highlighted").toBool());
        // Scene coordinates here are those of the menu's own window, so the entry is in view when
        // it lies between 0 and the window's height.
        const QRectF shown = last->mapRectToScene(QRectF(0, 0, last->width(), last->height()));
        EXPECT_GE(shown.top(), 0);
        EXPECT_LE(shown.bottom(), menu->height());
        EXPECT_EQ(highlightedCount(menu), 1);
        QTest::keyClick(focusedWindow(), Qt::Key_Escape);
        harness.settle();
        EXPECT_FALSE(menu->isVisible());
    }

    // The preset menu is taller than this screen: it is cut to the screen and the wheel scrolls it.
    harness.click(inRow("com.apple.Music", "presetMenu"));
    QQuickWindow* menu = QmlHarness::popupWindows(&harness.window()).front();
    QQuickItem* scroll = findIn(menu->contentItem(), "menuScroll");
    // Holds only on a screen too low for the whole menu. Without it the wheel below would have
    // nothing to move.
    ASSERT_GT(scroll->property("contentHeight").toDouble(), scroll->height());
    const QPoint centre(menu->width() / 2, menu->height() / 2);
    QWheelEvent wheel(centre, menu->mapToGlobal(centre), {}, {0, -360}, Qt::NoButton, {}, Qt::NoScrollPhase,
                      false);
    // Sent to the menu and not to the panel, because the menu is a separate window. The delta of
    // −360 is three notches downwards.
    QCoreApplication::sendEvent(menu, &wheel);
    // The wheel scrolls with the list's usual easing: wait for it to move.
    EXPECT_TRUE(QTest::qWaitFor([&] { return scroll->property("contentY").toDouble() > 0; }, 5000));

    // One highlight at a time: the keys' and then the pointer's.
    QTest::keyClick(focusedWindow(), Qt::Key_Down);
    harness.settle();
    EXPECT_EQ(highlightedCount(menu), 1);
    QQuickItem* pointed = nullptr;
    for (QQuickItem* entry : menuEntries(menu)) {
        const QRectF r = entry->mapRectToScene(QRectF(0, 0, entry->width(), entry->height()));
        // Picks an entry that is wholly inside the window, so the pointer can reach it, and not
        // yet highlighted, so that hovering has to move the highlight away from where the keys
        // left it.
        if (!entry->property("highlighted").toBool() && r.top() > 0 && r.bottom() < menu->height()) {
            pointed = entry;
            break;
        }
    }
    ASSERT_NE(pointed, nullptr);
    harness.hover(pointed);
    EXPECT_TRUE(pointed->property("highlighted").toBool());
    EXPECT_EQ(highlightedCount(menu), 1);
}

TEST_F(PagesViewTest, RowsKeepTheirHeightWhenTheirStateChanges) {
    build(kMixer);
    QQuickItem* safari = find("appRow:com.apple.Safari");
    QQuickItem* next = find("appRow:com.apple.TV");
    const double height = safari->height();
    const double nextY = next->y();
    // The first click mutes and the second unmutes, so the expected states come in this order. The
    // card below is checked as well, because a card that changed height would push it.
    for (const bool muted : {true, false}) {
        SCOPED_TRACE(muted ? "muted" : "unmuted");
        harness.click(inRow("com.apple.Safari", "muteButton"));
        ASSERT_EQ(stored("com.apple.Safari").muted, muted);
        EXPECT_DOUBLE_EQ(safari->height(), height);
        EXPECT_DOUBLE_EQ(next->y(), nextY);
    }

    build(kSettings);
    QQuickItem* below = find("autoHeadroom");
    // Measured within the scrolled content and not on screen: shown() scrolls the page before each
    // choice, which would shift a screen position although the layout had not changed.
    const double belowY = below->mapToItem(find("settingsScroll")->property("contentItem").value<QQuickItem*>(),
                                           QPointF(0, 0))
                              .y();
    // The limits cover the note both with and without its warning and end at the one the page
    // started with. The row below must not move as the note changes.
    for (const char* limit : {"150%", "200%", "125%", "100% (no boost)"}) {
        SCOPED_TRACE(limit);
        chooseFromMenu(shown("volumeLimitMenu"), limit);
        const double y = below->mapToItem(find("settingsScroll")->property("contentItem").value<QQuickItem*>(),
                                          QPointF(0, 0))
                             .y();
        EXPECT_DOUBLE_EQ(y, belowY);
    }
    EXPECT_EQ(warnings.take(), QStringList{});
}

TEST_F(PagesViewTest, TheMuteButtonsToolTipNamesWhatTheNextClickDoes) {
    build(kMixer);
    QQuickItem* mute = inRow("com.apple.Safari", "muteButton");
    // The tool tip the window shows, "" while none is.
    const auto shownTip = [&]() -> QString {
        QList<QQuickItem*> items;
        QmlHarness::collect(harness.window().contentItem(), items);
        for (QQuickItem* item : items) {
            if (QString::fromLatin1(item->metaObject()->className()).contains("ToolTip") && item->isVisible())
                return item->property("text").toString();
        }
        for (QQuickItem* item : items) {
            if (item->inherits("QQuickPopupItem") && item->isVisible()) {
                QObject* popup = item->parent();
                if (popup) return popup->property("text").toString();
            }
        }
        return {};
    };
    harness.hover(mute);
    // A tool tip opens after a delay of its own, so settling is not enough and the test waits up
    // to five seconds for it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shownTip().isEmpty(); }, 5000));
    EXPECT_EQ(shownTip(), "Mute");
    // The pointer stays on the button throughout, so the open tip has to change its text in place
    // and cannot rely on being opened again.
    for (const char* expected : {"Unmute", "Mute"}) {
        SCOPED_TRACE(expected);
        QTest::mouseClick(&harness.window(), Qt::LeftButton, {}, at(mute, 0.5, 0.5));
        harness.settle();
        EXPECT_TRUE(QTest::qWaitFor([&] { return shownTip() == expected; }, 5000)) << shownTip().toStdString();
    }

    // A click while the tip is still on its way (the pointer arrives and clicks at once): the tip
    // that then opens names the click after it, not the one before.
    harness.hoverAway();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownTip().isEmpty(); }, 5000));
    for (const char* expected : {"Unmute", "Mute"}) {
        SCOPED_TRACE(std::string("quick click, then ") + expected);
        harness.hover(mute);
        QTest::mouseClick(&harness.window(), Qt::LeftButton, {}, at(mute, 0.5, 0.5));
        harness.settle();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !shownTip().isEmpty(); }, 5000));
        EXPECT_EQ(shownTip().toStdString(), expected);
        harness.hoverAway();
        // The old tip must be gone before the next round, or waiting for a tip to appear would
        // succeed at once with the previous text.
        ASSERT_TRUE(QTest::qWaitFor([&] { return shownTip().isEmpty(); }, 5000));
    }
}
