import QtQuick
import QtQuick.Layouts
import Tunelarch

// The card with the view switcher and the screen of the selected view.
Item {
    id: workPanel

    required property var view
    readonly property bool downloadView: view.model.selectedView === "Download audio"

    objectName: "workPanel"
    implicitHeight: content.implicitHeight + 52

    // A soft shadow under the card: black at 0.3, blur radius 28, 15 down.
    BorderImage {
        x: -28
        y: -28 + 15
        width: parent.width + 56
        height: parent.height + 56
        source: "image://shadow/18/28"
        border { left: 46; top: 46; right: 46; bottom: 46 }
        opacity: 0.3
    }

    Rectangle {
        anchors.fill: parent
        radius: 18
        color: workPanel.view.theme.panel
    }

    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 26
        spacing: 20

        ViewSwitcher {
            view: workPanel.view
            Layout.fillWidth: true
        }

        Loader {
            id: screen
            Layout.fillWidth: true
            Layout.fillHeight: !workPanel.downloadView
            sourceComponent: workPanel.downloadView ? downloadScreen : artworkScreen
        }
    }

    Rectangle {
        anchors.fill: parent
        color: "transparent"
        radius: 18
        border.width: 1
        border.color: workPanel.view.theme.border
    }

    Component {
        id: downloadScreen

        ColumnLayout {
            spacing: 20

            DownloadPanel {
                view: workPanel.view
                Layout.fillWidth: true
            }
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 1
                color: workPanel.view.theme.border
            }
            StatusPanel {
                view: workPanel.view
                Layout.fillWidth: true
            }
        }
    }

    // The album-art screen is one list with the intake panel at its head and
    // the apply bar or status panel at its foot (see ArtworkReview). It reaches
    // a little into the card's padding, so that focus rings at its edges and
    // its scroll bar have room.
    Component {
        id: artworkScreen

        Item {
            ArtworkReview {
                id: review
                view: workPanel.view
                x: -inset
                y: -inset
                width: parent.width + inset + barRoom
                height: parent.height + 2 * inset
            }

            // The whole review area takes local files and folders dropped on
            // it, wherever the list is scrolled; anything else is refused.
            DropArea {
                objectName: "artworkDropArea"
                anchors.fill: review
                keys: ["text/uri-list"]
                onEntered: (drag) => {
                    const ok = drag.hasUrls && ReviewScreen.acceptsDrop(drag.urls)
                    drag.accepted = ok
                    workPanel.view.isArtworkDropTargeted = ok
                }
                onExited: workPanel.view.isArtworkDropTargeted = false
                onDropped: (drop) => {
                    workPanel.view.isArtworkDropTargeted = false
                    if (drop.hasUrls && ReviewScreen.receiveDroppedFiles(workPanel.view.model, drop.urls))
                        drop.accept(Qt.CopyAction)
                    else
                        drop.accepted = false
                }
            }
        }
    }
}
