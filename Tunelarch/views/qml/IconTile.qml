import QtQuick
import Tunelarch

// A square accent tile with a symbol in the ink colour.
Rectangle {
    id: tile

    property alias symbol: glyph.name
    property real tileSize: 64
    property real symbolSize: 31

    width: tileSize
    height: tileSize
    radius: tileSize * 0.22

    Symbol {
        id: glyph
        anchors.centerIn: parent
        color: Themes.accentInk
        size: tile.symbolSize
    }
}
