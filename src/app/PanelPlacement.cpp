/*
 * Finds the panel's top-left corner from the best hint at hand: the icon's rectangle, then the
 * click point, then the difference between the screen and its usable area. The first two go
 * through popoverOrigin, the last through byTheBars.
 */
#include "app/PanelPlacement.h"

#include "app/TrayDecisions.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace halvora::app {

namespace {
constexpr int kGap = 4;

QPoint byTheBars(const QSize& panel, const ScreenAreas& areas) {
    const QRect& s = areas.screen;
    const QRect& u = areas.usable;
    // QRect::right() is the last column inside, hence the + 1: a usable right of 1919 and a panel
    // 400 wide give 1920 - 400 - 4 = 1516.
    const int right = u.right() + 1 - panel.width() - kGap;
    const int bottom = u.bottom() + 1 - panel.height() - kGap;
    // The first edge found wins, so a top bar decides even when there is a bottom one too.
    if (u.top() > s.top()) return {right, u.top() + kGap};
    if (u.bottom() < s.bottom()) return {right, bottom};
    if (u.left() > s.left()) return {u.left() + kGap, bottom};
    if (u.right() < s.right()) return {right, bottom};
    return {s.right() + 1 - panel.width() - kGap, s.top() + kGap};
}

QRect rectOf(const QJsonObject& object) {
    return {object.value(QLatin1String("x")).toInt(), object.value(QLatin1String("y")).toInt(),
            object.value(QLatin1String("width")).toInt(), object.value(QLatin1String("height")).toInt()};
}

} // namespace

QPoint panelOrigin(const TrayAnchor& anchor, const QSize& panel, const ScreenAreas& areas) {
    if (anchor.icon.isValid() && !anchor.icon.isEmpty()) return popoverOrigin(anchor.icon, panel, areas.usable);
    if (anchor.click) return popoverOrigin(QRect(*anchor.click, QSize(1, 1)), panel, areas.usable);
    return byTheBars(panel, areas);
}

std::optional<QRect> usableAreaFromWorkspaces(const QByteArray& workspacesJson, const QRect& screen) {
    // Unreadable JSON gives an empty array and so ends in nullopt.
    const QJsonDocument document = QJsonDocument::fromJson(workspacesJson);
    for (const QJsonValue& value : document.array()) {
        const QJsonObject workspace = value.toObject();
        if (!workspace.value(QLatin1String("visible")).toBool()) continue;
        const QRect area = rectOf(workspace.value(QLatin1String("rect")).toObject());
        // Missing numbers read as 0, and such an empty rectangle is not valid.
        if (area.isValid() && screen.contains(area)) return area;
    }
    return std::nullopt;
}

} // namespace halvora::app
