#include "app/TrayDecisions.h"

#include <QIcon>
#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

using namespace halvora::app;

namespace {

TEST(TrayDecisions, ClicksMapToPanelOrMenu) {
    struct Case {
        QSystemTrayIcon::ActivationReason reason;
        Qt::KeyboardModifiers modifiers;
        TrayAction expected;
    };
    const Case cases[] = {
        {QSystemTrayIcon::Trigger, Qt::NoModifier, TrayAction::togglePanel},
        {QSystemTrayIcon::Trigger, Qt::ShiftModifier, TrayAction::togglePanel},
        {QSystemTrayIcon::Trigger, Qt::ControlModifier, TrayAction::showMenu},
        {QSystemTrayIcon::Trigger, Qt::ControlModifier | Qt::ShiftModifier, TrayAction::showMenu},
        {QSystemTrayIcon::Context, Qt::NoModifier, TrayAction::showMenu},
        {QSystemTrayIcon::Context, Qt::ControlModifier, TrayAction::showMenu},
        {QSystemTrayIcon::DoubleClick, Qt::NoModifier, TrayAction::togglePanel},
        {QSystemTrayIcon::DoubleClick, Qt::ControlModifier, TrayAction::showMenu},
        {QSystemTrayIcon::MiddleClick, Qt::NoModifier, TrayAction::toggleSystemMute},
        {QSystemTrayIcon::Unknown, Qt::NoModifier, TrayAction::nothing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "reason " << c.reason << " modifiers " << c.modifiers.toInt());
        EXPECT_EQ(trayActionFor(c.reason, c.modifiers), c.expected);
    }
}

TEST(TrayDecisions, WheelNotchesAreVolumeStepsAndSmallDeltasAddUp) {
    struct Case {
        std::vector<int> deltas;
        std::vector<int> steps;
    };
    const Case cases[] = {
        {{120}, {1}},
        {{-120}, {-1}},
        {{240}, {2}},
        {{40, 40, 40}, {0, 0, 1}}, // a touchpad
        {{-60, -60, -60}, {0, -1, 0}},
        {{100, -100, 120}, {0, 0, 1}}, // a turn back cancels what had added up
        {{0}, {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.deltas));
        WheelSteps wheel;
        std::vector<int> steps;
        for (const int d : c.deltas)
            steps.push_back(wheel.add(d));
        EXPECT_EQ(steps, c.steps);
    }
    EXPECT_DOUBLE_EQ(WheelSteps::kStep, 0.05);
}

TEST(TrayDecisions, TheDesktopSaysHowItsStatusNotifierHostMeasuresScrolling) {
    const struct {
        const char* desktop;
        ScrollUnits units;
    } cases[] = {
        {"KDE", ScrollUnits::wheelAngle},
        {"LXQt", ScrollUnits::wheelAngle},
        {"ubuntu:GNOME", ScrollUnits::stepsDownward},
        {"XFCE", ScrollUnits::stepsDownward},
        {"sway", ScrollUnits::stepsDownward},
        {"", ScrollUnits::stepsDownward},
        {"X-Foo:kde", ScrollUnits::wheelAngle},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.desktop);
        EXPECT_EQ(scrollUnitsOn(QString::fromLatin1(c.desktop)), c.units);
    }
}

TEST(TrayDecisions, AHostsScrollCallBecomesAWheelTurnUpPositive) {
    using U = ScrollUnits;
    const struct {
        int delta;
        const char* orientation;
        U units;
        std::optional<int> angle;
    } cases[] = {
        // Qt's wheel angle: passed on, touchpad pieces too.
        {120, "vertical", U::wheelAngle, 120},
        {-240, "Vertical", U::wheelAngle, -240},
        {15, "vertical", U::wheelAngle, 15},
        {-1, "vertical", U::wheelAngle, -1},
        // A toolkit's steps, down positive: a notch a call at most.
        {-1, "vertical", U::stepsDownward, 120},
        {1, "vertical", U::stepsDownward, -120},
        {3, "vertical", U::stepsDownward, -120},
        {-40, "vertical", U::stepsDownward, 120},
        // Whole notches are Qt's wheel angle on any desktop.
        {120, "vertical", U::stepsDownward, 120},
        {-360, "vertical", U::stepsDownward, -360},
        // Sideways, unknown orientations and empty calls move nothing.
        {120, "horizontal", U::wheelAngle, std::nullopt},
        {-1, "Horizontal", U::stepsDownward, std::nullopt},
        {120, "", U::wheelAngle, std::nullopt},
        {0, "vertical", U::wheelAngle, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.delta << ' ' << c.orientation << ' ' << int(c.units));
        EXPECT_EQ(wheelAngleForScroll(c.delta, QString::fromLatin1(c.orientation), c.units), c.angle);
    }
}

