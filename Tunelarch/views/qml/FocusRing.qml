import QtQuick
import QtQuick.Controls.Basic

// The keyboard-focus mark: a 2-point ring in the window's text colour, 2
// points outside the control it belongs to (its parent). The text colour
// stands out against every surface of all three schemes.
Rectangle {
    id: ring

    property real controlRadius: 0
    property bool shown: false

    objectName: "focusRing"
    anchors.fill: parent
    anchors.margins: -4
    radius: controlRadius > 0 ? controlRadius + 4 : 2
    color: "transparent"
    border.width: 2
    border.color: ApplicationWindow.window ? ApplicationWindow.window.theme.text : "black"
    visible: shown
    z: 100
}
