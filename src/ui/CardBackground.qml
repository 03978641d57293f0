import QtQuick
import Halvora.UI

// The background of a card; the card's content goes inside as children. Behind the content: a
// translucent layer with glass, the primary colour at 0.05 without. Over it: the outline, 1 wide,
// drawn inside the edge with `stroke`, or with a leading-to-trailing gradient of `strokeColors`
// when that list holds two or more colours.
Item {
    id: card
    property bool glass: false
    property real radius: 10
    property color stroke: "transparent"
    property var strokeColors: []
    property PanelTheme theme: PanelTheme {}
    readonly property var fill: Panel.cardFill(glass)
    readonly property bool gradientStroke: strokeColors.length >= 2
    default property alias content: holder.data

    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height

    Rectangle {
        objectName: "cardFill"
        anchors.fill: parent
        radius: card.radius
        color: card.fill.material ? card.theme.withOpacity(card.theme.windowBackground, 0.55)
                                  : card.theme.withOpacity(card.theme.primary, card.fill.opacity)
    }
    Item {
        id: holder
        anchors.fill: parent
    }
    Rectangle {
        objectName: "cardOutline"
        visible: !card.gradientStroke
        anchors.fill: parent
        radius: card.radius
        color: "transparent"
        border.width: 1
        border.color: card.stroke
    }
    Canvas {
        id: gradientOutline
        objectName: "cardGradientOutline"
        visible: card.gradientStroke
        anchors.fill: parent
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            const g = ctx.createLinearGradient(0, 0, width, 0)
            const n = card.strokeColors.length
            for (let i = 0; i < n; ++i)
                g.addColorStop(n === 1 ? 0 : i / (n - 1), card.strokeColors[i])
            ctx.strokeStyle = g
            ctx.lineWidth = 1
            const r = Math.min(card.radius, width / 2, height / 2)
            ctx.beginPath()
            ctx.roundedRect(0.5, 0.5, width - 1, height - 1, r, r)
            ctx.stroke()
        }
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()
        Connections {
            target: card
            function onStrokeColorsChanged() { gradientOutline.requestPaint() }
        }
    }
}
