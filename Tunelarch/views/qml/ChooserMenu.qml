import QtQuick
import QtQuick.Controls.Basic

// A small menu in the window's colours. The entry under the mouse or the
// keyboard is drawn in reverse (text colour fill, panel-coloured text), which
// stands out clearly in every scheme. Escape or a click outside closes it;
// Escape also gives the keyboard focus, with its ring, back to the control
// that opened the menu.
Menu {
    id: menu

    required property var view
    // The control that opened the menu.
    property Item opener: null
    property bool escaped: false

    topPadding: 4
    bottomPadding: 4
    closePolicy: Popup.CloseOnPressOutside

    delegate: MenuEntry {}

    background: Rectangle {
        implicitWidth: 180
        color: menu.view.theme.panel
        radius: 8
        border.width: 1
        border.color: menu.view.theme.border
    }

    onAboutToShow: escaped = false
    // The focus goes back once the menu has handed it on as it closes.
    onClosed: {
        if (escaped && opener && opener.visible && opener.enabled) {
            opener.forceActiveFocus(Qt.TabFocusReason)
            // It may have had the focus back already, as the menu's: it is
            // the keyboard's now, so its ring shows.
            opener.focusReason = Qt.TabFocusReason
        }
        escaped = false
    }

    property Shortcut escapeKey: Shortcut {
        sequences: [StandardKey.Cancel]
        enabled: menu.opened
        onActivated: {
            menu.escaped = true
            menu.close()
        }
    }
}
