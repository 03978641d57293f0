/*
 * Checks where the panel opens and how a screen's free area is read from a window manager's
 * workspace list. Both functions work on plain values, rectangles and JSON text, so no tray,
 * screen or window manager is needed. The free area found by the second has the same form as the
 * one the first takes to keep the panel clear of the bars.
 */
#include "app/PanelPlacement.h"

#include <gtest/gtest.h>

using namespace halvora::app;

namespace {

// With this screen and panel the furthest x is 1280 - 380 = 900, or 896 with a gap of 4 to the
// edge.
const QRect kScreen(0, 0, 1280, 800);
const QSize kPanel(380, 300);

TEST(PanelPlacement, WithoutAnIconThePanelSitsInsideTheBarsEdgeAtTheTraysEnd) {
    struct Case {
        const char* name;
        TrayAnchor anchor;
        ScreenAreas areas;
        QPoint expected;
    };
    // The icon's middle is at x = 1262, and centring the panel there gives 1262 - 190 = 1072,
    // which is pulled back to 900; y is 3 + 24 + 4 = 31. The click at 640 gives 640 - 190 = 450.
    // With neither, the gap of 4 applies on both axes: a top bar gives 30 + 4 = 34, a bottom bar
    // 770 - 300 - 4 = 466, a left bar x = 48 + 4 = 52.
    const Case cases[] = {
        // The icon's rectangle, where the tray reports it, wins (XEmbed trays).
        {"icon on a top bar", {QRect(1250, 3, 24, 24), std::nullopt}, {kScreen, QRect(0, 30, 1280, 770)},
         QPoint(900, 31)},
        {"click point on X11, top bar", {QRect(), QPoint(640, 12)}, {kScreen, QRect(0, 30, 1280, 770)},
         QPoint(450, 30)},
        {"click point on X11, bottom bar", {QRect(), QPoint(1200, 790)}, {kScreen, QRect(0, 0, 1280, 770)},
         QPoint(900, 470)},
        // StatusNotifier hosts: only the bars are known.
        {"top bar", {}, {kScreen, QRect(0, 30, 1280, 770)}, QPoint(896, 34)},
        {"bottom bar", {}, {kScreen, QRect(0, 0, 1280, 770)}, QPoint(896, 466)},
        {"bars at top and bottom", {}, {kScreen, QRect(0, 30, 1280, 740)}, QPoint(896, 34)},
        {"left bar", {}, {kScreen, QRect(48, 0, 1232, 800)}, QPoint(52, 496)},
        {"right bar", {}, {kScreen, QRect(0, 0, 1232, 800)}, QPoint(848, 496)},
        {"second screen, top bar", {}, {QRect(1280, 0, 1920, 1080), QRect(1280, 26, 1920, 1054)},
         QPoint(2816, 30)},
        {"no bar known", {}, {kScreen, kScreen}, QPoint(896, 4)},
        {"an empty icon rectangle counts as none", {QRect(1250, 3, 0, 0), std::nullopt},
         {kScreen, QRect(0, 30, 1280, 770)}, QPoint(896, 34)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QPoint origin = panelOrigin(c.anchor, kPanel, c.areas);
        EXPECT_EQ(origin, c.expected);
        // Never over a bar: the panel stays inside the free area.
        EXPECT_TRUE(c.areas.usable.contains(QRect(origin, kPanel)));
    }
}

TEST(PanelPlacement, TheFreeAreaIsTheShownWorkspaceOnThatScreen) {
    // The first two workspaces share an output. The hidden one still has the full screen as its
    // rectangle, so taking it by mistake would give y = 0 and put the panel over the bar.
    const QByteArray workspaces = R"([
        {"num": 1, "name": "1", "visible": false, "output": "HEADLESS-1", "rect": {"x": 0, "y": 0, "width": 1280, "height": 800}},
        {"num": 2, "name": "2", "visible": true, "output": "HEADLESS-1", "rect": {"x": 0, "y": 30, "width": 1280, "height": 770}},
        {"num": 3, "name": "3", "visible": true, "output": "HEADLESS-2", "rect": {"x": 1280, "y": 0, "width": 1920, "height": 1050}}
    ])";
    struct Case {
        const char* name;
        QByteArray json;
        QRect screen;
        std::optional<QRect> expected;
    };
    // Input that yields no area, be it empty, malformed, of the wrong shape or about other
    // screens, gives an empty result and not an empty rectangle, so a caller can tell "unknown"
    // from a real area.
    const Case cases[] = {
        {"first screen", workspaces, kScreen, QRect(0, 30, 1280, 770)},
        {"second screen", workspaces, QRect(1280, 0, 1920, 1080), QRect(1280, 0, 1920, 1050)},
        {"a screen with no workspace", workspaces, QRect(3200, 0, 800, 600), std::nullopt},
        {"no answer", QByteArray(), kScreen, std::nullopt},
        {"not JSON", "i3-ipc garbage", kScreen, std::nullopt},
        {"an object, not a list", R"({"rect": {"x": 0, "y": 30, "width": 1280, "height": 770}})", kScreen,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(usableAreaFromWorkspaces(c.json, c.screen), c.expected);
    }
}

} // namespace