TEST(TrayDecisions, MenuListsTheCommandsWithShortcutsAndTheLoginCheckMark) {
    for (const bool launchAtLogin : {false, true}) {
        SCOPED_TRACE(launchAtLogin);
        const auto menu = statusMenu(launchAtLogin);
        const std::vector<MenuEntry> expected = {
            {MenuCommand::showAbout, "About Halvora", {}, false, false},
            {std::nullopt, {}, {}, false, false},
            {MenuCommand::openMixer, "Open Mixer", {}, false, false},
            {MenuCommand::openSettings, "Settings…", QKeySequence("Ctrl+,"), false, false},
            {MenuCommand::toggleLaunchAtLogin, "Launch at Login", {}, true, launchAtLogin},
            {MenuCommand::checkForUpdates, "Check for Updates…", {}, false, false},
            {std::nullopt, {}, {}, false, false},
            {MenuCommand::quit, "Quit Halvora", QKeySequence("Ctrl+Q"), false, false},
        };
        EXPECT_EQ(menu, expected);
    }
}

TEST(TrayDecisions, PanelHangsBelowATopIconAndStandsAboveABottomOne) {
    const QRect screen(0, 0, 1920, 1080);
    const QSize panel(380, 400);
    struct Case {
        const char* name;
        QRect icon;
        QRect area;
        QPoint expected;
    };
    const Case cases[] = {
        {"top bar, middle", QRect(900, 0, 24, 24), screen, QPoint(722, 28)},
        {"top bar, right edge", QRect(1890, 2, 24, 24), screen, QPoint(1540, 30)},
        {"top bar, left edge", QRect(4, 0, 24, 24), screen, QPoint(0, 28)},
        {"bottom bar", QRect(1700, 1050, 24, 24), screen, QPoint(1522, 646)},
        {"bottom bar, right edge", QRect(1896, 1056, 24, 24), screen, QPoint(1540, 652)},
        {"second screen", QRect(2820, 0, 24, 24), QRect(1920, 0, 1920, 1080), QPoint(2642, 28)},
        {"no icon geometry", QRect(), screen, QPoint(1536, 4)},
        {"panel taller than area", QRect(900, 0, 24, 24), QRect(0, 0, 1920, 300), QPoint(722, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(popoverOrigin(c.icon, panel, c.area), c.expected);
    }
}

TEST(TrayDecisions, AClickRightAfterTheFocusLossHideClosesInsteadOfReopening) {
    using namespace std::chrono_literals;
    const auto t0 = PopoverToggle::Clock::time_point{} + 100s;
    struct Case {
        const char* name;
        std::optional<std::chrono::milliseconds> hiddenBefore; // focus-loss hide this long before the click
        bool visible;
        bool expectOpens;
    };
    const Case cases[] = {
        {"closed, never hidden", std::nullopt, false, true},
        {"closed, hidden just now by this click", 20ms, false, false},
        {"closed, hidden just under the window", 349ms, false, false},
        {"closed, hidden long ago", 2s, false, true},
        {"shown", std::nullopt, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PopoverToggle toggle;
        if (c.hiddenBefore) toggle.hiddenByFocusLoss(t0 - *c.hiddenBefore);
        EXPECT_EQ(toggle.clickOpens(c.visible, t0), c.expectOpens);
    }
}

TEST(TrayDecisions, AnActivationMillisecondsAfterAnotherIsTheSameClick) {
    using namespace std::chrono_literals;
    const auto t0 = PopoverToggle::Clock::time_point{} + 100s;
    struct Case {
        const char* name;
        std::chrono::milliseconds gap;
        bool expectFresh;
    };
    const Case cases[] = {
        {"a GTK host's press and double-press", 3ms, false},
        {"just under the window", 59ms, false},
        {"a quick second click", 190ms, true},
        {"a later click", 2s, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PopoverToggle toggle;
        EXPECT_TRUE(toggle.freshActivation(t0));
        EXPECT_EQ(toggle.freshActivation(t0 + c.gap), c.expectFresh);
    }
}

} // namespace

namespace {

TEST(TrayDecisions, TheTrayGlyphIsOneColourThatStandsOutOnTheDesktopsPanel) {
    for (const bool desktopIsDark : {false, true}) {
        SCOPED_TRACE(desktopIsDark ? "dark desktop" : "light desktop");
        const QIcon icon(halvora::app::trayIconResource(desktopIsDark));
        ASSERT_FALSE(icon.isNull());
        const QImage image = icon.pixmap(QSize(48, 48)).toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(image.isNull());
        std::optional<QColor> colour;
        int painted = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (pixel.alpha() < 96) continue; // antialiased edges round their colour
                ++painted;
                if (!colour) colour = pixel;
                EXPECT_LE(std::abs(pixel.red() - colour->red()) + std::abs(pixel.green() - colour->green()) +
                              std::abs(pixel.blue() - colour->blue()),
                          12)
                    << x << "," << y;
            }
        }
        ASSERT_TRUE(colour.has_value());
        EXPECT_GT(painted, 48 * 48 / 10);
        // Not a full square: the desktop's panel shows around the glyph.
        EXPECT_LT(painted, 48 * 48 / 2);
        EXPECT_EQ(colour->lightness() > 128, desktopIsDark);
    }
}

} // namespace
