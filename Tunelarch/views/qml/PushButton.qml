import QtQuick
import QtQuick.Controls.Basic
import Tunelarch

// A text button in the plain look of the default style, in the window's
// colours (faded while disabled), at a regular desktop height, with the
// focus ring and Space and Return to press it.
Button {
    id: button

    readonly property var theme: ApplicationWindow.window ? ApplicationWindow.window.theme : null

    font.pixelSize: 13
    implicitHeight: 30
    leftPadding: 14
    rightPadding: 14
    focusPolicy: Qt.TabFocus

    contentItem: Text {
        text: button.text
        font: button.font
        color: !button.theme ? "black" : button.enabled ? button.theme.text : Themes.faded(button.theme.muted, button.theme.panel)
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        implicitWidth: 80
        readonly property color face: button.theme ? button.theme.field : "lightgray"
        color: !button.enabled && button.theme ? Themes.faded(face, button.theme.panel)
             : button.down ? Qt.darker(face, 1.12)
             : button.hovered ? Qt.lighter(face, 1.04) : face
    }

    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()

    FocusRing { shown: button.visualFocus }
}
