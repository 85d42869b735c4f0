import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tunelarch

// A section's title and subtitle in the batch editor, with room at its end
// for the controls given to it.
RowLayout {
    required property var host
    property string title
    property string subtitle
    default property alias trailing: trailingSlot.data
    Layout.fillWidth: true
    ColumnLayout {
        spacing: 2
        Layout.fillWidth: true
        Text {
            text: title
            font.pixelSize: 9; font.weight: Font.ExtraBold; font.letterSpacing: 1
            color: host.theme.text
        }
        Text {
            Layout.fillWidth: true
            text: subtitle
            font.pixelSize: 9
            color: host.theme.muted
            wrapMode: Text.WordWrap
        }
    }
    Item {
        id: trailingSlot
        implicitWidth: childrenRect.width
        implicitHeight: childrenRect.height
    }
}
