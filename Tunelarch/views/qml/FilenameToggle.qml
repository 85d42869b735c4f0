import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tunelarch

// A filled checkbox of the filename builder.
PlainButton {
    required property var host
    id: toggle
    property string label
    property string flagName
    readonly property bool on: host.model[flagName]
    Layout.fillWidth: true
    leftPadding: 8; rightPadding: 8; topPadding: 7; bottomPadding: 7
    radius: 6
    fill: host.theme.field
    contentItem: RowLayout {
        spacing: 5
        Symbol {
            name: toggle.on ? "checkmark.square.fill" : "square"
            color: toggle.on ? host.theme.accent : host.theme.muted
            size: 11
        }
        Text {
            Layout.fillWidth: true
            text: toggle.label
            elide: Text.ElideRight
            font.pixelSize: 8; font.weight: Font.DemiBold
            color: host.theme.text
        }
    }
    onClicked: host.model[flagName] = !on
}
