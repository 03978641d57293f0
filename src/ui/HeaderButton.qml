import QtQuick
import QtQuick.Controls.Basic
import Halvora.UI

// A small borderless icon button of the header: the symbol centred in a 24 × 24 square, a faint
// rounded highlight and the primary colour while the pointer is over it.
AbstractButton {
    id: button
    property string symbol
    property string help
    property PanelTheme theme: PanelTheme {}
    readonly property bool hovering: hover.hovered
    readonly property var look: Panel.headerButtonLook(hovering)

    implicitWidth: 24
    implicitHeight: 24
    padding: 0
    focusPolicy: Qt.StrongFocus
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    Accessible.name: help
    HoverToolTip {
        text: button.help
        shown: button.hovering
    }

    HoverHandler {
        id: hover
    }
    FocusRing { theme: button.theme; radius: 8 }

    background: Rectangle {
        radius: 6
        color: button.theme.withOpacity(button.theme.primary, button.look.highlightOpacity)
    }
    contentItem: Item {
        Symbol {
            anchors.centerIn: parent
            name: button.symbol
            size: 13
            color: button.look.symbol === "primary" ? button.theme.primary : button.theme.secondary
        }
    }
}
