import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tunelarch

// The bottom band: a link to the maker and the application's version.
Item {
    id: footer

    required property var view

    objectName: "windowFooter"
    implicitHeight: row.implicitHeight + 32

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: 1
        color: footer.view.theme.border
    }

    RowLayout {
        id: row
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.leftMargin: 34
        anchors.rightMargin: 34

        PlainButton {
            id: makerLink
            objectName: "makerLink"
            radius: 4
            contentItem: Text {
                text: AppInfo.makerName
                textFormat: Text.PlainText
                color: footer.view.theme.muted
                font.pixelSize: 10
            }
            ToolTip.visible: hovered
            ToolTip.delay: 600
            ToolTip.text: AppInfo.makerHelp
            onClicked: Qt.openUrlExternally(AppInfo.makerURL)
        }

        Item { Layout.fillWidth: true }

        Text {
            objectName: "versionText"
            text: qsTr("Version ") + AppInfo.version
            textFormat: Text.PlainText
            color: footer.view.theme.muted
            font.pixelSize: 10
        }
    }
}
