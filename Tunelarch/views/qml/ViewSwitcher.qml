import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tunelarch

// The two-segment switcher between "Download audio" and "Find album art".
// It writes the model's selected view and is never disabled.
Rectangle {
    id: switcher

    required property var view

    objectName: "viewSwitcher"
    implicitHeight: segments.implicitHeight + 6
    color: view.theme.field
    radius: 9

    RowLayout {
        id: segments
        anchors.fill: parent
        anchors.margins: 3
        spacing: 2

        Repeater {
            model: switcher.view.model.appViews

            PlainButton {
                id: segment

                required property string modelData
                readonly property bool selected: modelData === switcher.view.model.selectedView

                objectName: "segment" + modelData.replace(/ /g, "")
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                implicitHeight: segmentText.implicitHeight + 16
                radius: 7
                fill: segment.selected ? switcher.view.theme.accent : "transparent"
                focusRingInside: true
                focusInk: segment.selected ? Themes.accentInk : switcher.view.theme.text
                contentItem: Text {
                    id: segmentText
                    text: segment.modelData
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                    color: segment.selected ? Themes.accentInk : switcher.view.theme.muted
                }
                onClicked: switcher.view.model.selectedView = modelData
            }
        }
    }

    Rectangle {
        anchors.fill: parent
        color: "transparent"
        radius: parent.radius
        border.width: 1
        border.color: switcher.view.theme.border
    }
}
