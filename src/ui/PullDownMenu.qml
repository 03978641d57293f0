import QtQuick
import QtQuick.Controls.Basic
import Halvora.UI

// A pull-down menu drawn by the panel itself, so that it looks the same on every desktop and can
// hold section headers, check marks and one level of submenus. `entries` is a list of maps:
//   {kind: "header", text}            a section title
//   {kind: "separator"}
//   {kind: "item", text, checked, key}  a choice; choosing it emits triggered(key)
//   {kind: "submenu", text, entries}  opens its entries beside this menu
// Escape, a click outside or a choice closes it.
Popup {
    id: menu
    property var entries: []
    property PanelTheme theme: PanelTheme {}
    // Names the choices for tests and tools ("menuItem:<text>"); a submenu's are "submenuItem:<text>".
    property string itemPrefix: "menuItem:"
    signal triggered(var key)

    padding: 4
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
    // Opened from the keyboard or the mouse, the first choice takes the focus, so the arrow keys,
    // Tab and Return work at once.
    onOpened: {
        for (let i = 0; i < column.children.length; ++i) {
            const entry = column.children[i].item
            if (entry && entry.focusPolicy !== undefined && entry.enabled) {
                entry.forceActiveFocus(Qt.PopupFocusReason)
                break
            }
        }
    }

    implicitWidth: Math.max(140, Math.min(300, column.implicitWidth + leftPadding + rightPadding))

    background: Rectangle {
        radius: 7
        color: menu.theme.dark ? "#2c2c2e" : "#fafafa"
        border.width: 1
        border.color: menu.theme.withOpacity(menu.theme.primary, 0.15)
    }

    contentItem: Column {
        id: column
        spacing: 0
        Repeater {
            model: menu.entries
            delegate: Loader {
                id: entryLoader
                required property var modelData
                required property int index
                width: column.width
                sourceComponent: modelData.kind === "separator" ? separatorEntry
                               : modelData.kind === "header" ? headerEntry : itemEntry
            }
        }
    }

    Component {
        id: separatorEntry
        Item {
            implicitHeight: 9
            implicitWidth: 10
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width
                height: 1
                color: menu.theme.withOpacity(menu.theme.primary, 0.12)
            }
        }
    }
    Component {
        id: headerEntry
        Text {
            leftPadding: 8
            topPadding: 4
            bottomPadding: 2
            text: parent ? parent.modelData.text : ""
            font.pixelSize: 10
            font.weight: Font.DemiBold
            color: menu.theme.secondary
        }
    }
    Component {
        id: itemEntry
        AbstractButton {
            id: entryButton
            readonly property var entry: parent ? parent.modelData : ({})
            readonly property bool submenu: entry.kind === "submenu"
            objectName: menu.itemPrefix + (entry.text || "")
            text: entry.text || ""
            focusPolicy: Qt.StrongFocus
            hoverEnabled: true
            implicitWidth: row.implicitWidth + 16
            implicitHeight: 22
            Accessible.name: text
            Accessible.role: Accessible.MenuItem
            Accessible.checked: entry.checked === true

            background: Rectangle {
                radius: 4
                color: entryButton.hovered || entryButton.activeFocus ? menu.theme.accent : "transparent"
            }
            contentItem: Item {
                Row {
                    id: row
                    x: 8
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 4
                    Symbol {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "checkmark"
                        size: 10
                        opacity: entryButton.entry.checked === true ? 1 : 0
                        color: entryButton.hovered || entryButton.activeFocus ? menu.theme.textOnAccent : menu.theme.primary
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: entryButton.text
                        textFormat: Text.PlainText
                        elide: Text.ElideMiddle
                        font.pixelSize: 12
                        color: entryButton.hovered || entryButton.activeFocus ? menu.theme.textOnAccent : menu.theme.primary
                    }
                    Text {
                        visible: entryButton.submenu
                        anchors.verticalCenter: parent.verticalCenter
                        text: "›"
                        font.pixelSize: 12
                        color: entryButton.hovered || entryButton.activeFocus ? menu.theme.textOnAccent : menu.theme.secondary
                    }
                }
            }
            Keys.onDownPressed: nextItemInFocusChain(true).forceActiveFocus()
            Keys.onUpPressed: nextItemInFocusChain(false).forceActiveFocus()
            Keys.onRightPressed: if (submenu) clicked()
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
            onClicked: {
                if (submenu) {
                    const sub = subLoader.item
                    sub.entries = entry.entries
                    sub.x = width - 4
                    sub.y = 0
                    sub.open()
                } else {
                    menu.close()
                    menu.triggered(entry.key)
                }
            }
            // Loaded by URL: a menu cannot contain its own type directly.
            Loader {
                id: subLoader
                active: entryButton.submenu
                source: "PullDownMenu.qml"
                onLoaded: { item.theme = menu.theme; item.itemPrefix = "submenuItem:" }
            }
            Connections {
                target: subLoader.item
                function onTriggered(key) { menu.close(); menu.triggered(key) }
            }
        }
    }
}
