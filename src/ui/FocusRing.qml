import QtQuick
import Halvora.UI

// The keyboard focus ring around a control: a solid accent outline just outside its edge, shown
// while the control has the focus from the keyboard (a click does not light it). Opaque in both
// appearances, so it reads on light, dark and accent-filled controls alike.
Rectangle {
    // The item it surrounds; `shown` follows that item's focus unless the owner binds it.
    property Item target: parent
    property PanelTheme theme: PanelTheme {}
    // Controls that are not Qt Quick Controls have no visualFocus; they show it on any focus.
    property bool shown: target && (target.visualFocus !== undefined ? target.visualFocus : target.activeFocus)
    objectName: "focusRing"
    x: -2
    y: -2
    width: target ? target.width + 4 : 0
    height: target ? target.height + 4 : 0
    radius: 6
    color: "transparent"
    border.width: 2
    border.color: theme.dark ? "#409cff" : "#0064d2"
    visible: shown
    Accessible.ignored: true
}
