import QtQuick
import QtQuick.Controls.Basic
import Halvora.UI

// Recording one application: "Start", or the elapsed time with "Stop" while it records. The time
// is redrawn on whole seconds counted from the start.
Item {
    id: row
    objectName: "recordRow"
    property var controller: null
    property var app: ({})
    property PanelTheme theme: PanelTheme {}
    readonly property var start: controller && controller.recordings[app.bundleID] !== undefined
                                 ? controller.recordings[app.bundleID] : null
    readonly property bool recording: start !== null
    property date now: new Date()

    implicitHeight: 20

    onRecordingChanged: { now = new Date(); tick.restart() }

    Timer {
        id: tick
        running: row.recording
        repeat: false
        interval: row.recording ? Pages.untilNextSecond(row.start, row.now) : 1000
        onTriggered: { row.now = new Date(); restart() }
    }

    Row {
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4
        Symbol { anchors.verticalCenter: parent.verticalCenter; name: "waveform"; size: 11; color: row.theme.secondary }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Record")
            font.pixelSize: 11
            color: row.theme.secondary
        }
    }
    Row {
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
        Text {
            objectName: "elapsed"
            visible: row.recording
            anchors.verticalCenter: parent.verticalCenter
            text: row.recording ? Pages.elapsedText(row.start, row.now) : ""
            font.pixelSize: 11
            color: row.theme.dark ? "#ff453a" : "#ff3b30"
        }
        SmallButton {
            id: recordButton
            objectName: row.recording ? "stopButton" : "startButton"
            theme: row.theme
            symbol: row.recording ? "" : "record.circle"
            text: row.recording ? qsTr("Stop") : qsTr("Start")
            Accessible.name: row.recording ? qsTr("Stop recording %1").arg(row.app.name)
                                           : qsTr("Start recording %1").arg(row.app.name)
            HoverToolTip {
                text: qsTr("Records this app’s sound (before volume and mute) to a WAV file")
                shown: !row.recording && recordButton.hovered
            }
            onClicked: row.recording ? row.controller.stopRecording(row.app.bundleID)
                                     : row.controller.startRecording(row.app.bundleID)
        }
    }
}
