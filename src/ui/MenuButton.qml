import QtQuick
import QtQuick.Controls.Basic
import Halvora.UI

// A borderless button at its ideal size that pulls down a menu: the label and a small chevron.
AbstractButton {
    id: button
    property var entries: []
    property PanelTheme theme: PanelTheme {}
    property real fontSize: 12
    property alias menu: popup
    signal triggered(var key)

    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    padding: 2
    Accessible.name: text
    Accessible.role: Accessible.ButtonMenu

    contentItem: Row {
        spacing: 4
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: button.text
            textFormat: Text.PlainText
            font.pixelSize: button.fontSize
            color: button.enabled ? button.theme.primary : button.theme.tertiary
        }
        Symbol {
            anchors.verticalCenter: parent.verticalCenter
            name: "chevron.down"
            size: button.fontSize - 3
            color: button.theme.secondary
        }
    }
    FocusRing { theme: button.theme; radius: 6 }
    background: Rectangle {
        radius: 4
        color: button.activeFocus || button.hovered ? button.theme.withOpacity(button.theme.primary, 0.08)
                                                    : "transparent"
    }
    readonly property bool menuOpen: popup.visible

    function openMenu(fromKeyboard) {
        if (popup.visible) {
            popup.dismiss()
            return
        }
        popup.entries = button.entries
        popup.popup(button, fromKeyboard)
    }
    onClicked: openMenu(false)
    // While the menu is open the keys that reach the button are the menu's.
    Keys.onPressed: event => {
        if (popup.visible) {
            popup.handleKey(event)
        } else if (event.key === Qt.Key_Space || event.key === Qt.Key_Return || event.key === Qt.Key_Enter
                   || event.key === Qt.Key_Down) {
            event.accepted = true
            openMenu(true)
        }
    }
    Keys.onReleased: event => { event.accepted = event.key === Qt.Key_Space }

    PullDownMenu {
        id: popup
        theme: button.theme
        onTriggered: key => button.triggered(key)
    }
}
