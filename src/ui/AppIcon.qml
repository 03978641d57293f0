import QtQuick

// The application icon: our own artwork, or the desktop's icon of the program when it is missing.
Image {
    property real size: 26
    width: size
    height: size
    sourceSize: Qt.size(size * 2, size * 2)
    source: "qrc:/halvora/icons/halvora.svg"
    smooth: true
    Accessible.ignored: true
    onStatusChanged: if (status === Image.Error) source = "image://symbol/waveform"
}
