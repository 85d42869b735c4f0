import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tunelarch

// The top band: the maker's logo, the brand and product title, and the
// colour-scheme selector.
Item {
    id: header

    required property var view

    implicitHeight: row.implicitHeight + 48

    RowLayout {
        id: row
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.leftMargin: 34
        anchors.rightMargin: 34
        spacing: 14

        PlainButton {
            id: logo
            objectName: "logoLink"
            visible: AppInfo.logoSource.toString().length > 0
            Layout.preferredWidth: 50
            Layout.preferredHeight: 50
            radius: 4
            contentItem: Image {
                source: AppInfo.logoSource
                sourceSize: Qt.size(100, 100)
                fillMode: Image.PreserveAspectFit
                smooth: true
            }
            ToolTip.visible: hovered
            ToolTip.delay: 600
            ToolTip.text: AppInfo.makerHelp
            onClicked: Qt.openUrlExternally(AppInfo.makerURL)
        }

        ColumnLayout {
            spacing: 3

            Text {
                text: qsTr("DA VERI")
                color: header.view.theme.accent
                font.pixelSize: 10
                font.weight: Font.ExtraBold
                font.letterSpacing: 1.5
            }
            Text {
                text: qsTr("Tunelarch")
                color: header.view.theme.text
                font.pixelSize: 34
                font.weight: Font.Bold
                font.letterSpacing: -1.2
            }
        }

        Item { Layout.fillWidth: true }

        ThemeSelector {
            view: header.view
            Layout.preferredWidth: 112
        }
    }

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: header.view.theme.border
    }
}
