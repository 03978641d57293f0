import QtQuick
import QtQuick.Window
import Halvora.UI

// The panel window's content: the root view on the popover's own material. With glass the root
// view is transparent and this translucent layer shows; without, the root view paints the opaque
// window colour over it.
FocusScope {
    id: frame
    property var controller: null
    property UIState ui: UIState {}
    property var updates: null
    property string makerSiteText: ""
    property url makerSiteURL: ""
    // Without a compositor translucent pixels do not show what is behind them (and rounded corners
    // show black), so the frame is then square and opaque.
    property bool composited: false
    // The tallest the window may be on its screen (set by the program before it shows the panel);
    // the page's content scrolls inside.
    property real maxHeight: Infinity
    signal quitRequested()
    signal permissionSettingsRequested()
    signal aboutRequested()
    // Escape that nothing inside the panel took: an open menu, then the preset save row, close
    // first.
    signal dismissRequested()

    width: root.width
    focus: true
    Keys.onEscapePressed: frame.dismissRequested()
    // The frame is the panel's focus scope: when the focused control goes (a row closes, a page
    // changes) the focus falls back to the frame, never out of the panel, so Escape and Tab keep
    // working.
    Connections {
        target: frame.Window.window
        function onActiveFocusItemChanged() {
            const window = frame.Window.window
            if (window && window.active && window.activeFocusItem === window.contentItem)
                frame.forceActiveFocus()
        }
    }
    height: Math.min(root.implicitHeight, maxHeight)

    Rectangle {
        anchors.fill: parent
        radius: frame.composited ? 10 : 0
        color: root.theme.withOpacity(root.theme.windowBackground, frame.composited ? 0.93 : 1.0)
        border.width: 1
        border.color: root.theme.withOpacity(root.theme.primary, 0.12)
    }
    RootView {
        id: root
        objectName: "rootView"
        height: Math.min(implicitHeight, frame.maxHeight)
        maxHeight: frame.maxHeight
        controller: frame.controller
        ui: frame.ui
        updates: frame.updates
        makerSiteText: frame.makerSiteText
        makerSiteURL: frame.makerSiteURL
        onAboutRequested: frame.aboutRequested()
        onQuitRequested: frame.quitRequested()
        onPermissionSettingsRequested: frame.permissionSettingsRequested()
    }
}
