import QtQuick
import Halvora.UI

// A system symbol name drawn in one colour at a font-like size (the size of the glyph box).
Image {
    id: symbol
    property string name
    property color color: "black"
    property real size: 12

    width: size
    height: size
    sourceSize: Qt.size(Math.ceil(size * 2), Math.ceil(size * 2))
    source: name.length > 0 ? Panel.symbolSource(name, color) : ""
    fillMode: Image.PreserveAspectFit
    smooth: true
    Accessible.ignored: true
}
