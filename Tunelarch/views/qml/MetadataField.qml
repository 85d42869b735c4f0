import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tunelarch

// One tag field: a tick row and its replacement value.
ColumnLayout {
    required property var host
    id: field
    property string label
    property string enabledName
    property string valueName
    readonly property bool on: host.model[enabledName]
    Layout.fillWidth: true
    Layout.preferredWidth: 1
    spacing: 4

    PlainButton {
        objectName: "batchFieldToggle"
        Layout.fillWidth: true
        radius: 3
        contentItem: RowLayout {
            id: toggleRow
            spacing: 5
            Symbol {
                name: field.on ? "checkmark.square.fill" : "square"
                color: field.on ? host.theme.accent : host.theme.muted
                size: 11
            }
            Text {
                Layout.fillWidth: true
                text: field.label
                font.pixelSize: 8; font.weight: Font.ExtraBold; font.letterSpacing: 0.6
                color: host.theme.text
            }
        }
        onClicked: host.model[field.enabledName] = !field.on
    }
    InputField {
        Layout.fillWidth: true
        inputName: "batchFieldValue"
        radius: 6
        color: host.theme.field
        horizontalPadding: 8
        verticalPadding: 7
        enabled: field.on
        value: host.model[field.valueName]
        placeholderText: field.on ? qsTr("Replacement value") : qsTr("Not changing")
        textColour: host.theme.text
        placeholderColour: host.theme.muted
        selectionColour: host.theme.accent
        selectedTextColour: Themes.accentInk
        font.pixelSize: 10
        font.weight: Font.Medium
        onEdited: (text) => host.model[field.valueName] = text
    }
}
