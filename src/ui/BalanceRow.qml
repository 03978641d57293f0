import QtQuick
import QtQuick.Controls.Basic
import Halvora.UI

// The balance of one application: left … centre … right. Near the centre the slider snaps to it,
// a double-click on the slider or its label goes back there, and the arrow keys move it in 5 %
// steps.
Item {
    id: row
    objectName: "balanceRow"
    property var controller: null
    property var app: ({})
    property PanelTheme theme: PanelTheme {}
    readonly property var s: controller.appSettings.entry(app.bundleID)
    readonly property var look: Pages.balance(s.balance, app.name || "")

    function store(value) { controller.updateAppSettings(app.bundleID, { balance: value }) }

    implicitHeight: Math.max(slider.implicitHeight, 16)

    Row {
        id: caption
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4
        Symbol { anchors.verticalCenter: parent.verticalCenter; name: "arrow.left.and.right"; size: 11; color: row.theme.secondary }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Balance")
            font.pixelSize: 11
            color: row.theme.secondary
        }
    }
    SmallSlider {
        id: slider
        objectName: "balanceSlider"
        anchors.left: caption.right
        anchors.leftMargin: 10
        anchors.right: label.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        mini: true
        from: -1
        to: 1
        stepSize: 0.05
        fillOrigin: 0
        value: row.s.balance
        theme: row.theme
        Accessible.name: row.look.accessibleName
        HoverToolTip {
            text: qsTr("Double-click to centre")
            shown: slider.hovered
        }
        onMoved: row.store(Pages.balanceFromSlider(value))
        // The slider takes the pointer for itself, so a double-click is told from two releases
        // of the pointer (the arrow keys press and release it too); the centre is stored after
        // the slider has stored the second click's position.
        property real lastRelease: 0
        property bool keyPress: false
        Keys.onPressed: event => { keyPress = true; event.accepted = false }
        onPressedChanged: {
            if (pressed) return
            const now = Date.now()
            if (keyPress) {
                keyPress = false
                lastRelease = 0
            } else if (now - lastRelease <= Qt.styleHints.mouseDoubleClickInterval) {
                Qt.callLater(row.store, 0)
                lastRelease = 0
            } else {
                lastRelease = now
            }
        }
    }
    Text {
        id: label
        objectName: "balanceLabel"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: 44
        horizontalAlignment: Text.AlignRight
        text: row.look.label
        font.pixelSize: 11
        color: row.theme.secondary
        TapHandler { onDoubleTapped: row.store(0) }
    }
}
