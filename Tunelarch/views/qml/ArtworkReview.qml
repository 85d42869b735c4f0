import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tunelarch

// The album-art screen under the view switcher, as one list: the intake
// panel and the heading "REVIEW BEFORE SAVING" at its head, one review card
// per track that the current filter keeps (built only while in sight), and
// at its foot the apply bar, or the status panel while the list is empty.
//
// The foot stays in place below the cards wherever it and a strip of list
// (minimumStrip) fit, so the apply button and the status line are always in
// sight there. The head stays in place too while the cards keep at least
// half of the room above the foot; otherwise it scrolls away with the cards
// and comes back when scrolling back to the top. Only where the window is
// too short for the foot and a strip does the whole page scroll as one.
// The choice follows the current heights of the window, the head and the
// foot alone. Every card, the apply button, the status line and every
// result row can always be reached with the wheel or the scroll bar, the
// wheel working anywhere over the list, its head included.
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

    // The least height of list kept for the cards between a fixed head or
    // foot.
    readonly property real minimumStrip: 160
    readonly property real headHeight: headerItem ? headerItem.height : 0
    readonly property real footHeight: footerItem ? footerItem.height : 0
    // How head and foot are placed, worked out after each change of the
    // heights involved (the placing does not feed back into them).
    property int headPositioning: ListView.OverlayHeader
    property int footPositioning: ListView.OverlayFooter
    readonly property bool headFixed: headPositioning === ListView.OverlayHeader
    readonly property bool footFixed: footPositioning === ListView.OverlayFooter

    function arrange() {
        const footFits = footHeight + minimumStrip <= height
        const room = height - footHeight
        const headFits = footFits && room - headHeight >= Math.max(minimumStrip, room / 2)
        const foot = footFits ? ListView.OverlayFooter : ListView.InlineFooter
        const head = headFits ? ListView.OverlayHeader : ListView.InlineHeader
        if (foot !== footPositioning)
            footPositioning = foot
        if (head !== headPositioning)
            headPositioning = head
    }
    onHeightChanged: Qt.callLater(arrange)
    onHeadHeightChanged: Qt.callLater(arrange)
    onFootHeightChanged: Qt.callLater(arrange)

    // After a filter change the list starts at its top, never part-way into
    // a card. Where the head scrolls with the cards and leaves them little
    // room, the list goes on just far enough for the first cards to show,
    // the filter chips kept in sight where that leaves them room enough.
    function showListTop() {
        if (headerPositioning !== ListView.InlineHeader) {
            positionViewAtBeginning()
            return
        }
        const cardsTop = originY + headHeight
        if (contentY > cardsTop) {
            contentY = cardsTop
            return
        }
        const room = height - (footFixed ? footHeight : 0)
        const belowChips = headHeight - (headerItem ? headerItem.chipsTop : 0)
        const glimpse = Math.max(leastGlimpse, Math.min(room / 3, room - belowChips))
        const end = Math.max(originY, originY + contentHeight - height)
        const wanted = Math.min(cardsTop, end, cardsTop - room + glimpse)
        if (contentY < wanted)
            contentY = wanted
    }
    // The least of the first card shown after a filter change: its title row.
    readonly property real leastGlimpse: 48

    // How far a turn of the wheel moves the list, in points towards its end
    // (negative: back); 0 for a wheel turned sideways.
    function wheelDelta(wheel) {
        if (wheel.pixelDelta.y !== 0)
            return -wheel.pixelDelta.y
        return -wheel.angleDelta.y / 120 * wheelStep
    }

    // The wheel over a head or foot that stays in place moves the cards (the
    // list itself takes no pointer events there); over one that scrolls with
    // the cards the list takes the wheel as everywhere else. Where the page
    // around the list scrolls too, the page moves first where it has to
    // (see Main).
    function wheelOver(fixed, wheel) {
        const delta = wheelDelta(wheel)
        if (delta !== 0 && view.pageTakesWheel(list, delta)) {
            wheel.accepted = true
            return
        }
        if (!fixed || delta === 0) {
            wheel.accepted = false
            return
        }
        const end = Math.max(originY, originY + contentHeight - height)
        contentY = Math.max(originY, Math.min(end, contentY + delta))
        wheel.accepted = true
    }
    // How far one notch of the wheel moves the list there: three lines.
    readonly property real wheelStep: 3 * 20

    // The wheel over the cards, after anything on them that takes it: the
    // page moves where it has to, otherwise the list scrolls as a list does.
    MouseArea {
        id: wheelBelowCards
        z: -1
        width: list.width
        height: list.height
        acceptedButtons: Qt.NoButton
        onWheel: (wheel) => {
            const delta = list.wheelDelta(wheel)
            wheel.accepted = delta !== 0 && list.view.pageTakesWheel(list, delta)
        }
        // Under the list's content, not in it.
        Component.onCompleted: parent = list
    }

    Component.onCompleted: view.reviewList = list
    Component.onDestruction: if (view.reviewList === list) view.reviewList = null

    // A control the keyboard moves to scrolls into sight; one that gets the
    // focus back as the window becomes active again, or from the mouse,
    // leaves the list where it is.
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
        if (item.focusReason !== Qt.TabFocusReason && item.focusReason !== Qt.BacktabFocusReason)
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
        // Once the focus has settled: its reason is known then.
        function onActiveFocusItemChanged() { Qt.callLater(list.revealFocus) }
    }

    // Tab order in screen order, and what is under the pointer kept there.
    // The list is held at its top while files just added are read in.
    ListKeeper {
        id: keeper
        objectName: "reviewListKeeper"
        list: list
        holdTop: list.restingAtTop && list.app.auditActive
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
    // The view makes its first card current whenever it gets a model or the
    // model is reset, and keeps that card's delegate as an item of its own
    // beside the one it lays out: once the card scrolls away or the rows
    // above it change, that second item stays behind where the card was and
    // is drawn over the cards that come to lie there. So the list never
    // keeps a current card.
    currentIndex: -1
    onCurrentIndexChanged: if (currentIndex !== -1) currentIndex = -1
    keyNavigationEnabled: false
    highlightFollowsCurrentItem: false
    model: hasCards ? app.filteredCandidates : null

    headerPositioning: headPositioning
    footerPositioning: footPositioning

    onHasCardsChanged: {
        if (!hasCards)
            collectCards.restart()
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
        readonly property Item panel: intake
        width: list.width
        implicitHeight: headColumn.implicitHeight + list.inset
        // Where the filter chips begin in the head.
        readonly property real chipsTop: headColumn.y + intake.chipsTop
        color: list.theme.panel
        z: 3

        // Cards that scroll under the head cannot be clicked through it; the
        // wheel over it moves the list.
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            onWheel: (wheel) => list.wheelOver(list.headFixed, wheel)
        }

        ColumnLayout {
            id: headColumn
            x: list.inset
            y: list.inset
            width: list.laneWidth
            spacing: 0

            ArtworkPanel {
                id: intake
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
        // Its place in the list, kept as it leaves the list.
        property int place: -1
        onIndexChanged: if (index >= 0) place = index
        Component.onCompleted: place = index
        ListView.onRemove: if (holdsFocus()) list.focusAfterRemoval(place)
    }

    // A card that leaves the list with the keyboard focus (removed, moved to
    // the Trash) hands it to the card that takes its place, or to the one
    // above when it was the last, or to the intake's button when none is left.
    property int removedFocusIndex: -1
    function focusAfterRemoval(index) {
        removedFocusIndex = index
        view.handOnFocus(focusInPlaceOfRemoved)
    }
    function focusInPlaceOfRemoved() {
        const index = Math.min(removedFocusIndex, count - 1)
        removedFocusIndex = -1
        if (!view.focusNowhere())
            return
        if (index < 0) {
            if (headerItem)
                headerItem.panel.focusIntake()
            return
        }
        positionViewAtIndex(index, ListView.Contain)
        forceLayout()
        const card = itemAtIndex(index)
        const first = card ? card.nextItemInFocusChain(true) : null
        if (first && within(first, card))
            view.giveFocus(first)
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
            onWheel: (wheel) => list.wheelOver(list.footFixed, wheel)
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

    // After files are added (they come in at the top), the list starts at
    // its top with the whole head in sight, filter chips and search row
    // included, wherever it was scrolled before.
    function showHead() {
        contentY = originY
        restingAtTop = true
    }
    Connections {
        target: list.app.artworkCandidates
        function onRowsInserted() { list.restingAtTop = true; Qt.callLater(list.showHead) }
        function onModelReset() { list.restingAtTop = true; Qt.callLater(list.showHead) }
    }

    Connections {
        target: list.app
        function onBatchFilterChanged() { Qt.callLater(list.showListTop) }
        function onFilteredCandidateIDsChanged() { Qt.callLater(list.showListTop) }
    }
}
