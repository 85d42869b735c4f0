import QtQuick
import QtQuick.Layouts
import Tunelarch

// One result row: whether the file was written, its name and the detail.
Rectangle {
    id: row

    required property var view
    required property string file
    required property string detail
    required property bool updated

    readonly property var theme: view.theme

    objectName: "resultRow"
    implicitHeight: content.implicitHeight + 20
    radius: 9
    color: theme.field

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 10
        spacing: 10

        Symbol {
            objectName: "resultRowSymbol"
            size: 15
            name: row.updated ? "checkmark.circle.fill" : "exclamationmark.circle.fill"
            color: row.updated ? Themes.green : row.theme.accent
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2

            Text {
                Layout.fillWidth: true
                text: row.file
                textFormat: Text.PlainText
                color: row.theme.text
                font.pixelSize: 12
                font.weight: Font.DemiBold
                wrapMode: Text.Wrap
            }
            Text {
                Layout.fillWidth: true
                text: row.detail
                textFormat: Text.PlainText
                color: row.theme.muted
                font.pixelSize: 10
                wrapMode: Text.Wrap
            }
        }
    }
}
