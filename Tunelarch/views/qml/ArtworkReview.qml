import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tunelarch

// The review list: one card per track the current filter keeps, newest
// first. The cards are built only while they are in sight.
ColumnLayout {
    id: review

    required property var view
    readonly property var model: view.model
    readonly property bool hasCards: model.artworkCandidates.count > 0

    objectName: "artworkReview"
    spacing: 12

    Text {
        objectName: "reviewHeading"
        visible: review.hasCards
        text: qsTr("REVIEW BEFORE SAVING")
        font.pixelSize: 10
        font.weight: Font.ExtraBold
        font.letterSpacing: 1.1
        color: review.view.theme.text
    }

    ListView {
        id: list
        objectName: "reviewList"
        Layout.fillWidth: true
        Layout.fillHeight: true
        clip: true
        spacing: 10
        boundsBehavior: Flickable.StopAtBounds
        reuseItems: true
        cacheBuffer: 400
        model: review.hasCards ? review.model.filteredCandidates : null

        ScrollBar.vertical: ScrollBar { objectName: "reviewScrollBar" }

        delegate: ReviewCard {
            view: review.view
            width: list.width - 4
        }
    }
}
