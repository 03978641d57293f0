#include "ui/ScreenFit.h"

#include <algorithm>

namespace halvora::ui {

namespace {
// Between the panel and the tray icon's panel, and between the panel and the far screen edge.
constexpr int kPanelGap = 4;
// A menu overlaps its item's row by this much, as desktop menus do.
constexpr int kSubmenuOverlap = 4;

int clampInto(int start, int length, int areaStart, int areaLength) {
    return std::max(areaStart, std::min(start, areaStart + areaLength - length));
}
} // namespace

int panelMaxHeight(const QRect& iconGeometry, const QRect& availableGeometry) {
    const QRect area = availableGeometry;
    if (!iconGeometry.isValid() || iconGeometry.isEmpty()) return std::max(0, area.height() - 2 * kPanelGap);
    const bool iconOnTop = iconGeometry.center().y() < area.center().y();
    const int room = iconOnTop ? area.bottom() - iconGeometry.bottom() : iconGeometry.top() - area.top();
    // An icon outside the area (the tray's own panel is usually not part of it) leaves the whole area.
    return std::max(0, std::min(room, area.height()) - 2 * kPanelGap);
}

QRect menuGeometry(const QRect& anchor, const QSize& content, const QRect& availableGeometry, MenuSide side) {
    const QRect area = availableGeometry;
    const int width = std::min(content.width(), area.width());
    int x = 0;
    int y = 0;
    int height = std::min(content.height(), area.height());
    if (side == MenuSide::below) {
        // Leading edges aligned; a menu wider than its button is aligned on the trailing edges.
        x = std::min(anchor.left(), anchor.right() + 1 - width);
        const int below = area.bottom() - anchor.bottom();
        const int above = anchor.top() - area.top();
        if (content.height() <= below || below >= above) {
            height = std::min(content.height(), std::max(below, 0));
            y = anchor.bottom() + 1;
        } else {
            height = std::min(content.height(), above);
            y = anchor.top() - height;
        }
        if (height <= 0) { // no room on either side: over the anchor, within the area
            height = std::min(content.height(), area.height());
            y = area.top();
        }
    } else {
        const bool fitsTrailing = anchor.right() + 1 - kSubmenuOverlap + width <= area.right() + 1;
        x = fitsTrailing ? anchor.right() + 1 - kSubmenuOverlap : anchor.left() + kSubmenuOverlap - width;
        y = anchor.top();
    }
    x = clampInto(x, width, area.left(), area.width());
    y = clampInto(y, height, area.top(), area.height());
    return {x, y, width, height};
}

} // namespace halvora::ui
