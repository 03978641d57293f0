/*
 * Table-driven checks of the two layout functions, panelMaxHeight and menuGeometry, using plain
 * rectangles, so no window is opened. Each table row holds the inputs and the exact result
 * expected, and a loop feeds the rows through the function under that row's label. The expected
 * numbers fix the margins and overlaps, so changing a spacing in the layout code means
 * recalculating the rows here.
 */
#include "ui/ScreenFit.h"

#include <gtest/gtest.h>

using namespace halvora::ui;

namespace {

// Rectangles are compared as text so that a failed check prints position and size, such as
// "100,120 150x300".
std::string show(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

TEST(ScreenFit, PanelHeightIsTheRoomBetweenTheTrayIconsSideAndTheFarEdge) {
    struct Case {
        const char* what;
        QRect icon;
        QRect area;
        // The expected heights leave 8 px free: with the icon at 0 to 24 and an area ending at
        // 800, 800 - 24 - 8 = 768. For a bottom icon the room ends at its top edge, 776 - 8 = 768.
        // A 6 px area would go negative, so 0 is expected.
        int maxHeight;
    };
    const Case cases[] = {
        // An 800 px screen with a 24 px top panel, the area below it.
        {"top tray, icon outside the area", {1250, 0, 24, 24}, {0, 24, 1280, 776}, 768},
        {"top tray, area covering the panel", {1250, 0, 24, 24}, {0, 0, 1280, 800}, 768},
        {"bottom tray", {1250, 776, 24, 24}, {0, 0, 1280, 776}, 768},
        {"bottom tray, area covering it", {1250, 776, 24, 24}, {0, 0, 1280, 800}, 768},
        // A scale-2 800 px screen is 400 logical pixels.
        {"short screen, top tray", {600, 0, 12, 12}, {0, 12, 640, 388}, 380},
        {"no icon geometry", {}, {0, 24, 1280, 776}, 768},
        {"second screen to the right", {2900, 1000, 24, 24}, {1280, 0, 1920, 1024}, 992},
        {"degenerate area", {0, 0, 24, 24}, {0, 0, 100, 6}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(panelMaxHeight(c.icon, c.area), c.maxHeight);
    }
}

TEST(ScreenFit, MenusStayOnTheScreenAndScrollOnlyWhereItIsTooShort) {
    const QRect screen(0, 0, 1280, 800);
    struct Case {
        const char* what;
        QRect anchor;
        QSize content;
        MenuSide side;
        // Below: an anchor at x 1000, 80 wide, ends at 1080, so a 240 px menu starts at 840.
        // Beside: the menu overlaps its anchor by 4 px, 700 + 200 - 4 = 896, or 1100 - 150 + 4 =
        // 954 on the leading side.
        QRect expected;
    };
    const Case cases[] = {
        {"narrower than its button: leading edges aligned", {100, 100, 200, 20}, {150, 300}, MenuSide::below,
         {100, 120, 150, 300}},
        {"wider than its button: trailing edges aligned", {1000, 100, 80, 20}, {240, 300}, MenuSide::below,
         {840, 120, 240, 300}},
        {"wider than the room to the left: kept on screen", {10, 100, 40, 20}, {240, 300}, MenuSide::below,
         {0, 120, 240, 300}},
        {"reaches past the panel's bottom but fits the screen", {900, 500, 80, 20}, {200, 280}, MenuSide::below,
         {780, 520, 200, 280}},
        {"more room above: opens upwards, whole", {900, 700, 80, 20}, {200, 500}, MenuSide::below,
         {780, 200, 200, 500}},
        {"taller than either side: the larger side, cut to scroll", {900, 300, 80, 20}, {200, 1200},
         MenuSide::below, {780, 320, 200, 480}},
        {"taller than the screen from the top", {900, 0, 80, 20}, {200, 1200}, MenuSide::below,
         {780, 20, 200, 780}},
        {"wider than the screen", {900, 100, 80, 20}, {2000, 100}, MenuSide::below, {0, 120, 1280, 100}},
        {"submenu on the trailing side", {700, 300, 200, 22}, {150, 100}, MenuSide::beside,
         {896, 300, 150, 100}},
        {"submenu with no room on the trailing side goes leading", {1100, 300, 170, 22}, {150, 100},
         MenuSide::beside, {954, 300, 150, 100}},
        {"submenu near the bottom moves up", {700, 760, 200, 22}, {150, 200}, MenuSide::beside,
         {896, 600, 150, 200}},
        {"submenu taller than the screen", {700, 300, 200, 22}, {150, 900}, MenuSide::beside,
         {896, 0, 150, 800}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QRect got = menuGeometry(c.anchor, c.content, screen, c.side);
        EXPECT_EQ(show(got), show(c.expected));
        // Checked separately from the equality, so a row whose expected rectangle leaves the
        // screen fails too.
        EXPECT_TRUE(screen.contains(got)) << show(got);
    }
}

} // namespace
