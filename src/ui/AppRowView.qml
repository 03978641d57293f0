import QtQuick
import QtQuick.Controls.Basic
import Halvora.UI

// One application's card: icon, name and status, mute, expand, volume with its percentage and the
// level meter; expanded, its output, balance, leveller, equalizer and recording rows. It keeps no state of its own:
// every control writes the application's settings through the controller.
Item {
    id: row
    property var controller: null
    property var app: ({})
    property real level: 0
    property bool expanded: false
    property PanelTheme theme: PanelTheme {}
    signal toggleExpanded()

    objectName: "appRow:" + app.bundleID
    readonly property var settings: controller.settings
    // This application's settings: an object that notifies only when they change.
    readonly property var s: controller.appSettings.entry(app.bundleID)
    readonly property real volumeLimit: settings.volumeLimit
    readonly property bool metersOn: settings.appearance.levelMeters
    readonly property var status: Pages.statusLine(app.bundleID, app.isPlaying, controller.tapErrors,
                                                   controller.missingOutput, controller.recordings,
                                                   controller.callApp, settings.focus.callApps,
                                                   controller.unmovedStreams, app.mediaTitle || "",
                                                   app.moreMediaTitles || 0)
    readonly property var muteLook: Pages.muteButton(s.muted, app.name)
    readonly property var expandLook: Pages.expandButton(expanded, app.name)
    readonly property color red: theme.dark ? "#ff453a" : "#ff3b30"
    readonly property color green: theme.dark ? "#30d158" : "#34c759"

    function colourOf(name) {
        return name === "orange" ? theme.orange : name === "red" ? red : name === "green" ? green : theme.secondary
    }
    function store(changes) { controller.updateAppSettings(app.bundleID, changes) }

    implicitWidth: 360
    implicitHeight: content.implicitHeight + 20
    // One group per card, named for its application, so a screen reader's controls sit under it.
    Accessible.role: Accessible.Grouping
    Accessible.name: app.name || ""

    CardBackground {
        objectName: "card"
        anchors.fill: parent
        theme: row.theme
        glass: row.settings.appearance.glass
        radius: 10
        stroke: row.theme.withOpacity(row.theme.primary, 0.07)
        strokeColors: row.app.isPlaying ? [row.theme.withOpacity(Brand.cyan, 0.45), row.theme.withOpacity(Brand.violet, 0.45)]
                                        : []
    }

    Column {
        id: content
        x: 10
        y: 10
        width: row.width - 20
        spacing: 8

        // Header line.
        Item {
            width: parent.width
            implicitHeight: 28
            Row {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 10
                // The application's own icon from the desktop's theme (or its path); a generic
                // sound glyph when it names none or none is found.
                Image {
                    id: appIcon
                    objectName: "appIcon"
                    readonly property url glyph: Panel.symbolSource("speaker.wave.2.fill", row.theme.secondary)
                    readonly property url wanted: Panel.appIconSource(row.app.icon || "")
                    width: 28
                    height: 28
                    sourceSize: Qt.size(56, 56)
                    anchors.verticalCenter: parent.verticalCenter
                    source: wanted.toString().length > 0 ? wanted : glyph
                    onStatusChanged: if (status === Image.Error) source = glyph
                    Accessible.ignored: true
                }
                Column {
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 1
                    Text {
                        objectName: "appName"
                        width: Math.min(implicitWidth, content.width - 28 - 10 - 60)
                        text: row.app.name
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                        color: row.theme.primary
                    }
                    Row {
                        objectName: "status"
                        property string kind: row.status.kind
                        property string text: row.status.text
                        spacing: 4
                        HoverToolTip {
                            text: row.status.toolTip
                            shown: statusHover.hovered
                        }
                        HoverHandler { id: statusHover }
                        Symbol {
                            visible: row.status.symbol.length > 0
                            anchors.verticalCenter: parent.verticalCenter
                            name: row.status.symbol
                            size: 10
                            color: row.colourOf(row.status.colour)
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            width: Math.min(implicitWidth, content.width - 28 - 10 - 60 - 14 - (row.status.more.length > 0 ? 24 : 0))
                            elide: Text.ElideRight
                            text: row.status.text
                            textFormat: Text.PlainText
                            font.pixelSize: 10
                            font.weight: row.status.medium ? Font.Medium : Font.Normal
                            color: row.colourOf(row.status.colour)
                        }
                        Text {
                            objectName: "statusMore"
                            visible: row.status.more.length > 0
                            anchors.verticalCenter: parent.verticalCenter
                            text: row.status.more
                            font.pixelSize: 10
                            color: row.colourOf(row.status.colour)
                        }
                        LinkButton {
                            objectName: "retryButton"
                            visible: row.status.kind === "tapError"
                            anchors.verticalCenter: parent.verticalCenter
                            theme: row.theme
                            fontSize: 10
                            text: qsTr("Retry")
                            onClicked: row.controller.retryTap(row.app.bundleID)
                        }
                    }
                }
            }
            Row {
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 10
                AbstractButton {
                    id: muteButton
                    objectName: "muteButton"
                    width: 26
                    height: 22
                    focusPolicy: Qt.StrongFocus
                    hoverEnabled: true
                    Accessible.name: row.muteLook.accessibleName
                    HoverToolTip {
                        text: row.muteLook.toolTip
                        shown: muteButton.hovered
                    }
                    Keys.onReturnPressed: clicked()
                    onClicked: row.store({ muted: !row.s.muted })
                    FocusRing { theme: row.theme; radius: 7 }
                    background: null
                    contentItem: Item {
                        Symbol {
                            anchors.centerIn: parent
                            name: row.muteLook.symbol
                            size: 13
                            color: row.muteLook.red ? row.red : row.theme.secondary
                        }
                    }
                }
                AbstractButton {
                    id: expandButton
                    objectName: "expandButton"
                    width: 22
                    height: 22
                    focusPolicy: Qt.StrongFocus
                    hoverEnabled: true
                    Accessible.name: row.expandLook.accessibleName
                    HoverToolTip {
                        text: row.expandLook.toolTip
                        shown: expandButton.hovered
                    }
                    Keys.onReturnPressed: clicked()
                    onClicked: row.toggleExpanded()
                    FocusRing { theme: row.theme; radius: 7 }
                    background: null
                    contentItem: Item {
                        Symbol {
                            anchors.centerIn: parent
                            name: "chevron.down"
                            size: 11
                            rotation: row.expandLook.rotation
                            color: row.theme.secondary
                            Behavior on rotation { enabled: row.theme.animations; NumberAnimation { duration: 150 } }
                        }
                    }
                }
            }
        }

        // Volume and percentage.
        Row {
            id: volumeRow
            objectName: "volumeRow"
            width: parent.width
            spacing: 8
            SmallSlider {
                id: volume
                objectName: "volumeSlider"
                anchors.verticalCenter: parent.verticalCenter
                width: volumeRow.width - percent.width - volumeRow.spacing
                from: 0
                to: row.volumeLimit
                value: row.s.volume
                enabled: !row.s.muted
                Accessible.name: qsTr("%1 volume, %2 %").arg(row.app.name).arg(Pages.roundedPercent(row.s.volume))
                Accessible.description: Pages.roundedPercent(row.s.volume) + qsTr(" percent")
                onMoved: row.store({ volume: Pages.volumeFromSlider(value, row.volumeLimit) })
                theme: row.theme
            }
            Text {
                id: percent
                objectName: "volumePercent"
                anchors.verticalCenter: parent.verticalCenter
                width: 38
                horizontalAlignment: Text.AlignRight
                text: qsTr("%1%").arg(Pages.roundedPercent(row.s.volume))
                font.pixelSize: 11
                font.weight: Font.Medium
                color: row.s.volume > 1.0 ? row.theme.orange : row.theme.secondary
                HoverToolTip {
                    text: qsTr("Double-click to reset to 100%")
                    shown: percentHover.hovered
                }
                HoverHandler { id: percentHover }
                TapHandler { onDoubleTapped: row.store({ volume: 1.0 }) }
            }
        }

        // Muted, the meter hides but keeps its room, so the rows below stay under the pointer.
        LevelBar {
            objectName: "levelBar"
            visible: row.metersOn
            opacity: row.s.muted ? 0 : 1
            width: parent.width
            level: row.level
            theme: row.theme
        }

        // The expanded section slides open and closed; it is built only while it shows.
        Item {
            id: expandedClip
            width: parent.width
            clip: true
            visible: height > 0
            height: row.expanded ? expandedPart.implicitHeight : 0
            Behavior on height {
                enabled: row.theme.animations
                NumberAnimation { duration: 200; easing.type: Easing.OutCubic }
            }

            Loader {
                id: expandedPart
                objectName: "expandedPart"
                active: row.expanded || expandedClip.height > 0
                visible: active
                width: parent.width
                sourceComponent: Column {
                    spacing: 8
                    Item {
                        width: expandedPart.width
                        height: 5
                        Rectangle {
                            anchors.verticalCenter: parent.verticalCenter
                            width: parent.width
                            height: 1
                            color: row.theme.withOpacity(row.theme.primary, 0.1)
                        }
                    }
                    DeviceRow { width: expandedPart.width; controller: row.controller; app: row.app; theme: row.theme }
                    BalanceRow { width: expandedPart.width; controller: row.controller; app: row.app; theme: row.theme }
                    ToggleSwitch {
                        id: levelerSwitch
                        objectName: "levelerSwitch"
                        width: expandedPart.width
                        mini: true
                        symbol: "arrow.down.and.line.horizontal.and.arrow.up"
                        text: qsTr("Even out volume")
                        labelColour: row.theme.secondary
                        theme: row.theme
                        checked: row.s.leveler
                        Accessible.description: qsTr("Brings loud and quiet passages closer together")
                        HoverToolTip {
                            text: levelerSwitch.Accessible.description
                            shown: levelerSwitch.hovered
                        }
                        onSwitched: on => row.store({ leveler: on })
                    }
                    EQSection { width: expandedPart.width; controller: row.controller; bundleID: row.app.bundleID; theme: row.theme }
                    RecordRow { width: expandedPart.width; controller: row.controller; app: row.app; theme: row.theme }
                }
            }
        }
    }
}
