import QtQuick
import QtQuick.Controls.Basic
import Halvora.UI

// The output of one application: follow the system output, or a chosen device.
Item {
    id: row
    objectName: "deviceRow"
    property var controller: null
    property var app: ({})
    property PanelTheme theme: PanelTheme {}
    readonly property var s: controller.appSettings.entry(app.bundleID)
    // Without a choice here, the device the application chose for itself is where it plays.
    readonly property var text: Pages.deviceRow(controller.devices, controller.defaultDeviceUID,
                                                s.outputUID || (s.systemOutputChosen ? "" : app.ownOutputUID) || "")

    implicitHeight: Math.max(menu.implicitHeight, 16)

    Row {
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4
        Symbol { anchors.verticalCenter: parent.verticalCenter; name: "hifispeaker"; size: 11; color: row.theme.secondary }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Output")
            font.pixelSize: 11
            color: row.theme.secondary
        }
    }
    MenuButton {
        id: menu
        objectName: "deviceMenu"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        theme: row.theme
        fontSize: 11
        text: row.text.current
        entries: [{ kind: "item", text: row.text.systemItemTitle, key: "" }, { kind: "separator" }]
                 .concat(row.controller.devices.map(d => ({ kind: "item", text: d.name, key: d.uid })))
        onTriggered: key => row.controller.updateAppSettings(row.app.bundleID, { outputUID: key })
    }
}
