import QtQuick
import QtQuick.Controls.Basic
import Halvora.UI

// A tinted notice of one or more lines. `text` is shown as given (messages from the controller are
// not looked up for translation). The close button exists only when `closable` is true and then
// emits `closed` once per press.
Item {
    id: banner
    property string symbol
    property color tint: "orange"
    property string text
    property bool closable: false
    property PanelTheme theme: PanelTheme {}
    signal closed()

    implicitWidth: 380
    implicitHeight: box.implicitHeight + 8

    Rectangle {
        id: box
        x: 12
        width: banner.width - 24
        implicitHeight: row.implicitHeight + 20
        radius: 8
        color: Qt.rgba(banner.tint.r, banner.tint.g, banner.tint.b, 0.12)

        Row {
            id: row
            x: 10
            y: 10
            width: box.width - 20
            spacing: 8

            Symbol {
                id: icon
                name: banner.symbol
                color: banner.tint
                size: 13
            }
            Text {
                id: label
                width: row.width - icon.width - row.spacing - (close.visible ? close.width + row.spacing : 0)
                text: banner.text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 11
                color: banner.theme.primary
            }
            AbstractButton {
                id: close
                objectName: "bannerClose"
                visible: banner.closable
                width: 14
                height: 14
                focusPolicy: Qt.StrongFocus
                Accessible.name: qsTr("Dismiss")
                Accessible.ignored: !banner.visible || !visible
                Keys.onReturnPressed: clicked()
                FocusRing { theme: banner.theme; radius: 4 }
                contentItem: Symbol {
                    name: "xmark"
                    size: 9
                    color: banner.theme.secondary
                }
                background: null
                onClicked: banner.closed()
            }
        }
    }
}
