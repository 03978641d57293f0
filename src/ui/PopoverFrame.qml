import QtQuick
import Halvora.UI

// The panel window's content: the root view on the popover's own material. With glass the root
// view is transparent and this translucent layer shows; without, the root view paints the opaque
// window colour over it.
Item {
    id: frame
    property var controller: null
    property UIState ui: UIState {}
    property var updates: null
    property string makerSiteText: ""
    property url makerSiteURL: ""
    signal quitRequested()
    signal permissionSettingsRequested()
    signal aboutRequested()

    width: root.width
    height: root.implicitHeight

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: root.theme.withOpacity(root.theme.windowBackground, 0.93)
        border.width: 1
        border.color: root.theme.withOpacity(root.theme.primary, 0.12)
    }
    RootView {
        id: root
        objectName: "rootView"
        height: implicitHeight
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
