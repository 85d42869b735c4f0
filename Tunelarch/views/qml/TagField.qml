import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tunelarch

// One tag of a review card: its label over the field that edits it in the
// card's row of the model (`role`).
ColumnLayout {
    id: tagField
    required property var host
    property string label
    property string role
    property real fixedWidth: 0
    Layout.fillWidth: fixedWidth === 0
    Layout.preferredWidth: fixedWidth > 0 ? fixedWidth : 1
    spacing: 2
    Text {
        text: tagField.label
        font.pixelSize: 7; font.weight: Font.ExtraBold; font.letterSpacing: 0.7
        color: tagField.host.theme.muted
    }
    InputField {
        Layout.fillWidth: true
        inputName: "tagField_" + tagField.role
        radius: 5
        color: tagField.host.theme.background
        horizontalPadding: 7
        verticalPadding: 5
        value: tagField.host.model[tagField.role]
        placeholderText: tagField.label.toLowerCase().replace(/\b\w/g, c => c.toUpperCase())
        textColour: tagField.host.theme.text
        placeholderColour: tagField.host.theme.muted
        selectionColour: tagField.host.theme.accent
        selectedTextColour: Themes.accentInk
        font.pixelSize: 10
        font.weight: Font.Medium
        onEdited: (text) => tagField.host.model[tagField.role] = text
    }
}
