import QtQuick
import QtQuick.Window
import QtQuick.Controls.Basic
import Halvora.UI

// The main page: the system output, the call and error notices, one card per application that
// plays sound (or a short message when none does) and the last recording. It owns which card is
// expanded: at most one at a time.
Item {
    id: mixer
    objectName: "mixerView"
    property var controller: null
    property var levels: null
    property string expandedApp: ""
    property PanelTheme theme: PanelTheme {}
    // The root view (the about window and the maker's site); the mixer itself needs neither.
    property var panel: null
    // The expanded card's bundle identifier, "" for none; starts from expandedApp.
    property string expanded: ""
    Component.onCompleted: expanded = expandedApp

    readonly property var apps: controller && controller.apps ? controller.apps : []
    readonly property var settings: controller && controller.settings ? controller.settings : ({})
    readonly property var levelMap: levels ? levels.levels : ({})
    readonly property real maxListHeight: 460
    // The room the panel leaves on its screen: the cards scroll within what the output picker,
    // the notices and the footer leave of it.
    property real maxHeight: Infinity
    readonly property real chromeHeight: pickerBox.height + (callNotice.visible ? callNotice.height : 0)
                                         + (errorNotice.visible ? errorNotice.height : 0) + 1
                                         + (footer.visible ? footer.height + 1 : 0)

    // The cards follow the controller's rows by bundle identifier: a card stays the same object (with
    // its view-local state) while its application stays in the list, even when the order changes,
    // and only the cards whose fields changed are updated.
    AppRows { id: rows; source: mixer.apps }

    function toggleExpanded(bundleID) {
        expanded = expanded === bundleID ? "" : bundleID
    }

    implicitWidth: 380
    implicitHeight: column.implicitHeight

    // Keyboard focus moving to a control out of sight scrolls it into view.
    Connections {
        target: mixer.Window.window
        ignoreUnknownSignals: true
        function onActiveFocusItemChanged() {
            const item = mixer.Window.window ? mixer.Window.window.activeFocusItem : null
            if (!item || !list.visible)
                return
            let p = item
            while (p && p !== list.contentItem)
                p = p.parent
            if (!p)
                return
            const top = item.mapToItem(list.contentItem, 0, 0).y
            const bottom = top + item.height
            if (top < list.contentY)
                list.contentY = Math.max(0, top - 8)
            else if (bottom > list.contentY + list.height)
                list.contentY = Math.min(list.contentHeight - list.height, bottom - list.height + 8)
        }
    }

    Column {
        id: column
        width: mixer.width
        spacing: 0

        Item {
            id: pickerBox
            width: parent.width
            implicitHeight: picker.implicitHeight + 20 + (systemVolumeRow.visible ? systemVolumeRow.implicitHeight + 6 : 0)
            height: implicitHeight
            OutputPicker {
                id: picker
                x: 14
                y: 10
                width: parent.width - 28
                controller: mixer.controller
                theme: mixer.theme
            }
            SystemVolumeRow {
                id: systemVolumeRow
                x: 14
                anchors.top: picker.bottom
                anchors.topMargin: 6
                width: parent.width - 28
                controller: mixer.controller
                theme: mixer.theme
            }
        }

        Banner {
            id: callNotice
            objectName: "callNotice"
            visible: mixer.controller && mixer.controller.callApp.length > 0
            width: parent.width
            symbol: "phone.fill"
            tint: mixer.theme.dark ? "#30d158" : "#34c759"
            theme: mixer.theme
            text: visible ? Pages.callNotice(mixer.controller.callApp, mixer.controller.knownAppNames,
                                             mixer.settings.focus.duckLevel) : ""
        }
        Banner {
            id: errorNotice
            objectName: "errorNotice"
            visible: mixer.controller && mixer.controller.errorMessage.length > 0
            width: parent.width
            symbol: "exclamationmark.triangle.fill"
            tint: mixer.theme.orange
            theme: mixer.theme
            closable: true
            text: mixer.controller ? mixer.controller.errorMessage : ""
            onClosed: mixer.controller.errorMessage = ""
        }

        Rectangle {
            width: parent.width
            height: 1
            color: mixer.theme.withOpacity(mixer.theme.primary, 0.12)
        }

        Column {
            objectName: "emptyState"
            visible: mixer.apps.length === 0
            width: parent.width
            topPadding: 36
            bottomPadding: 36
            spacing: 8
            Symbol {
                anchors.horizontalCenter: parent.horizontalCenter
                name: "speaker.wave.2"
                size: 28
                color: mixer.theme.tertiary
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: qsTr("Nothing is playing")
                font.pixelSize: 13
                font.weight: Font.Medium
                color: mixer.theme.primary
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: qsTr("Apps appear here as soon as they play sound.")
                font.pixelSize: 11
                color: mixer.theme.secondary
            }
        }

        Flickable {
            id: list
            objectName: "appList"
            visible: mixer.apps.length > 0
            width: parent.width
            height: Math.max(0, Math.min(cards.implicitHeight, mixer.maxListHeight, mixer.maxHeight - mixer.chromeHeight))
            contentWidth: width
            contentHeight: cards.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            flickableDirection: Flickable.VerticalFlick
            ScrollBar.vertical: ScrollBar {
                objectName: "listScrollBar"
                // Shown, and kept shown, exactly while there is more to scroll to.
                policy: ScrollBar.AlwaysOn
                visible: list.contentHeight > list.height + 0.5
            }

            Column {
                id: cards
                x: 10
                width: list.width - 20
                topPadding: 10
                bottomPadding: 10
                spacing: 6
                Repeater {
                    model: rows
                    AppRowView {
                        required property string bundleID
                        required property string name
                        required property string icon
                        required property bool isPlaying
                        required property string mediaTitle
                        required property int moreMediaTitles
                        width: cards.width
                        controller: mixer.controller
                        app: ({ bundleID: bundleID, name: name, icon: icon, isPlaying: isPlaying,
                                mediaTitle: mediaTitle, moreMediaTitles: moreMediaTitles })
                        level: mixer.levelMap[bundleID] !== undefined ? mixer.levelMap[bundleID] : 0
                        expanded: mixer.expanded === bundleID
                        theme: mixer.theme
                        onToggleExpanded: mixer.toggleExpanded(bundleID)
                    }
                }
            }
        }

        Rectangle {
            visible: footer.visible
            width: parent.width
            height: 1
            color: mixer.theme.withOpacity(mixer.theme.primary, 0.12)
        }
        Item {
            id: footer
            objectName: "recordingFooter"
            visible: mixer.controller && mixer.controller.lastRecording.length > 0
            width: parent.width
            height: 16 + Math.max(fileName.implicitHeight, reveal.implicitHeight)
            Symbol {
                id: footerIcon
                x: 14
                anchors.verticalCenter: parent.verticalCenter
                name: "waveform"
                size: 12
                color: mixer.theme.secondary
            }
            Text {
                id: fileName
                objectName: "recordingFileName"
                anchors.left: footerIcon.right
                anchors.leftMargin: 8
                anchors.right: reveal.left
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                text: mixer.controller ? Pages.fileName(mixer.controller.lastRecording) : ""
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                maximumLineCount: 1
                font.pixelSize: 11
                color: mixer.theme.primary
            }
            LinkButton {
                id: reveal
                objectName: "revealButton"
                anchors.right: parent.right
                anchors.rightMargin: 14
                anchors.verticalCenter: parent.verticalCenter
                theme: mixer.theme
                text: Pages.revealRecordingTitle
                onClicked: mixer.controller.revealLastRecording()
            }
        }
    }
}
