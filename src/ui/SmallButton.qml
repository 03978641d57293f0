import QtQuick
import QtQuick.Controls.Basic
import Halvora.UI

// A bordered push button of small control size, with an optional leading symbol.
AbstractButton {
    id: button
    property string symbol
    property bool isDefault: false
    property PanelTheme theme: PanelTheme {}

    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    leftPadding: 8
    rightPadding: 8
    topPadding: 2
    bottomPadding: 2
    font.pixelSize: 11
    Accessible.name: text
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    contentItem: Row {
        spacing: 3
        Symbol {
            visible: button.symbol.length > 0
            anchors.verticalCenter: parent.verticalCenter
            name: button.symbol
            size: 11
            color: button.isDefault ? button.theme.textOnAccent : button.theme.primary
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: button.text
            font: button.font
            color: !button.enabled ? button.theme.tertiary
                 : button.isDefault ? button.theme.textOnAccent : button.theme.primary
        }
    }
    FocusRing { theme: button.theme; radius: 7 }
    background: Rectangle {
        implicitHeight: 20
        radius: 5
        color: button.isDefault && button.enabled ? button.theme.accent
             : button.theme.withOpacity(button.theme.primary, button.down ? 0.16 : 0.08)
    }
}
