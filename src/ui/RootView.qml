import QtQuick
import QtQuick.Controls.Basic
import Halvora.UI

// The whole panel: the header (icon, title, update button, page switch, quit), a divider and one
// page — the permission page while access is not granted, else the settings or the mixer.
Item {
    id: root
    objectName: "rootView"

    // The controller (permission, settings, operations), its level store, the page switch and the
    // update checker. `expandedApp` is the row the mixer starts with open ("" for none).
    property var controller: null
    property var levels: controller ? controller.levels : null
    property UIState ui: UIState {}
    property var updates: null
    property string expandedApp: ""
    // The maker's site for the settings page's about row: shown without its scheme; empty when
    // none is configured.
    property string makerSiteText: ""
    property url makerSiteURL: ""
    // The tallest the panel may be; a page that declares `maxHeight` gets what is left below the
    // header and scrolls its content within it.
    property real maxHeight: Infinity

    readonly property var appearance: controller && controller.settings && controller.settings.appearance
                                      ? controller.settings.appearance : ({})
    readonly property string permission: controller ? controller.permission : "notDetermined"
    readonly property bool showSettings: ui ? ui.showSettings : false
    readonly property string page: Panel.page(permission, showSettings)
    readonly property string updateVersion: updates && updates.hasUpdate ? updates.availableVersion : ""

    property PanelTheme theme: PanelTheme {
        dark: Panel.isDark(root.appearance.theme !== undefined ? root.appearance.theme : "system")
        glass: root.appearance.glass !== undefined ? root.appearance.glass : true
        animations: root.appearance.animations !== undefined ? root.appearance.animations : true
    }

    signal quitRequested()
    // The permission page's "Open System Settings" was pressed.
    signal permissionSettingsRequested()
    // A page asked for the about window (the settings page's about button).
    signal aboutRequested()
    function showAbout() { aboutRequested() }

    // The tray menu's shortcuts work while the panel has the keyboard.
    Shortcut {
        sequence: "Ctrl+,"
        onActivated: root.ui.showSettings = true
    }
    Shortcut {
        sequence: "Ctrl+Q"
        onActivated: root.quitRequested()
    }

    width: 380
    implicitWidth: 380
    implicitHeight: column.implicitHeight

    Rectangle {
        objectName: "panelBackground"
        anchors.fill: parent
        color: Panel.transparentBackground(root.theme.glass) ? "transparent" : root.theme.windowBackground
    }

    Column {
        id: column
        width: parent.width
        spacing: 0

        Item {
            id: header
            objectName: "header"
            width: parent.width
            implicitHeight: headerRow.implicitHeight + 20

            Row {
                id: headerRow
                x: 14
                y: 10
                width: header.width - 28
                spacing: 10

                AppIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    size: 26
                }
                Text {
                    id: title
                    objectName: "headerTitle"
                    anchors.verticalCenter: parent.verticalCenter
                    text: Panel.title(root.showSettings)
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                    color: root.theme.primary
                }
                Item {
                    // Pushes the buttons to the trailing edge.
                    width: Math.max(0, headerRow.width - x - trailing.width - headerRow.spacing)
                    height: 1
                }
                Row {
                    id: trailing
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 10

                    ProminentButton {
                        id: updateButton
                        objectName: "updateButton"
                        readonly property var info: Panel.updateButton(root.updateVersion)
                        visible: root.updateVersion.length > 0
                        // Hidden, it is not there for assistive technology either.
                        Accessible.ignored: !visible
                        anchors.verticalCenter: parent.verticalCenter
                        symbol: info.symbol !== undefined ? info.symbol : ""
                        text: info.label !== undefined ? info.label : ""
                        theme: root.theme
                        HoverToolTip {
                            text: updateButton.info.toolTip !== undefined ? updateButton.info.toolTip : ""
                            shown: updateButton.hovered && updateButton.visible
                        }
                        hoverEnabled: true
                        onClicked: if (root.updates) Qt.openUrlExternally(root.updates.downloadURL)
                    }
                    Repeater {
                        model: Panel.headerButtons(root.permission, root.showSettings)
                        HeaderButton {
                            objectName: "headerButton_" + modelData.symbol
                            anchors.verticalCenter: parent.verticalCenter
                            symbol: modelData.symbol
                            help: modelData.help
                            theme: root.theme
                            onClicked: {
                                if (modelData.action === "togglePage")
                                    root.ui.showSettings = !root.ui.showSettings
                                else
                                    root.quitRequested()
                            }
                        }
                    }
                }
            }
        }

        Rectangle {
            objectName: "divider"
            width: parent.width
            height: 1
            color: root.theme.withOpacity(root.theme.primary, 0.12)
        }

        Loader {
            id: pageLoader
            objectName: "pageLoader"
            width: parent.width
            property string shownPage: root.page
            onShownPageChanged: load()
            Component.onCompleted: load()
            // A page that declares `panel` gets the root view: the site, showAbout().
            onLoaded: {
                if (item && item.panel !== undefined)
                    item.panel = root
                if (item && item.maxHeight !== undefined)
                    item.maxHeight = Qt.binding(() => Math.max(0, root.maxHeight - header.height - 1))
            }

            function load() {
                const props = {
                    controller: root.controller,
                    levels: root.levels,
                    expandedApp: root.expandedApp,
                    theme: root.theme,
                }
                if (shownPage === "permission") {
                    setSource("PermissionView.qml", props)
                } else {
                    const view = shownPage === "settings" ? "SettingsView" : "MixerView"
                    const source = Panel.pageSource(view)
                    if (source.toString().endsWith("PagePlaceholder.qml"))
                        props.pageName = view
                    setSource(source, props)
                }
                if (root.theme.animations)
                    appear.restart()
            }

            Connections {
                target: pageLoader.item
                ignoreUnknownSignals: true
                function onOpenSystemSettings() { root.permissionSettingsRequested() }
            }

            NumberAnimation {
                id: appear
                target: pageLoader.item
                property: "opacity"
                from: 0
                to: 1
                duration: root.theme.animationMs
            }
        }
    }
}
