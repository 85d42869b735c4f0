import QtQuick
import QtQuick.Controls.Basic
import Tunelarch

// The colour-scheme selector: three equal options on a small track, with an
// accent highlight that slides to the chosen one.
Rectangle {
    id: selector

    required property var view
    readonly property var schemes: view.model.colourSchemes
    readonly property int selectedIndex: schemes.indexOf(view.model.colourScheme)
    readonly property real optionWidth: (width - 4 - 2 * (schemes.length - 1)) / schemes.length

    objectName: "themeSelector"
    width: 112
    implicitHeight: options.implicitHeight + 4
    color: view.theme.field
    radius: 7

    Rectangle {
        id: highlight
        objectName: "themeHighlight"
        visible: selector.selectedIndex >= 0
        x: 2 + Math.max(0, selector.selectedIndex) * (selector.optionWidth + 2)
        y: 2
        width: selector.optionWidth
        height: selector.height - 4
        radius: 5
        color: selector.view.theme.accent

        Behavior on x {
            NumberAnimation { duration: 320; easing.type: Easing.OutBack; easing.overshoot: 0.7 }
        }
    }

    Row {
        id: options
        x: 2
        y: 2
        spacing: 2

        Repeater {
            model: selector.schemes

            PlainButton {
                id: option

                required property string modelData
                readonly property bool selected: modelData === selector.view.model.colourScheme

                objectName: "scheme" + modelData
                width: selector.optionWidth
                implicitHeight: optionText.implicitHeight + 8
                radius: 5
                focusRingInside: true
                focusInk: selected ? Themes.accentInk : selector.view.theme.text
                contentItem: Text {
                    id: optionText
                    text: option.modelData
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    font.pixelSize: 8
                    font.weight: Font.Bold
                    color: option.selected ? Themes.accentInk : selector.view.theme.muted

                    Behavior on color {
                        ColorAnimation { duration: 280 }
                    }
                }
                onClicked: selector.view.model.setScheme(modelData)
            }
        }
    }

    Rectangle {
        anchors.fill: parent
        color: "transparent"
        radius: parent.radius
        border.width: 1
        border.color: selector.view.theme.border
    }
}
