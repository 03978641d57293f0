import QtQuick
import Halvora.UI

// A titled group of the settings page: the symbol and title, then each row 8 apart.
Column {
    id: group
    property string title
    property string symbol
    property PanelTheme theme: PanelTheme {}
    default property alias rows: rowsColumn.data

    spacing: 8
    Accessible.role: Accessible.Grouping
    Accessible.name: title

    Row {
        spacing: 5
        Symbol {
            anchors.verticalCenter: parent.verticalCenter
            name: group.symbol
            size: 12
            color: group.theme.primary
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: group.title
            font.pixelSize: 12
            font.weight: Font.DemiBold
            color: group.theme.primary
        }
    }
    Column {
        id: rowsColumn
        width: group.width
        spacing: 8
    }
}
