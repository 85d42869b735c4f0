import QtQuick
import QtQuick.Layouts

// Everything between the header and the footer, arranged for the width the
// window offers: from 960 up the introduction column stands beside the work
// panel, below that a compact introduction sits above it in one column.
Item {
    id: central

    required property var view
    // The width the arrangement is chosen for: the window's width.
    property real offeredWidth: width
    // In the artwork view the work panel takes all the height it is given.
    property bool fillsHeight: false
    readonly property bool wide: offeredWidth >= 960

    implicitHeight: arrangement.item ? arrangement.item.implicitHeight : 0
    // In the artwork view: the height the arrangement takes besides the
    // review list's own.
    readonly property real reviewChrome: arrangement.item ? arrangement.item.reviewChrome : 0
    // The least height it needs whatever the review list's: the wide
    // introduction column whole.
    readonly property real leastHeight: arrangement.item ? arrangement.item.leastHeight : 0

    Loader {
        id: arrangement
        anchors.fill: parent
        sourceComponent: central.wide ? wideArrangement : narrowArrangement
    }

    Component {
        id: wideArrangement

        Item {
            objectName: "wideArrangement"
            implicitHeight: wideRow.implicitHeight + 68
            readonly property real reviewChrome: 68 + widePanel.reviewChrome
            readonly property real leastHeight: wideIntroduction.implicitHeight + 68

            RowLayout {
                id: wideRow
                anchors.fill: parent
                anchors.margins: 34
                spacing: 34

                Introduction {
                    id: wideIntroduction
                    view: central.view
                    Layout.alignment: Qt.AlignTop
                    Layout.preferredWidth: 300
                    Layout.maximumWidth: 300
                }
                WorkPanel {
                    id: widePanel
                    view: central.view
                    Layout.alignment: Qt.AlignTop
                    Layout.fillWidth: true
                    Layout.fillHeight: central.fillsHeight
                }
            }
        }
    }

    Component {
        id: narrowArrangement

        Item {
            objectName: "narrowArrangement"
            implicitHeight: narrowColumn.implicitHeight + 36
            readonly property real reviewChrome: 36 + narrowPanel.reviewChrome
                + (compact.visible ? compact.implicitHeight + narrowColumn.spacing : 0)
            readonly property real leastHeight: 0

            ColumnLayout {
                id: narrowColumn
                anchors.horizontalCenter: parent.horizontalCenter
                y: 18
                width: Math.min(760, parent.width - 44)
                height: central.fillsHeight ? parent.height - 36 : implicitHeight
                spacing: 16

                CompactIntroduction {
                    id: compact
                    view: central.view
                    visible: central.view.model.artworkCandidates.count === 0
                    Layout.fillWidth: true
                }
                WorkPanel {
                    id: narrowPanel
                    view: central.view
                    Layout.fillWidth: true
                    Layout.fillHeight: central.fillsHeight
                }
            }
        }
    }
}
