import QtQuick

// Part of the "Find album art" screen, which fills it in.
Item {
    required property var view
    objectName: "artworkApplyBar"
}
