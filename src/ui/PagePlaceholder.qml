import QtQuick
import Halvora.UI

// Stands in for a page view the module does not have yet, with the same properties a page is given.
Item {
    id: page
    objectName: "placeholderPage"
    property var controller: null
    property var levels: null
    property string expandedApp: ""
    property var panel: null
    property string pageName: ""
    property PanelTheme theme: PanelTheme {}

    implicitWidth: 380
    implicitHeight: 160

    Text {
        anchors.centerIn: parent
        text: page.pageName
        font.pixelSize: 12
        color: page.theme.tertiary
    }
}
