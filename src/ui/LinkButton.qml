import QtQuick
import QtQuick.Controls.Basic
import Halvora.UI

// A link-styled text button in the accent colour.
AbstractButton {
    id: button
    property PanelTheme theme: PanelTheme {}
    property real fontSize: 11

    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    padding: 0
    Accessible.name: text
    Accessible.role: Accessible.Link
    Accessible.ignored: !visible
    Keys.onReturnPressed: clicked()

    contentItem: Text {
        text: button.text
        textFormat: Text.PlainText
        font.pixelSize: button.fontSize
        font.underline: button.hovered || button.activeFocus
        color: button.theme.accent
    }
    background: null
    FocusRing { theme: button.theme; radius: 3 }
}
