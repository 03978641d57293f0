import QtQuick
import QtQuick.Controls.Basic
import Halvora.UI

// A horizontal slider of small (or mini) control size. The wheel moves it only while it has the
// keyboard focus, so scrolling a page past it never changes a value. Bind `value` to the model
// and store on `moved`.
Slider {
    id: control
    property bool mini: false
    property PanelTheme theme: PanelTheme {}
    // The value the fill grows from: the start, or a neutral point inside the range (0 dB).
    property real fillOrigin: from
    readonly property real originPosition: Math.max(0, Math.min(1, (fillOrigin - from) / (to - from)))

    // What assistive technology reads as the range (a Slider's own from/to are not exposed).
    readonly property real minimumValue: from
    readonly property real maximumValue: to
    Accessible.role: Accessible.Slider

    wheelEnabled: activeFocus
    focusPolicy: Qt.StrongFocus
    padding: 2
    implicitHeight: mini ? 14 : 18

    background: Rectangle {
        x: control.leftPadding
        y: control.topPadding + control.availableHeight / 2 - height / 2
        width: control.availableWidth
        height: control.mini ? 3 : 4
        radius: height / 2
        color: control.theme.withOpacity(control.theme.primary, 0.12)
        Rectangle {
            objectName: "fill"
            x: Math.min(control.visualPosition, control.originPosition) * parent.width
            width: Math.abs(control.visualPosition - control.originPosition) * parent.width
            height: parent.height
            radius: parent.radius
            color: control.enabled ? control.theme.accent : control.theme.withOpacity(control.theme.primary, 0.25)
        }
    }
    FocusRing { theme: control.theme; radius: 6 }
    handle: Rectangle {
        x: control.leftPadding + control.visualPosition * (control.availableWidth - width)
        y: control.topPadding + control.availableHeight / 2 - height / 2
        width: control.mini ? 10 : 14
        height: width
        radius: width / 2
        color: control.enabled ? "white" : (control.theme.dark ? "#8e8e93" : "#d1d1d6")
        border.width: control.activeFocus ? 2 : 1
        border.color: control.activeFocus ? control.theme.accent : Qt.rgba(0, 0, 0, 0.2)
    }
}
