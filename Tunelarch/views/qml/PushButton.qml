import QtQuick
import QtQuick.Controls.Basic

// A text button in the plain look of the default style, drawn from the
// window's palette (which fades it while disabled), at a regular desktop
// height, with the focus ring and Space and Return to press it.
Button {
    id: button

    font.pixelSize: 13
    implicitHeight: 30
    leftPadding: 14
    rightPadding: 14
    focusPolicy: Qt.TabFocus

    contentItem: Text {
        text: button.text
        font: button.font
        color: button.enabled ? button.palette.buttonText : button.palette.disabled.buttonText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        implicitWidth: 80
        color: !button.enabled ? button.palette.disabled.button
             : button.down ? Qt.darker(button.palette.button, 1.12)
             : button.hovered ? Qt.lighter(button.palette.button, 1.04) : button.palette.button
    }

    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()

    FocusRing { shown: button.visualFocus }
}
