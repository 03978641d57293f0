import QtQuick
import Halvora.UI

// One equalizer band: a thin track, a gradient fill from the 0 dB level to the value and a white
// knob. Dragging sets whole numbers (a click without movement sets the value under the pointer),
// a double click sets 0, the arrow keys step by one. The wheel moves it only while it has the
// keyboard focus, so scrolling the list past it never changes a band. `value` follows the model;
// `moved(v)` carries the user's change, emitted only when it differs.
Item {
    id: slider
    property real value: 0
    property real from: -12
    property real to: 12
    property PanelTheme theme: PanelTheme {}
    signal moved(real value)

    readonly property real span: to - from
    readonly property real yValue: height * (1 - (value - from) / span)
    readonly property real yZero: height * (1 - (0 - from) / span)

    implicitWidth: 20
    implicitHeight: 96
    activeFocusOnTab: true
    Accessible.role: Accessible.Slider
    Accessible.focusable: true
    // What assistive technology reads as the range and the step.
    readonly property real minimumValue: from
    readonly property real maximumValue: to
    readonly property real stepSize: 1

    function request(v) {
        if (v !== value)
            moved(v)
    }

    Rectangle {
        objectName: "track"
        anchors.horizontalCenter: parent.horizontalCenter
        width: 3
        height: slider.height
        radius: 1.5
        color: slider.theme.withOpacity(slider.theme.primary, 0.08)
    }
    Rectangle {
        objectName: "fill"
        anchors.horizontalCenter: parent.horizontalCenter
        width: 3
        y: Math.min(slider.yValue, slider.yZero)
        height: Math.abs(slider.yValue - slider.yZero)
        gradient: Gradient {
            GradientStop { position: 0; color: Brand.violet }
            GradientStop { position: 1; color: Brand.cyan }
        }
    }
    Rectangle {
        // Shadow of the knob: black at 0.35, half a point down.
        x: knob.x
        y: knob.y + 0.5
        width: 11
        height: 11
        radius: 5.5
        color: Qt.rgba(0, 0, 0, 0.35)
    }
    Rectangle {
        id: knob
        objectName: "knob"
        x: (slider.width - width) / 2
        y: slider.yValue - 5.5
        width: 11
        height: 11
        radius: 5.5
        color: "white"
        // On a light panel a white knob needs an outline to be seen.
        border.width: slider.activeFocus ? 2 : slider.theme.dark ? 0 : 1
        border.color: slider.activeFocus ? slider.theme.accent : Qt.rgba(0, 0, 0, 0.3)
    }

    FocusRing { theme: slider.theme; radius: 5 }
    MouseArea {
        anchors.fill: parent
        // A drag inside the scrolling list belongs to the band, not to the list.
        preventStealing: true
        onPressed: mouse => { slider.forceActiveFocus(Qt.MouseFocusReason); setFrom(mouse.y) }
        onPositionChanged: mouse => { if (pressed) setFrom(mouse.y) }
        onDoubleClicked: slider.request(0)
        function setFrom(y) { slider.request(Pages.sliderValueAt(y, slider.height, slider.from, slider.to)) }
    }
    WheelHandler {
        enabled: slider.activeFocus
        acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchPad
        onWheel: event => {
            if (event.angleDelta.y !== 0)
                slider.request(Pages.sliderStep(slider.value, event.angleDelta.y > 0 ? 1 : -1, slider.from, slider.to))
        }
    }
    Keys.onUpPressed: event => { event.accepted = true; request(Pages.sliderStep(value, 1, from, to)) }
    Keys.onDownPressed: event => { event.accepted = true; request(Pages.sliderStep(value, -1, from, to)) }
}
