import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tunelarch

// The album-art screen under the view switcher, as one list: the intake
// panel and the heading "REVIEW BEFORE SAVING" at its head, one review card
// per track that the current filter keeps (built only while in sight), and
// at its foot the apply bar, or the status panel while the list is empty.
//
// Where the window has room, head and foot stay in place and only the cards
// scroll between them. Where one card would not fit between them, the head
// scrolls away with the cards and comes back when scrolling up; where a card
// would not even fit above the foot, the whole page scrolls as one. So every
// card, the apply button, the status line and every result row can always be
// reached with the wheel or the scroll bar, at any window size.
ListView {
    id: list

    required property var view
    readonly property var app: view.model
    readonly property var theme: view.theme
    readonly property bool hasCards: app.artworkCandidates.count > 0

    // Room kept around the content for focus rings, and on the right for the
    // scroll bar, so that neither is cut off or covers a control.
    readonly property real inset: 6
    readonly property real barRoom: 14
    readonly property real laneWidth: Math.max(0, width - inset - barRoom)

    // The height of the tallest card built since the list was last empty.
    property real cardRoom: 0
    readonly property real headHeight: headerItem ? headerItem.height : 0
    readonly property real footHeight: footerItem ? footerItem.height : 0
    // How head and foot are placed, worked out after each change of the
    // heights involved (the placing does not feed back into them): the foot
    // stays in place while a whole card fits above it, else it scrolls with
    // the page; the head stays in place while a card also fits under it,
    // else a small head gives way while scrolling forward and comes back when
    // scrolling back, and a tall one scrolls with the page.
    property int headPositioning: ListView.OverlayHeader
    property int footPositioning: ListView.OverlayFooter
    readonly property bool headFixed: headPositioning === ListView.OverlayHeader
    readonly property bool footFixed: footPositioning === ListView.OverlayFooter

    function arrange() {
        const footFits = footHeight + cardRoom <= height
        const foot = footFits ? ListView.OverlayFooter : ListView.InlineFooter
        const head = footFits && headHeight + footHeight + cardRoom <= height ? ListView.OverlayHeader
                   : footFits && headHeight <= height * 0.55 ? ListView.PullBackHeader
                   : ListView.InlineHeader
        if (foot !== footPositioning)
            footPositioning = foot
        if (head !== headPositioning)
            headPositioning = head
    }
    onHeightChanged: Qt.callLater(arrange)
    onHeadHeightChanged: Qt.callLater(arrange)
    onFootHeightChanged: Qt.callLater(arrange)
    onCardRoomChanged: Qt.callLater(arrange)

    function noteCard(height) {
        if (height > cardRoom)
            cardRoom = height
    }

    // After a filter change the list starts at its top, never part-way into a card.
    function showListTop() {
        if (headerPositioning === ListView.InlineHeader) {
            if (contentY > originY + headHeight)
                contentY = originY + headHeight
        } else {
            positionViewAtBeginning()
        }
    }

    // A control the keyboard moves to scrolls into sight.
    function within(item, ancestor) {
        for (let i = item; i; i = i.parent)
            if (i === ancestor)
                return true
        return false
    }

    function revealFocus() {
        const item = Window.activeFocusItem
        if (!item || !within(item, contentItem))
            return
        if ((headFixed && within(item, headerItem)) || (footFixed && within(item, footerItem)))
            return
        const room = 8
        const top = item.mapToItem(list, 0, 0).y - room
        const bottom = top + item.height + 2 * room
        const viewTop = headFixed ? headHeight : 0
        const viewBottom = height - (footFixed ? footHeight : 0)
        let delta = 0
        if (top < viewTop)
            delta = top - viewTop
        else if (bottom > viewBottom)
            delta = Math.min(bottom - viewBottom, top - viewTop)
        if (delta !== 0)
            contentY = Math.max(originY, Math.min(originY + contentHeight - height, contentY + delta))
    }

    Connections {
        target: list.Window.window
        function onActiveFocusItemChanged() { list.revealFocus() }
    }

    objectName: "reviewList"
    clip: true
    spacing: 10
    boundsBehavior: Flickable.StopAtBounds
    // Cards are made afresh as they come into sight, never recycled, so
    // that no card can carry another card's focus, text or layout.
    reuseItems: false
    cacheBuffer: 600
    // Keyboard focus goes only where the user puts it: no current card.
    currentIndex: -1
    keyNavigationEnabled: false
    highlightFollowsCurrentItem: false
    model: hasCards ? app.filteredCandidates : null

    headerPositioning: headPositioning
    footerPositioning: footPositioning

    onHasCardsChanged: {
        if (!hasCards) {
            cardRoom = 0
            collectCards.restart()
        }
    }
    // Once the list has let go of its cards, their garbage is collected, so
    // that the memory the model hands back a second after the list empties
    // includes theirs.
    Timer {
        id: collectCards
        interval: 300
        onTriggered: gc()
    }

    // A list resting at its top stays there while its head grows or shrinks.
    property bool restingAtTop: true
    onContentYChanged: restingAtTop = contentY <= originY + 0.5
    onOriginYChanged: if (restingAtTop) contentY = originY

    ScrollBar.vertical: ScrollBar {
        objectName: "reviewScrollBar"
        policy: list.contentHeight > list.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
        x: list.width - width
        y: list.headFixed ? list.headHeight : 0
        height: list.height - y - (list.footFixed ? list.footHeight : 0)
    }

    header: Rectangle {
        objectName: "reviewHead"
        width: list.width
        implicitHeight: headColumn.implicitHeight + list.inset
        color: list.theme.panel
        z: 3

        // Cards that scroll under the head cannot be clicked through it.
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
        }

        ColumnLayout {
            id: headColumn
            x: list.inset
            y: list.inset
            width: list.laneWidth
            spacing: 0

            ArtworkPanel {
                view: list.view
                Layout.fillWidth: true
            }
            Text {
                objectName: "reviewHeading"
                visible: list.hasCards
                Layout.topMargin: 20
                Layout.bottomMargin: 12
                text: qsTr("REVIEW BEFORE SAVING")
                font.pixelSize: 10
                font.weight: Font.ExtraBold
                font.letterSpacing: 1.1
                color: list.theme.text
            }
        }
    }

    delegate: ReviewCard {
        view: list.view
        x: list.inset
        width: list.laneWidth
        onImplicitHeightChanged: list.noteCard(implicitHeight)
        Component.onCompleted: list.noteCard(implicitHeight)
    }

    footer: Rectangle {
        objectName: "reviewFoot"
        width: list.width
        implicitHeight: foot.implicitHeight + 20 + list.inset
        color: list.theme.panel
        z: 3

        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
        }

        Loader {
            id: foot
            x: list.inset
            y: 20
            width: list.laneWidth
            sourceComponent: list.hasCards ? applyBar : statusPanel
        }
    }

    Component {
        id: applyBar
        ArtworkApplyBar { view: list.view }
    }

    Component {
        id: statusPanel
        StatusPanel { view: list.view }
    }

    Connections {
        target: list.app
        function onBatchFilterChanged() { Qt.callLater(list.showListTop) }
        function onFilteredCandidateIDsChanged() { Qt.callLater(list.showListTop) }
    }
}
