import QtQuick
import Tunelarch

// The album-art screen is one list with the intake panel at its head and
// the apply bar or status panel at its foot (see ArtworkReview). It reaches
// a little into the work panel's padding, so that focus rings at its edges
// and its scroll bar have room.
Item {
    id: artworkScreen

    required property var view
    readonly property real reviewInset: review.inset

    ArtworkReview {
        id: review
        view: artworkScreen.view
        x: -inset
        y: -inset
        width: parent.width + inset + barRoom
        height: parent.height + 2 * inset
    }

    // The whole review area takes local files and folders dropped on it,
    // wherever the list is scrolled; anything else is refused.
    DropArea {
        objectName: "artworkDropArea"
        anchors.fill: review
        keys: ["text/uri-list"]
        onEntered: (drag) => {
            const ok = drag.hasUrls && ReviewScreen.acceptsDrop(drag.urls)
            drag.accepted = ok
            artworkScreen.view.isArtworkDropTargeted = ok
        }
        onExited: artworkScreen.view.isArtworkDropTargeted = false
        onDropped: (drop) => {
            artworkScreen.view.isArtworkDropTargeted = false
            if (drop.hasUrls && ReviewScreen.receiveDroppedFiles(artworkScreen.view.model, drop.urls))
                drop.accept(Qt.CopyAction)
            else
                drop.accepted = false
        }
    }
}
