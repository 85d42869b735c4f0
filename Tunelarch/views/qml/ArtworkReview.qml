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
//
// What is in sight stays where it is until the user scrolls (see ListKeeper):
// the wheel and the scroll bar move the list by exactly what they are
// turned or dragged, at once, and nothing goes on moving after them.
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

    // What the list shows at the least of its first card under its head
    // where it starts at the top (a filter just chosen): on a window too
    // short for that under the head laid out in full, the head is laid out
    // compact (its rows closer, the drop zone shown only while files are
    // dragged over), and where the page gives way around a short list,
    // the list is given this much more than its head and foot (see Main).
    readonly property real firstCardRoom: 120
    readonly property real wantedHeight: footHeight + Math.max(minimumStrip, headWithNoteHeight + firstCardRoom)
    // The head with a filter's note, laid out in full and as it is: the
    // compact head is chosen against the first, so that the choice does not
    // feed back into itself nor change with the filter (the chips stay where
    // they are); the room asked for goes by the second, which a filter does
    // not change either.
    readonly property real fullHeadHeight: intakePanel
                                           ? intakePanel.fullHeight + headingRoom(false) + inset
                                           : headHeight
    readonly property real headWithNoteHeight: intakePanel
                                               ? intakePanel.heightWithNote + headingRoom(compactHead) + inset
                                               : headHeight
    function headingRoom(compact) {
        return heading && hasCards ? heading.implicitHeight + (compact ? 10 + 6 : 20 + 12) : 0
    }
    property bool compactHead: false
    property Item intakePanel: null
    property Item heading: null

    function arrange() {
        const compact = hasCards && height - footHeight - fullHeadHeight < firstCardRoom
        if (compact !== compactHead)
            compactHead = compact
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
    onFullHeadHeightChanged: Qt.callLater(arrange)

    // After a filter change the new cards start where the old ones began, and
    // nothing under the pointer moves but what the filter changes: a head
    // that stays in place shows the first card under it; one that scrolls
    // with the cards stays where it is, the chip just chosen under the
    // pointer, unless the list had gone past it into the cards (the chips out
    // of sight), where it starts at the first card.
    function showListTop() {
        if (headerPositioning !== ListView.InlineHeader) {
            positionViewAtBeginning()
            keeper.placed()
            return
        }
        const cardsTop = originY + headHeight
        if (contentY > cardsTop) {
            contentY = cardsTop
            keeper.placed()
        }
    }

    // The furthest the list scrolls (with the room the keeper may keep
    // below the last card).
    readonly property real endY: Math.max(originY, originY + contentHeight + bottomMargin - height)

    // How far a turn of the wheel moves the list, in points towards its end
    // (negative: back); 0 for a wheel turned sideways.
    function wheelDelta(wheel) {
        if (wheel.pixelDelta.y !== 0)
            return -wheel.pixelDelta.y
        return -wheel.angleDelta.y / 120 * wheelStep
    }

    // The wheel anywhere over the list, its head and foot included: where
    // the page around the list scrolls too, the page moves first where it
    // has to (see Main); otherwise the list moves by the wheel's own
    // distance, at once. A mouse's notch moves it by three lines, a touchpad
    // by the points it reports. The list does not go on moving by itself
    // after the wheel as a flicked list would: what the user aims at next is
    // where the wheel left it. The turn of the wheel that brings the list to
    // an end stops there: the next one in the same direction does nothing,
    // and only the one after moves the page on.
    function wheelOver(wheel) {
        const delta = wheelDelta(wheel)
        if (delta === 0) {
            wheel.accepted = false
            return
        }
        wheel.accepted = true
        const direction = delta > 0 ? 1 : -1
        const stopped = wheelStoppedAt === direction
        wheelStoppedAt = 0
        if (stopped && (direction > 0 ? contentY >= endY - 0.5 : contentY <= originY + 0.5))
            return
        if (view.pageTakesWheel(list, delta))
            return
        const y = Math.max(originY, Math.min(endY, contentY + delta))
        if (Math.abs(y - contentY) > 0.01 && (y >= endY - 0.5 || y <= originY + 0.5))
            wheelStoppedAt = direction
        contentY = y
    }
    // The end the last turn of the wheel brought the list to: 1 its end, -1
    // its top, 0 neither.
    property int wheelStoppedAt: 0
    // How far one notch of the wheel moves the list: three lines.
    readonly property real wheelStep: 3 * 20

    // The wheel over the cards, after anything on them that takes it.
    MouseArea {
        id: wheelBelowCards
        z: -1
        width: list.width
        height: list.height
        acceptedButtons: Qt.NoButton
        onWheel: (wheel) => list.wheelOver(wheel)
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
        if (item !== focusPlacedInSight)
            focusPlacedInSight = null
        if (!item || item === focusPlacedInSight || !within(item, contentItem))
            return
        if (item.focusReason !== Qt.TabFocusReason && item.focusReason !== Qt.BacktabFocusReason)
            return
        if ((headFixed && within(item, headerItem)) || (footFixed && within(item, footerItem)))
            return
        const delta = revealDelta(item)
        if (delta !== 0)
            contentY = Math.max(originY, Math.min(endY, contentY + delta))
    }
    // The part of the list where it shows cards: below a head, above a foot
    // that stays in place.
    readonly property real sightTop: headFixed ? headHeight : 0
    readonly property real sightBottom: height - (footFixed ? footHeight : 0)
    // How far the list moves to show a control with a little room around
    // it (its focus ring) where it shows cards: 0 when it shows already.
    function revealDelta(item) {
        const room = 8
        const top = item.mapToItem(list, 0, 0).y - room
        const bottom = top + item.height + 2 * room
        if (top < sightTop)
            return top - sightTop
        if (bottom > sightBottom)
            return Math.min(bottom - sightBottom, top - sightTop)
        return 0
    }

    Connections {
        target: list.Window.window
        // Once the focus has settled: its reason is known then.
        function onActiveFocusItemChanged() { Qt.callLater(list.revealFocus) }
    }

    // Tab order in screen order, and what is in sight kept there. The list
    // is held at its top while files just added are read in.
    ListKeeper {
        id: keeper
        objectName: "reviewListKeeper"
        list: list
        holdTop: list.restingAtTop && list.app.auditActive
    }

    objectName: "reviewList"
    clip: true
    // Scrolled by the wheel and the scroll bar only (see wheelOver): a list
    // dragged or flicked with the mouse goes on moving after the hand has
    // stopped.
    interactive: false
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
        // At once: the page gives the list its room by the head it lays out.
        arrange()
    }
    // Once the list has let go of its cards, their garbage is collected, so
    // that the memory the model hands back a second after the list empties
    // includes theirs.
    Timer {
        id: collectCards
        interval: 300
        onTriggered: gc()
    }

    // Whether the list rests at its top, with its head whole in sight.
    property bool restingAtTop: true
    onContentYChanged: restingAtTop = contentY <= originY + 0.5

    // The scroll bar runs beside the cards, between the head and the foot.
    // It lies beside the list rather than in it: a scroll bar inside its
    // list is given the list's whole height by Qt at every change of it, over
    // the height below, and the track then ran on under the foot and out of
    // the list, its end out of sight, so that a click at the end in sight
    // left the list short of its last card.
    ScrollBar.vertical: ScrollBar {
        objectName: "reviewScrollBar"
        parent: list.parent
        visible: list.visible
        z: list.z + 1
        policy: list.contentHeight > list.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
        x: list.x + list.width - width
        y: list.y + list.sightTop
        height: list.sightBottom - list.sightTop
    }

    header: Rectangle {
        objectName: "reviewHead"
        readonly property Item panel: intake
        width: list.width
        implicitHeight: headColumn.implicitHeight + list.inset
        color: list.theme.panel
        z: 3

        // Cards that scroll under the head cannot be clicked through it; the
        // wheel over it moves the list.
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            onWheel: (wheel) => list.wheelOver(wheel)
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
                compact: list.compactHead
                Layout.fillWidth: true
                Component.onCompleted: list.intakePanel = intake
            }
            Text {
                id: heading
                objectName: "reviewHeading"
                visible: list.hasCards
                Layout.topMargin: list.compactHead ? 10 : 20
                Layout.bottomMargin: list.compactHead ? 6 : 12
                Component.onCompleted: list.heading = heading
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
    // On that card the focus goes where Return or Space changes nothing of
    // the card's file (see focusOnCard), and the list stays where it was.
    // Only a card wholly out of sight is brought into sight.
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
        forceLayout()
        let card = itemAtIndex(index)
        if (!card) {
            positionViewAtIndex(index, ListView.Contain)
            forceLayout()
            keeper.placed()
            card = itemAtIndex(index)
        }
        if (card)
            focusOnCard(card)
    }
    // Puts the focus on a card whose control with the focus went away (the
    // card took its removed neighbour's place, its duplicate warning was
    // dismissed): on its "Select" where that shows whole, else on the card
    // itself, from where Tab goes on to its controls. Never on a control
    // that a Return or Space meant for the one that went would change the
    // file with, and the list does not move for it.
    function focusOnCard(card) {
        const select = card.selectButton
        if (select && view.usable(select) && revealDelta(select) === 0) {
            focusPlacedInSight = select
            view.giveFocus(select)
        } else {
            focusPlacedInSight = card
            card.takeFocus()
        }
    }
    // A control the list put the focus on where it shows: the cards laid out
    // again since then (the ones around the card that left) move nothing for
    // it.
    property Item focusPlacedInSight: null

    footer: Rectangle {
        objectName: "reviewFoot"
        width: list.width
        implicitHeight: foot.implicitHeight + 20 + list.inset
        color: list.theme.panel
        z: 3

        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            onWheel: (wheel) => list.wheelOver(wheel)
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
        keeper.placed()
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
