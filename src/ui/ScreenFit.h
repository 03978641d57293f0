#pragma once

#include <QRect>
#include <QSize>

// Fitting the panel and its menus on the screen they are shown on: pure geometry, so that every
// edge case is a row of a table test.
namespace halvora::ui {

// The tallest the panel may be: the space between the tray icon's side of the screen and the far
// edge, less a small gap at each end. Without an icon geometry the panel sits at the top of the
// area and may use all of it.
int panelMaxHeight(const QRect& iconGeometry, const QRect& availableGeometry);

enum class MenuSide {
    below,  // a pull-down under its button, right edges aligned when it is wider
    beside, // a submenu at the trailing side of its item, or the leading side where that is full
};

// The rectangle of a menu whose content wants `content`, opened from `anchor` (global coordinates).
// The menu keeps its content's width up to the area's; it goes above the anchor when that side has
// more room, and it is cut to the area's height (the menu then scrolls) but never moved off it.
QRect menuGeometry(const QRect& anchor, const QSize& content, const QRect& availableGeometry, MenuSide side);

} // namespace halvora::ui
