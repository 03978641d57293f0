import QtQuick
import QtQuick.Window
import QtQuick.Controls.Basic
import Halvora.UI

// A pull-down menu in a popup window of its own, so that it may reach past the panel's edges: it
// is as wide as its widest entry, kept on the screen, and scrolls (wheel and keys) where the
// screen is too short. It draws itself, so that it looks the same on every desktop and can hold
// section headers, check marks and one level of submenus. `entries` is a list of maps:
//   {kind: "header", text}            a section title
//   {kind: "separator"}
//   {kind: "item", text, checked, key}  a choice; choosing it emits triggered(key)
//   {kind: "submenu", text, entries}  opens its entries beside this menu
// The keyboard focus stays with the button that opened it (it hands its keys to handleKey()),
// so closing the menu leaves the panel's keys working; a desktop that focuses the menu window
// itself reaches the same handler. One entry is highlighted at a time, by pointer or keys.
// Escape closes the innermost menu; a click outside, a choice or the panel going away closes all.
Window {
    id: menu
    property var entries: []
    property PanelTheme theme: PanelTheme {}
    // Names the choices for tests and tools ("menuItem:<text>"); a submenu's are "submenuItem:<text>".
    property string itemPrefix: "menuItem:"
    // The item it drops from (the button, or for a submenu the entry), while open.
    property Item anchor: null
    property bool isSubmenu: false
    // The highlighted entry's index, -1 for none.
    property int current: -1
    readonly property var openSubmenu: {
        const entry = current >= 0 ? entryAt(current) : null
        return entry && entry.submenuWindow && entry.submenuWindow.visible ? entry.submenuWindow : null
    }
    readonly property color background: theme.dark ? "#2c2c2e" : "#fafafa"
    signal triggered(var key)

    flags: Qt.Popup | Qt.FramelessWindowHint | Qt.NoDropShadowWindowHint | Qt.WindowDoesNotAcceptFocus
    color: background
    title: anchor ? anchor.Accessible.name : ""

    readonly property real padding: 4
    readonly property real contentWidth: {
        let widest = 0
        for (let i = 0; i < repeater.count; ++i) {
            const loader = repeater.itemAt(i)
            if (loader && loader.item)
                widest = Math.max(widest, loader.item.implicitWidth)
        }
        return Math.max(140, widest + 2 * padding)
    }

    function entryAt(i) {
        const loader = repeater.itemAt(i)
        return loader ? loader.item : null
    }
    function selectable(i) {
        const e = entries[i]
        return e !== undefined && (e.kind === "item" || e.kind === "submenu")
    }

    // Opens below `anchorItem` (or beside it for a submenu); `highlightFirst` when opened from the
    // keyboard, as a desktop menu does.
    function popup(anchorItem, highlightFirst) {
        anchor = anchorItem
        column.forceLayout()
        const g = Panel.menuGeometry(anchorItem, contentWidth, column.implicitHeight + 2 * padding, isSubmenu)
        x = g.x
        y = g.y
        width = g.width
        height = g.height
        flick.contentY = 0
        current = -1
        if (highlightFirst)
            move(1)
        show()
    }
    function dismiss() {
        if (openSubmenu)
            openSubmenu.dismiss()
        if (!visible)
            return
        close()
        current = -1
        // The keys go back to where they were: the button, or the menu this one came from.
        if (anchor) {
            const owner = anchor.Window.window
            if (owner && !owner.active)
                owner.requestActivate()
            if (!isSubmenu)
                anchor.forceActiveFocus(Qt.PopupFocusReason)
        }
    }
    // Closes this menu and every menu it came from, as a choice or a click outside does.
    signal dismissAll()
    onDismissAll: dismiss()

    function move(step) {
        const n = entries.length
        let i = current
        for (let tries = 0; tries < n; ++tries) {
            i = ((i < 0 ? (step > 0 ? -1 : n) : i) + step + n) % n
            if (selectable(i)) {
                current = i
                showEntry(i)
                return
            }
        }
    }
    function moveTo(first) {
        current = -1
        if (first) {
            move(1)
        } else {
            current = 0
            move(-1)
        }
    }
    function page(step) {
        const rows = Math.max(1, Math.floor(flick.height / 22) - 1)
        for (let k = 0; k < rows; ++k)
            move(step)
    }
    function showEntry(i) {
        const loader = repeater.itemAt(i)
        if (!loader)
            return
        if (loader.y < flick.contentY)
            flick.contentY = loader.y
        else if (loader.y + loader.height > flick.contentY + flick.height)
            flick.contentY = loader.y + loader.height - flick.height
    }
    function activate(i, fromKeyboard) {
        const entry = i >= 0 ? entryAt(i) : null
        if (entry && entry.enabled)
            entry.choose(fromKeyboard)
    }

    // The menu's keys, from its button or its own window. Every key is taken while it is open.
    function handleKey(event) {
        event.accepted = true
        if (openSubmenu) {
            openSubmenu.handleKey(event)
            return
        }
        switch (event.key) {
        case Qt.Key_Escape: dismiss(); break
        case Qt.Key_Left: if (isSubmenu) dismiss(); break
        case Qt.Key_Up: move(-1); break
        case Qt.Key_Down: move(1); break
        case Qt.Key_Home: moveTo(true); break
        case Qt.Key_End: moveTo(false); break
        case Qt.Key_PageUp: page(-1); break
        case Qt.Key_PageDown: page(1); break
        case Qt.Key_Right:
            if (current >= 0 && entries[current].kind === "submenu")
                activate(current, true)
            break
        case Qt.Key_Return:
        case Qt.Key_Enter:
        case Qt.Key_Space:
            activate(current, true)
            break
        default:
            break
        }
    }

    // The owner going away (the panel hidden, or another window taking the focus) closes the menu.
    Connections {
        target: menu.anchor ? menu.anchor.Window.window : null
        function onActiveChanged() { if (menu.visible && !target.active && !menu.active) menu.dismissAll() }
        function onVisibleChanged() { if (!target.visible) menu.dismissAll() }
    }

    // A press anywhere else in the owner's window closes the menu and is used up by it, as with
    // a desktop menu.
    MouseArea {
        objectName: "menuOutside"
        parent: menu.visible && !menu.isSubmenu && menu.anchor ? menu.anchor.Window.contentItem : null
        anchors.fill: parent ? parent : undefined
        z: 1000000
        enabled: parent !== null
        acceptedButtons: Qt.AllButtons
        onPressed: menu.dismissAll()
    }

    FocusScope {
        anchors.fill: parent
        focus: true
        Keys.onPressed: event => menu.handleKey(event)

        Rectangle {
            anchors.fill: parent
            color: menu.background
            border.width: 1
            border.color: menu.theme.withOpacity(menu.theme.primary, 0.18)
        }

        Flickable {
            id: flick
            objectName: "menuScroll"
            anchors.fill: parent
            anchors.margins: menu.padding
            contentWidth: width
            contentHeight: column.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            flickableDirection: Flickable.VerticalFlick
            ScrollBar.vertical: ScrollBar {
                policy: ScrollBar.AsNeeded
                visible: flick.contentHeight > flick.height + 0.5
            }

            Column {
                id: column
                width: flick.width
                spacing: 0
                Repeater {
                    id: repeater
                    model: menu.entries
                    delegate: Loader {
                        required property var modelData
                        required property int index
                        width: column.width
                        sourceComponent: modelData.kind === "separator" ? separatorEntry
                                       : modelData.kind === "header" ? headerEntry : itemEntry
                    }
                }
            }
        }
    }

    Component {
        id: separatorEntry
        Item {
            implicitHeight: 9
            implicitWidth: 10
            Accessible.role: Accessible.Separator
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
            rightPadding: 8
            topPadding: 4
            bottomPadding: 2
            text: parent ? parent.modelData.text : ""
            textFormat: Text.PlainText
            font.pixelSize: 10
            font.weight: Font.DemiBold
            color: menu.theme.secondary
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
    Component {
        id: itemEntry
        AbstractButton {
            id: entryButton
            readonly property int entryIndex: parent ? parent.index : -1
            readonly property var entry: parent ? parent.modelData : ({})
            readonly property bool submenu: entry.kind === "submenu"
            readonly property bool highlighted: menu.current === entryIndex
            readonly property var submenuWindow: subLoader.item
            objectName: menu.itemPrefix + (entry.text || "")
            text: entry.text || ""
            focusPolicy: Qt.NoFocus
            hoverEnabled: true
            implicitWidth: row.implicitWidth + 16
            implicitHeight: 22
            Accessible.name: text
            Accessible.role: submenu ? Accessible.ButtonMenu : Accessible.MenuItem
            Accessible.checkable: entry.checked !== undefined
            Accessible.checked: entry.checked === true
            Accessible.selected: highlighted

            onHoveredChanged: if (hovered) menu.current = entryIndex
            onClicked: choose(false)
            function choose(fromKeyboard) {
                if (submenu) {
                    const sub = subLoader.item
                    sub.entries = entry.entries
                    sub.popup(entryButton, fromKeyboard)
                } else {
                    menu.dismissAll()
                    menu.triggered(entry.key)
                }
            }
            // Highlighting another entry closes this one's submenu.
            onHighlightedChanged: if (!highlighted && subLoader.item) subLoader.item.dismiss()

            background: Rectangle {
                radius: 4
                color: entryButton.highlighted ? menu.theme.accent : "transparent"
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
                        color: entryButton.highlighted ? menu.theme.textOnAccent : menu.theme.primary
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: entryButton.text
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        color: entryButton.highlighted ? menu.theme.textOnAccent : menu.theme.primary
                    }
                    Text {
                        visible: entryButton.submenu
                        anchors.verticalCenter: parent.verticalCenter
                        text: "›"
                        font.pixelSize: 12
                        color: entryButton.highlighted ? menu.theme.textOnAccent : menu.theme.secondary
                    }
                }
            }
            // Loaded by URL: a menu cannot contain its own type directly.
            Loader {
                id: subLoader
                active: entryButton.submenu
                source: "PullDownMenu.qml"
                onLoaded: { item.theme = menu.theme; item.itemPrefix = "submenuItem:"; item.isSubmenu = true }
            }
            Connections {
                target: subLoader.item
                function onTriggered(key) { menu.triggered(key) }
                function onDismissAll() { menu.dismissAll() }
            }
        }
    }
}
