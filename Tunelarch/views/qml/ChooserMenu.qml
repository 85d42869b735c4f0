import QtQuick
import QtQuick.Controls.Basic

// A small menu in the window's colours. The entry under the mouse or the
// keyboard is drawn in reverse (text colour fill, panel-coloured text), which
// stands out clearly in every scheme. Escape or a click outside closes it.
// The keyboard focus, with its ring, then goes back to the control that
// opened the menu; after an entry that opens a dialog, once the dialog has
// closed (or, should that control be gone by then, to `fallback()`).
Menu {
    id: menu

    required property var view
    // The control that opened the menu, and the one to take its place.
    property Item opener: null
    property var fallback: null
    // An entry has handed on to a dialog of its own.
    property bool handedOn: false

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

    onAboutToShow: {
        handedOn = false
        view.openedFrom(opener, fallback)
    }
    // The focus goes back once the menu has handed it on as it closes.
    onClosed: {
        if (!handedOn)
            view.returnFocus()
        handedOn = false
    }

    property Shortcut escapeKey: Shortcut {
        sequences: [StandardKey.Cancel]
        enabled: menu.opened
        onActivated: menu.close()
    }
}
