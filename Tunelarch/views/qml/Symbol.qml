import QtQuick

// One of our own symbols, by name ("arrow.down", "folder", ...), painted in
// one colour. The colour's alpha is kept.
Image {
    id: symbol

    property string name
    property color color: "black"
    property real size: 13

    width: size
    height: size
    fillMode: Image.PreserveAspectFit
    smooth: true
    sourceSize: Qt.size(Math.ceil(size * Screen.devicePixelRatio), Math.ceil(size * Screen.devicePixelRatio))
    source: name.length > 0 ? "image://symbol/" + name + "/" + color.toString().substring(1) : ""
}
