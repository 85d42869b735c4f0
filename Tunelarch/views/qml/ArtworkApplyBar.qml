import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tunelarch

// The foot of the album-art view: the button that writes the reviewed
// changes, with its ready count, then the status panel.
ColumnLayout {
    id: bar

    required property var view
    readonly property var model: view.model
    readonly property var theme: view.theme
    readonly property bool refreshing: model.metadataLookupIDs.length > 0

    objectName: "artworkApplyBar"
    spacing: 12

    PlainButton {
        id: applyButton
        objectName: "applyChangesButton"
        Layout.fillWidth: true
        enabled: !bar.model.busy && !bar.model.auditActive && !bar.model.artworkSearchActive
                 && !bar.refreshing && bar.model.readyChangeCount > 0
        leftPadding: 15
        rightPadding: 15
        topPadding: 11
        bottomPadding: 11
        radius: 10
        fill: bar.theme.accent
        // Its colours stay the same whether or not it can be pressed.
        fadesWhenDisabled: false
        contentItem: RowLayout {
            BusyIndicator {
                visible: bar.refreshing
                running: visible
                Layout.preferredWidth: 14
                Layout.preferredHeight: 14
                padding: 0
            }
            Text {
                objectName: "applyTitle"
                text: bar.refreshing ? qsTr("Refreshing selected metadata…")
                                     : bar.model.processingStopped ? qsTr("Apply completed changes") : qsTr("Apply changes")
                color: Themes.accentInk
                font.pixelSize: 13
                font.weight: Font.Bold
            }
            Item { Layout.fillWidth: true }
            Text {
                objectName: "readyCount"
                text: String(bar.model.readyChangeCount)
                color: Themes.accentInk
                font.pixelSize: 13
                font.weight: Font.Bold
            }
            Symbol {
                name: bar.refreshing ? "clock.fill" : "checkmark.circle.fill"
                color: Themes.accentInk
                size: 15
            }
        }
        onClicked: bar.model.applyArtworkChanges()
    }

    Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: bar.theme.border
    }

    // The status panel; the review list scrolls its result rows with the page
    // when they need more room than the window leaves.
    StatusPanel {
        view: bar.view
        Layout.fillWidth: true
    }
}
