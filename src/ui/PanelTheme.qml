import QtQuick

// Colours of one appearance, handed from the root view to every page. Primary, secondary and
// tertiary are the label colours (full, dimmed, more dimmed text) of the appearance.
QtObject {
    property bool dark: false
    property bool glass: false
    property bool animations: true

    readonly property color primary: dark ? Qt.rgba(1, 1, 1, 0.85) : Qt.rgba(0, 0, 0, 0.85)
    readonly property color secondary: dark ? Qt.rgba(1, 1, 1, 0.55) : Qt.rgba(0, 0, 0, 0.5)
    readonly property color tertiary: dark ? Qt.rgba(1, 1, 1, 0.25) : Qt.rgba(0, 0, 0, 0.26)
    readonly property color windowBackground: dark ? "#323232" : "#ececec"
    readonly property color accent: dark ? "#0a84ff" : "#007aff"
    readonly property color textOnAccent: "#ffffff"
    readonly property color orange: dark ? "#ff9f0a" : "#ff9500"
    readonly property int animationMs: animations ? 180 : 0

    function withOpacity(c, opacity) {
        return Qt.rgba(c.r, c.g, c.b, c.a * opacity)
    }
}
