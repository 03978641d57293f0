import QtQuick
import QtQuick.Controls.Basic
import Halvora.UI

// A switch of small (or mini) control size with its label on the leading side, as the desktop's
// settings switches look. `switched()` carries the user's new value; `checked` follows the model
// and is never changed by the switch itself. A check box underneath, so that assistive technology
// reads it as a checkable control with its state.
CheckBox {
    id: control
    property bool mini: false
    property string symbol
    property color labelColour: theme.primary
    property real fontSize: mini ? 11 : 12
    property bool fillWidth: true
    property PanelTheme theme: PanelTheme {}
    signal switched(bool on)

    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    padding: 0
    spacing: 0
    indicator: null
    Accessible.name: text
    // A click or Space asks the model; the state changes when the model does.
    nextCheckState: function() {
        control.switched(!control.checked)
        return control.checkState
    }

    contentItem: Item {
        implicitWidth: label.implicitWidth + track.width + 12
        implicitHeight: Math.max(label.implicitHeight, track.height)
        Row {
            id: label
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4
            Symbol {
                visible: control.symbol.length > 0
                anchors.verticalCenter: parent.verticalCenter
                name: control.symbol
                size: control.fontSize
                color: control.labelColour
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: control.text
                font.pixelSize: control.fontSize
                color: control.enabled ? control.labelColour : control.theme.tertiary
            }
        }
        Rectangle {
            id: track
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: control.mini ? 24 : 30
            height: control.mini ? 14 : 17
            radius: height / 2
            FocusRing { shown: control.visualFocus; theme: control.theme; radius: height / 2 + 2 }
            color: control.checked ? control.theme.accent : control.theme.withOpacity(control.theme.primary, 0.18)
            Rectangle {
                width: parent.height - 2
                height: width
                radius: width / 2
                y: 1
                x: control.checked ? parent.width - width - 1 : 1
                color: "white"
                Behavior on x { enabled: control.theme.animations; NumberAnimation { duration: 120 } }
            }
        }
    }
    background: null
}
