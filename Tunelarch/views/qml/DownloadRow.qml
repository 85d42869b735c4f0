import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tunelarch

// One row of the download list: state symbol, title, stage and time left,
// progress, technical details and, once the file is finished, a reveal button.
Rectangle {
    id: row

    required property var view
    // The row's fields, from the list model's roles; `model.id` names the row.
    required property var model
    required property string title
    required property string stage
    required property var progress
    required property bool indeterminate
    required property string eta
    required property bool hasFile
    required property string technicalDetails
    required property bool complete
    required property bool failed

    readonly property var theme: view.theme

    objectName: "downloadRow"
    implicitHeight: content.implicitHeight + 20
    radius: 9
    color: theme.field

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 10
        spacing: 10

        Symbol {
            objectName: "downloadRowSymbol"
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 2
            size: 15
            name: !row.complete ? "arrow.down.circle"
                                : (row.failed ? "exclamationmark.circle.fill" : "checkmark.circle.fill")
            color: row.failed ? row.theme.accent : (row.complete ? Themes.green : row.theme.muted)
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            spacing: 5

            Text {
                Layout.fillWidth: true
                text: row.title
                textFormat: Text.PlainText
                color: row.theme.text
                font.pixelSize: 11
                font.weight: Font.DemiBold
                elide: Text.ElideMiddle
                maximumLineCount: 1
            }

            RowLayout {
                Layout.fillWidth: true

                Text {
                    objectName: "downloadRowStage"
                    text: row.stage
                    textFormat: Text.PlainText
                    color: row.theme.muted
                    font.pixelSize: 9
                    font.weight: Font.Medium
                }
                Item { Layout.fillWidth: true }
                Text {
                    objectName: "downloadRowEta"
                    visible: row.eta.length > 0
                    text: row.eta
                    textFormat: Text.PlainText
                    color: row.theme.muted
                    font.pixelSize: 8
                }
            }

            BusyIndicator {
                objectName: "downloadRowSpinner"
                visible: !row.complete && !row.failed && row.indeterminate
                running: visible
                padding: 0
                Layout.preferredWidth: 14
                Layout.preferredHeight: 14
            }

            ProgressBar {
                id: bar
                objectName: "downloadRowProgress"
                visible: !row.complete && !row.failed && !row.indeterminate
                Layout.fillWidth: true
                from: 0
                to: 1
                value: row.indeterminate ? 0 : Number(row.progress)
                background: Rectangle {
                    implicitHeight: 5
                    radius: 2.5
                    color: row.theme.border
                }
                contentItem: Item {
                    implicitHeight: 5

                    Rectangle {
                        width: bar.visualPosition * parent.width
                        height: parent.height
                        radius: 2.5
                        color: row.theme.accent
                    }
                }
            }

            Text {
                objectName: "downloadRowDetails"
                visible: row.technicalDetails.length > 0
                Layout.fillWidth: true
                text: row.technicalDetails
                textFormat: Text.PlainText
                color: row.theme.muted
                font.pixelSize: 8
                wrapMode: Text.Wrap
            }
        }

        PlainButton {
            objectName: "revealButton"
            visible: row.complete && row.hasFile
            Layout.alignment: Qt.AlignTop
            leftPadding: 9
            rightPadding: 9
            topPadding: 7
            bottomPadding: 7
            radius: 6
            fill: row.theme.background
            contentItem: SymbolLabel {
                symbol: "folder"
                text: qsTr("View in folder")
                pixelSize: 9
                weight: Font.DemiBold
                color: row.theme.text
            }
            onClicked: row.view.model.revealDownloadedFile(row.model.id)
        }
    }
}
