import QtQuick
import QtQuick.Controls.Basic

// One entry of a ChooserMenu.
MenuItem {
    id: entry

    readonly property var theme: ApplicationWindow.window ? ApplicationWindow.window.theme : null

    implicitHeight: 30
    leftPadding: 12
    rightPadding: 12
    font.pixelSize: 12
    font.weight: Font.Medium

    contentItem: Text {
        text: entry.text
        font: entry.font
        color: entry.theme ? (entry.highlighted ? entry.theme.panel : entry.theme.text) : "black"
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        x: 4
        width: entry.width - 8
        radius: 5
        color: entry.highlighted && entry.theme ? entry.theme.text : "transparent"
    }
    arrow: null
    indicator: null
}
