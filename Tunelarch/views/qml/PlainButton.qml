import QtQuick
import QtQuick.Controls.Basic

// A button that draws its own look: a rounded fill with an optional outline
// around whatever label it is given; the whole padded rectangle is clickable.
AbstractButton {
    id: button

    property color fill: "transparent"
    property color outline: "transparent"
    property real radius: 7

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

    HoverHandler {
        cursorShape: button.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
    }
}
