import QtQuick
import QtQuick.Controls.Basic
import Halvora.UI

// The system output's own volume and mute (what the desktop's sound control shows), under the
// output picker. Hidden when the output has no volume of its own. The slider binds one way and
// writes on user action only, so a change made elsewhere never fights a drag.
Item {
    id: systemVolume
    objectName: "systemVolume"
    property var controller: null
    property PanelTheme theme: PanelTheme {}
    // A controller that knows nothing of it (a stand-in) shows no row.
    readonly property bool available: !!(controller && controller.hasSystemVolume)
    readonly property real level: available ? controller.systemVolume : 0
    readonly property bool muted: !!(available && controller.systemMuted)
    readonly property var muteLook: Pages.systemMuteButton(muted)
    readonly property color red: theme.dark ? "#ff453a" : "#ff3b30"

    visible: available
    implicitHeight: available ? 22 : 0

    AbstractButton {
        id: muteButton
        objectName: "systemMuteButton"
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        width: 26
        height: 22
        focusPolicy: Qt.StrongFocus
        hoverEnabled: true
        Accessible.name: systemVolume.muteLook.accessibleName
        HoverToolTip {
            text: systemVolume.muteLook.toolTip
            shown: muteButton.hovered
        }
        Keys.onReturnPressed: clicked()
        onClicked: systemVolume.controller.setSystemMuted(!systemVolume.muted)
        FocusRing { theme: systemVolume.theme; radius: 7 }
        background: null
        contentItem: Item {
            Symbol {
                anchors.centerIn: parent
                name: systemVolume.muteLook.symbol
                size: 13
                color: systemVolume.muteLook.red ? systemVolume.red : systemVolume.theme.secondary
            }
        }
    }
    SmallSlider {
        id: slider
        objectName: "systemVolumeSlider"
        anchors.left: muteButton.right
        anchors.leftMargin: 6
        anchors.right: percent.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        from: 0
        to: 1
        stepSize: 0.05
        value: systemVolume.level
        enabled: !systemVolume.muted
        Accessible.name: Pages.systemVolumeAccessibleName(systemVolume.level, systemVolume.muted)
        Accessible.description: Pages.roundedPercent(systemVolume.level) + qsTr(" percent")
        onMoved: systemVolume.controller.setSystemVolume(value)
        theme: systemVolume.theme
    }
    Text {
        id: percent
        objectName: "systemVolumePercent"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: 38
        horizontalAlignment: Text.AlignRight
        text: qsTr("%1%").arg(Pages.roundedPercent(systemVolume.level))
        font.pixelSize: 11
        font.weight: Font.Medium
        color: systemVolume.theme.secondary
    }
}
