import QtQuick
import Halvora.UI

// The system output: the default device's name, and a menu of every device to make another the
// default.
Item {
    id: picker
    objectName: "outputPicker"
    property var controller: null
    property PanelTheme theme: PanelTheme {}
    readonly property var devices: controller ? controller.devices : []
    readonly property string defaultUID: controller ? controller.defaultDeviceUID : ""

    implicitHeight: Math.max(menuButton.implicitHeight, 18)

    Row {
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
        Item {
            width: 18
            height: 14
            anchors.verticalCenter: parent.verticalCenter
            Symbol { anchors.centerIn: parent; name: "hifispeaker.2"; size: 13; color: picker.theme.secondary }
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Output")
            font.pixelSize: 12
            font.weight: Font.Medium
            color: picker.theme.secondary
        }
    }
    MenuButton {
        id: menuButton
        objectName: "outputMenu"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        theme: picker.theme
        text: Pages.outputPickerLabel(picker.devices, picker.defaultUID)
        entries: picker.devices.map(d => ({ kind: "item", text: d.name, key: d.uid,
                                            checked: d.uid === picker.defaultUID }))
        onTriggered: key => picker.controller.setSystemOutput(key)
    }
}
