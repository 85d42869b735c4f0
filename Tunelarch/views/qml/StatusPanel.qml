import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tunelarch

// The status line with its spinner and clear button, then the download rows
// (download view only) or the result rows. Shown by both views.
ColumnLayout {
    id: panel

    required property var view
    readonly property var model: view.model
    readonly property var theme: view.theme
    readonly property bool downloadView: model.selectedView === "Download audio"
    readonly property bool showsDownloadRows: downloadView && model.downloadItems.count > 0
    readonly property bool showsResultRows: !showsDownloadRows && model.results.count > 0

    objectName: "statusPanel"
    spacing: 10

    RowLayout {
        Layout.fillWidth: true
        spacing: 10

        BusyIndicator {
            objectName: "statusSpinner"
            visible: panel.model.busy || panel.model.auditActive || panel.model.artworkSearchActive
            running: visible
            Layout.preferredWidth: 16
            Layout.preferredHeight: 16
            padding: 0
        }

        Text {
            objectName: "statusText"
            Layout.fillWidth: true
            text: panel.model.status
            textFormat: Text.PlainText
            color: panel.theme.muted
            font.pixelSize: 12
            font.weight: Font.Medium
            wrapMode: Text.Wrap
        }

        PlainButton {
            objectName: "clearResultsButton"
            visible: panel.model.results.count > 0 || panel.model.downloadItems.count > 0
            enabled: !panel.model.busy
            // Its colours stay the same while it cannot be pressed.
            fadesWhenDisabled: false
            Layout.alignment: Qt.AlignVCenter
            leftPadding: 10
            rightPadding: 10
            topPadding: 7
            bottomPadding: 7
            radius: 7
            fill: Qt.rgba(panel.theme.accent.r, panel.theme.accent.g, panel.theme.accent.b, 0.12)
            outline: Qt.rgba(panel.theme.accent.r, panel.theme.accent.g, panel.theme.accent.b, 0.45)
            contentItem: SymbolLabel {
                symbol: "xmark.circle.fill"
                text: qsTr("Clear results")
                pixelSize: 9
                weight: Font.DemiBold
                color: panel.theme.accent
            }
            onClicked: panel.model.clearResults()
        }
    }

    Column {
        objectName: "downloadRows"
        visible: panel.showsDownloadRows
        Layout.fillWidth: true
        spacing: 7

        Repeater {
            model: panel.showsDownloadRows ? panel.model.downloadItems : null

            DownloadRow {
                width: parent ? parent.width : 0
                view: panel.view
            }
        }
    }

    Column {
        objectName: "resultRows"
        visible: panel.showsResultRows
        Layout.fillWidth: true
        spacing: 7

        Repeater {
            model: panel.showsResultRows ? panel.model.results : null

            ResultRow {
                width: parent ? parent.width : 0
                view: panel.view
            }
        }
    }
}
