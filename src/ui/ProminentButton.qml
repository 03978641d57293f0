import QtQuick
import QtQuick.Controls.Basic
import Halvora.UI

// A bordered button filled with the accent colour: small in the header, large on a page.
AbstractButton {
    id: button
    property bool large: false
    property string symbol
    property PanelTheme theme: PanelTheme {}

    focusPolicy: Qt.StrongFocus
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    leftPadding: large ? 16 : 8
    rightPadding: leftPadding
    topPadding: large ? 7 : 3
    bottomPadding: topPadding
    font.pixelSize: large ? 13 : 11
    font.weight: large ? Font.Normal : Font.DemiBold
    Accessible.name: text

    contentItem: Row {
        spacing: 4
        Symbol {
            visible: button.symbol.length > 0
            anchors.verticalCenter: parent.verticalCenter
            name: button.symbol
            size: button.font.pixelSize
            color: button.theme.textOnAccent
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: button.text
            font: button.font
            color: button.theme.textOnAccent
        }
    }
    FocusRing { theme: button.theme; radius: button.large ? 9 : 7 }
    background: Rectangle {
        radius: button.large ? 7 : 5
        color: button.down ? Qt.darker(button.theme.accent, 1.15) : button.theme.accent
    }
}
