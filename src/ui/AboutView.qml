import QtQuick
import Halvora.UI

// The about window's content: icon, name, version and the credits with the site's link.
Rectangle {
    id: about
    property string version
    property string sentence
    property string linkText
    property url link
    // The chosen appearance, set by the program.
    property bool dark: Panel.isDark("system")
    property PanelTheme theme: PanelTheme { dark: about.dark }

    width: 300
    height: column.implicitHeight + 48
    color: theme.windowBackground

    Column {
        id: column
        x: 24
        y: 24
        width: about.width - 48
        spacing: 8

        AppIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            size: 64
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Halvora"
            font.pixelSize: 14
            font.weight: Font.DemiBold
            color: about.theme.primary
        }
        Text {
            objectName: "aboutVersion"
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("Version %1").arg(about.version)
            font.pixelSize: 11
            color: about.theme.secondary
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: about.sentence
            font.pixelSize: 11
            color: about.theme.primary
        }
        Text {
            objectName: "aboutLink"
            visible: about.linkText.length > 0
            anchors.horizontalCenter: parent.horizontalCenter
            text: about.linkText
            font.pixelSize: 11
            font.underline: linkArea.containsMouse
            color: about.theme.accent
            MouseArea {
                id: linkArea
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: Qt.openUrlExternally(about.link)
            }
        }
    }
}
