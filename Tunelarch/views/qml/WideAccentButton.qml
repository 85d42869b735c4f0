import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tunelarch

// The batch editor's wide filled button: a title, then a symbol at its end.
PlainButton {
    required property var host
    id: wide
    property string symbol
    property string title
    Layout.fillWidth: true
    leftPadding: 12; rightPadding: 12; topPadding: 9; bottomPadding: 9
    radius: 7
    fill: host.theme.accent
    contentItem: RowLayout {
        Text {
            Layout.fillWidth: true
            text: wide.title
            elide: Text.ElideRight
            color: Themes.accentInk
            font.pixelSize: 13
            font.weight: Font.Bold
        }
        Symbol { name: wide.symbol; color: Themes.accentInk; size: 14 }
    }
}
