import QtQuick
import Halvora.UI

// The thin level meter under a card's volume: a faint track and, from the leading edge, the part
// of a cyan → violet → pink gradient that the level uncovers (the gradient spans the whole bar).
Item {
    id: bar
    property real level: 0
    property PanelTheme theme: PanelTheme {}

    implicitHeight: 3
    Accessible.ignored: true

    Rectangle {
        anchors.fill: parent
        radius: 1.5
        color: bar.theme.withOpacity(bar.theme.primary, 0.07)
    }
    Item {
        objectName: "levelFill"
        width: bar.width * Math.max(0, Math.min(1, bar.level))
        height: bar.height
        clip: true
        Rectangle {
            width: bar.width
            height: bar.height
            radius: 1.5
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: Brand.cyan }
                GradientStop { position: 0.5; color: Brand.violet }
                GradientStop { position: 1; color: Brand.pink }
            }
        }
    }
}
