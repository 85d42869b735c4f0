import QtQuick
import QtQuick.Controls.Basic

// A button that draws its own look: a rounded fill with an optional outline
// around whatever label it is given; the whole padded rectangle is clickable.
// Tab reaches it, the focus ring shows it, Space and Return press it. While
// disabled its label fades and its fill stays, unless its colours are fixed
// whatever its state (fadesWhenDisabled false).
AbstractButton {
    id: button

    property color fill: "transparent"
    property color outline: "transparent"
    property real radius: 7
    property bool fadesWhenDisabled: true
    // Where the focus ring goes (see FocusRing) and its colour there.
    property bool focusRingInside: false
    property color focusInk: ApplicationWindow.window ? ApplicationWindow.window.theme.text : "black"

    hoverEnabled: true
    focusPolicy: Qt.TabFocus
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding

    background: Rectangle {
        color: button.fill
        radius: button.radius
        border.width: button.outline.a > 0 ? 1 : 0
        border.color: button.outline
    }

    Binding {
        target: button.contentItem
        property: "opacity"
        value: button.enabled || !button.fadesWhenDisabled ? 1 : 0.45
        when: button.contentItem !== null
    }

    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()

    FocusRing {
        controlRadius: button.radius
        shown: button.visualFocus
        inside: button.focusRingInside
        ink: button.focusInk
    }

    HoverHandler {
        cursorShape: button.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
    }
}
