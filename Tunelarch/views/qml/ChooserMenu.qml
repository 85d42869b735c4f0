import QtQuick
import QtQuick.Controls.Basic

// A small menu in the window's colours. The entry under the mouse or the
// keyboard is drawn in reverse (text colour fill, panel-coloured text), which
// stands out clearly in every scheme. Escape or a click outside closes it.
Menu {
    id: menu

    required property var view

    topPadding: 4
    bottomPadding: 4
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    delegate: MenuEntry {}

    background: Rectangle {
        implicitWidth: 180
        color: menu.view.theme.panel
        radius: 8
        border.width: 1
        border.color: menu.view.theme.border
    }
}
