import QtQuick
import QtQuick.Controls.Basic

// The keyboard-focus mark: a 2-point ring 2 points outside the control it
// belongs to (its parent), in the window's text colour, which stands out
// against every surface of all three schemes. Controls packed edge to edge
// (segments, chips of a strip) carry it just inside their edge instead, in
// the ink of their label.
Rectangle {
    id: ring

    property real controlRadius: 0
    property bool shown: false
    property bool inside: false
    property color ink: ApplicationWindow.window ? ApplicationWindow.window.theme.text : "black"

    objectName: "focusRing"
    anchors.fill: parent
    anchors.margins: inside ? 1 : -4
    radius: inside ? Math.max(0, controlRadius - 1) : (controlRadius > 0 ? controlRadius + 4 : 2)
    color: "transparent"
    border.width: 2
    border.color: ink
    visible: shown
    z: 100
}
