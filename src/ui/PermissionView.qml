import QtQuick
import QtQuick.Controls.Basic
import Halvora.UI

// Shown instead of the mixer and the settings while the capture permission is not granted: why it
// is needed, and the one way forward (ask, or open the system's privacy settings once refused).
Item {
    id: page
    objectName: "permissionPage"
    property var controller: null
    property var levels: null
    property string expandedApp: ""
    property var panel: null
    property PanelTheme theme: PanelTheme {}
    readonly property var content: Panel.permissionContent(controller ? controller.permission : "notDetermined")
    // "Open System Settings": the shell opens the platform's privacy settings.
    signal openSystemSettings()

    implicitWidth: 380
    implicitHeight: column.implicitHeight + 48

    Column {
        id: column
        x: 24
        y: 24
        width: page.width - 48
        spacing: 14

        Item {
            width: parent.width
            height: glyph.height + 8
            Symbol {
                id: glyph
                objectName: "permissionSymbol"
                y: 8
                anchors.horizontalCenter: parent.horizontalCenter
                name: page.content.symbol
                size: 34
                color: page.theme.accent
            }
        }
        Text {
            objectName: "permissionTitle"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: page.content.title
            font.pixelSize: 14
            font.weight: Font.DemiBold
            color: page.theme.primary
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: page.content.explanation
            font.pixelSize: 12
            color: page.theme.secondary
        }
        Text {
            objectName: "permissionNote"
            visible: page.content.note.length > 0
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: page.content.note
            font.pixelSize: 11
            color: page.theme.orange
        }
        ProminentButton {
            objectName: "permissionButton"
            anchors.horizontalCenter: parent.horizontalCenter
            text: page.content.buttonTitle
            large: true
            theme: page.theme
            onClicked: {
                if (page.content.action === "openSystemSettings") {
                    page.openSystemSettings()
                } else if (page.controller) {
                    page.controller.requestPermission()
                }
            }
        }
    }
}
