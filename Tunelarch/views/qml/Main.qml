import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tunelarch

// The window and its root view: it owns the window's one model and the
// view-local state, paints the themed backdrop and stacks the header, the
// central area and the footer.
ApplicationWindow {
    id: contentView

    // Created once with the window and kept for its life.
    readonly property TunelarchModel model: TunelarchModel {}
    readonly property var theme: Themes.make(model.colourScheme)
    property bool isArtworkDropTargeted: false
    property bool batchEditorExpanded: false
    readonly property bool downloadView: model.selectedView === "Download audio"

    title: "Tunelarch"
    // Opens at 760 by 840 and can be made as small as 640 by 700, both kept
    // within the screen's room at any scale factor; the page scrolls when the
    // window is shorter than its content (see the page below). Shown once sized.
    width: 760
    height: 840
    minimumWidth: Math.min(640, room.availableWidth)
    minimumHeight: Math.min(smallestHeight, room.availableHeight)
    // The height the window is made for; only a screen with less room makes
    // it shorter.
    readonly property int smallestHeight: 700
    visible: false
    color: theme.background

    Component.onCompleted: {
        paintPalette()
        width = Math.min(760, room.availableWidth)
        height = Math.min(840, room.availableHeight)
        visible = true
    }

    WindowRoom {
        id: room
        window: contentView
        // The frame is known only once the window is shown: what it takes
        // comes off the window, so that frame and all stay on the screen.
        onRoomChanged: {
            if (contentView.width > availableWidth)
                contentView.width = availableWidth
            if (contentView.height > availableHeight)
                contentView.height = availableHeight
        }
    }

    // Takes the keyboard focus when a control gives it up: focus moves only
    // where the user puts it.
    function releaseFocus() { focusSink.forceActiveFocus() }
    Item { id: focusSink; objectName: "focusSink" }

    // ---- Where the keyboard focus goes when its control closes or goes ----

    // Puts the keyboard focus on a control with its ring, as Tab would.
    function giveFocus(item) {
        item.forceActiveFocus(Qt.TabFocusReason)
        // It may have had the focus already, given back by a popup or by the
        // window becoming active again: it is the keyboard's now.
        if (item.focusReason !== undefined)
            item.focusReason = Qt.TabFocusReason
        ringedFocus = item
    }
    // The system may hand the window the keys again after that (a window
    // manager activates it once more as a dialog closes), which gives the
    // focus back as the window's, without a ring: the control keeps its ring.
    Connections {
        target: contentView.activeFocusItem
        ignoreUnknownSignals: true
        function onFocusReasonChanged() {
            const item = contentView.activeFocusItem
            if (item && item === contentView.ringedFocus && item.focusReason === Qt.ActiveWindowFocusReason)
                item.focusReason = Qt.TabFocusReason
        }
    }
    function usable(item) {
        for (let i = item; i; i = i.parent)
            if (!i.visible)
                return false
        return item !== null && item.enabled
    }

    // The control a menu, dialog or window of the screen was opened from,
    // with the control to take its place should it be gone by then (a
    // function, or null), and what had the focus as it opened.
    property Item openerItem: null
    property var openerFallback: null
    property Item focusAtOpening: null
    function openedFrom(item, fallback) {
        openerItem = item
        openerFallback = fallback || null
        focusAtOpening = activeFocusItem
    }
    // Once what was opened has closed, the focus goes back to its opener,
    // unless the user has put it on another control meanwhile.
    function returnFocus() {
        const opener = openerItem
        const fallback = openerFallback
        const before = focusAtOpening
        openerItem = null
        openerFallback = null
        focusAtOpening = null
        const now = activeFocusItem
        if (now && now !== opener && now !== before && takesFocus(now) && usable(now))
            return
        const target = opener && usable(opener) ? opener : fallback ? fallback() : null
        if (target && usable(target))
            giveFocus(target)
    }
    // Dialogs and the image search are windows of their own: the focus goes
    // back when this window is active again. A control that had its ring
    // when the window was left keeps it.
    onActiveChanged: if (active) Qt.callLater(comeBack)
    function comeBack() {
        if (!active)
            return
        if (openerItem || openerFallback)
            returnFocus()
        else if (activeFocusItem && activeFocusItem === ringedFocus && usable(ringedFocus))
            giveFocus(ringedFocus)
    }

    // A part of the screen that is taking away the control with the focus
    // says where the focus goes next, once it has done so.
    property bool handingOn: false
    function handOnFocus(place) {
        handingOn = true
        Qt.callLater(() => {
            handingOn = false
            place()
        })
    }

    // The last control that had the keyboard focus, and the last one with
    // its ring shown.
    property Item lastFocus: null
    property Item ringedFocus: null
    onActiveFocusItemChanged: {
        Qt.callLater(revealOnPage)
        const item = activeFocusItem
        if (item && takesFocus(item) && item !== contentItem) {
            lastFocus = item
            Qt.callLater(noteRing)
        } else if (active && lastFocus) {
            Qt.callLater(keepFocus)
        }
    }
    function noteRing() {
        const item = activeFocusItem
        // Coming back to the window gives the focus back without a ring:
        // what it had before counts.
        if (!active || !item || item.focusReason === Qt.ActiveWindowFocusReason)
            return
        ringedFocus = item.visualFocus === true || (item.visualFocus === undefined && item.activeFocus) ? item : null
    }
    function focusNowhere() {
        const item = activeFocusItem
        return !item || item === contentItem || item === focusSink || !takesFocus(item)
    }
    // A place the keyboard focus is meant to be: a control Tab goes to, or
    // a part of the screen that takes the focus where a control went away
    // (a review card).
    function takesFocus(item) {
        return item.activeFocusOnTab || item.focusPlace === true
    }
    // A control hidden while it has the focus hands it on to the next one; a
    // control disabled while it has it gets it back once it can be used
    // again, unless the focus has gone elsewhere meanwhile. (A control that
    // is destroyed takes it along: its list went on without it.)
    function keepFocus() {
        // What was opened gives it back itself, or a part of the screen
        // hands it on itself.
        if (openerItem || openerFallback || handingOn)
            return
        if (!active || !focusNowhere() || !lastFocus || usable(lastFocus) || !lastFocus.enabled)
            return
        const next = lastFocus.nextItemInFocusChain(true)
        if (next && next !== lastFocus && usable(next))
            giveFocus(next)
    }
    readonly property bool lastFocusUsable: lastFocus !== null && usable(lastFocus)
    onLastFocusUsableChanged: if (lastFocusUsable && active && focusNowhere()) giveFocus(lastFocus)

    font.family: "Inter"
    font.pixelSize: 13

    // The controls' palette in the theme's colours. It is filled in apart
    // from the window and handed over in one assignment: set role by role on
    // the window, every role would walk the whole item tree again.
    Palette { id: schemePalette }

    function paintPalette() {
        const p = schemePalette
        const t = theme
        p.window = t.background
        p.windowText = t.text
        p.base = t.field
        p.alternateBase = t.panel
        p.text = t.text
        p.button = t.field
        p.buttonText = t.text
        p.brightText = t.text
        p.highlight = t.accent
        p.highlightedText = Themes.accentInk
        p.light = t.panel
        p.midlight = t.field
        p.mid = t.border
        p.dark = t.muted
        p.shadow = t.border
        p.placeholderText = t.muted
        p.toolTipBase = t.panel
        p.toolTipText = t.text
        p.link = t.accent
        // The look of a control that cannot be used: its texts and fills fade.
        const fadedText = Themes.faded(t.muted, t.panel)
        p.disabled.windowText = fadedText
        p.disabled.text = fadedText
        p.disabled.buttonText = fadedText
        p.disabled.brightText = fadedText
        p.disabled.placeholderText = fadedText
        p.disabled.button = Themes.faded(t.field, t.panel)
        p.disabled.base = Themes.faded(t.field, t.panel)
        p.disabled.highlight = Themes.faded(t.accent, t.panel)
        palette = p
    }
    onThemeChanged: paintPalette()

    // The backdrop: background, background end, background, from the
    // top-left corner to the bottom-right one. Drawn as a rectangle whose
    // plain gradient runs along the window's diagonal, turned to lie along
    // it and wide enough to cover the window: its colours come from the
    // corners of its pieces, where a shape's gradient looks each pixel up,
    // which cost the first frame more than all the rest of the window.
    Item {
        id: backdrop
        anchors.fill: parent
        clip: true

        readonly property real diagonal: Math.max(1, Math.sqrt(width * width + height * height))
        // How far the window reaches to either side of the diagonal.
        readonly property real reach: width * height / diagonal

        Rectangle {
            antialiasing: false
            transformOrigin: Item.TopLeft
            // Its top edge runs through the top-left corner across the
            // diagonal, its bottom edge through the bottom-right corner.
            rotation: -Math.atan2(backdrop.width, backdrop.height) * 180 / Math.PI
            x: -backdrop.reach * backdrop.height / backdrop.diagonal
            y: backdrop.reach * backdrop.width / backdrop.diagonal
            width: 2 * backdrop.reach
            height: backdrop.diagonal
            gradient: Gradient {
                GradientStop { position: 0; color: contentView.theme.background }
                GradientStop { position: 0.5; color: contentView.theme.backgroundEnd }
                GradientStop { position: 1; color: contentView.theme.background }
            }
        }
    }

    // The review list of the album-art view while it is shown (it says so
    // itself): the page below makes room for it and asks it about the wheel.
    property Item reviewList: null

    // The page: header, central area and footer. In the download view the
    // header and footer stay in place and the central area scrolls between
    // them; so they do in the album-art view, the review list taking the
    // rest. In a window shorter than it is made for, where that rest would
    // not hold the list's foot and a strip of cards (see ArtworkReview), the
    // header, the introduction and the footer give way instead of the list:
    // the page is laid out with the list that tall, never taller than the
    // window, and scrolls, the header going up before the list moves and the
    // footer coming up after its end.
    Flickable {
        id: page
        objectName: "windowPage"
        anchors.fill: parent
        contentWidth: width
        contentHeight: pageColumn.height
        boundsBehavior: Flickable.StopAtBounds
        interactive: giveWay > 0
        clip: true

        // What the page takes beside the review list; what the list needs
        // at the least (its foot and a strip of cards), short of which the
        // page gives way; and what it is given then: its head, the top of
        // its first card and its foot, as far as the window goes.
        readonly property real reviewChrome: headerBand.implicitHeight + footerBand.implicitHeight + centre.reviewChrome
        readonly property real reviewLeast: contentView.reviewList
                                            ? contentView.reviewList.footHeight + contentView.reviewList.minimumStrip : 0
        readonly property real reviewWanted: contentView.reviewList ? contentView.reviewList.wantedHeight : 0
        // The height the page is laid out to: the window's, or where the
        // window is too short for the header, the list's foot and strip and
        // the footer, enough for them with the list as tall as it wants, or
        // for the least the central area takes. It is one
        // expression of the window's height and the parts' own heights, never
        // of a value worked out from the window's height before: a new window
        // height would lay the page out for a moment with the old give-way,
        // the review list as much taller or shorter, and a list scrolled to
        // its end would be pulled back by the difference.
        readonly property real laidHeight: contentView.downloadView ? height
            : Math.max(height, height < contentView.smallestHeight && reviewLeast + reviewChrome > height
                                   ? Math.min(reviewWanted, height) + reviewChrome : 0,
                       headerBand.implicitHeight + centre.leastHeight + footerBand.implicitHeight)
        readonly property real giveWay: Math.max(0, laidHeight - height)
        readonly property real end: Math.max(0, contentHeight - height)
        // Once the page's height and the window's agree again.
        onEndChanged: Qt.callLater(keepInRange)
        function keepInRange() {
            if (contentY > end)
                contentY = end
        }

        ScrollBar.vertical: ScrollBar {
            objectName: "windowPageScrollBar"
            policy: page.giveWay > 0 ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        }

        ColumnLayout {
            id: pageColumn
            width: page.width
            height: page.laidHeight
            spacing: 0

            Header {
                id: headerBand
                view: contentView
                Layout.fillWidth: true
            }

            // The download view scrolls as a page; in the artwork view the page
            // fits the window and the review list scrolls by itself. One central
            // area serves both, so that switching views keeps the view switcher
            // (and the keyboard focus on it). Only a scrolling page is clipped:
            // the work panel's shadow falls whole over the footer's band.
            ScrollView {
                id: centralArea
                objectName: "centralScroll"
                Layout.fillWidth: true
                Layout.fillHeight: true
                contentWidth: availableWidth
                contentHeight: centre.height
                clip: contentView.downloadView
                ScrollBar.vertical.policy: contentView.downloadView ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff
                // Its own flickable clips too unless told otherwise.
                Binding {
                    target: centralArea.contentItem
                    property: "clip"
                    value: contentView.downloadView
                }

                CentralContent {
                    id: centre
                    view: contentView
                    width: centralArea.availableWidth
                    height: contentView.downloadView ? implicitHeight : centralArea.availableHeight
                    offeredWidth: contentView.width
                    fillsHeight: !contentView.downloadView
                }
            }

            Footer {
                id: footerBand
                view: contentView
                Layout.fillWidth: true
            }
        }
    }

    // The range of page positions at which the review list is wholly in
    // sight (the page's top edge in its content), as far as the page goes.
    function reviewInSight() {
        const list = reviewList
        const top = list.mapToItem(page.contentItem, 0, 0).y
        return {
            low: Math.max(0, Math.min(page.end, top + list.height - page.height)),
            high: Math.max(0, Math.min(page.end, top))
        }
    }

    // Asked by the review list for the wheel over it: whether the page moves
    // instead, `delta` points towards its end (negative: back). Towards the
    // end the page first brings the whole list into sight, the list then
    // scrolls to its own end, and the page follows with what is below it;
    // back, the other way round.
    function pageTakesWheel(list, delta) {
        if (page.giveWay <= 0 || list !== reviewList || delta === 0)
            return false
        const sight = reviewInSight()
        const y = page.contentY
        if (delta > 0) {
            const stop = y < sight.low - 0.5 ? sight.low : list.atYEnd ? page.end : y
            if (stop <= y + 0.5)
                return false
            page.contentY = Math.min(stop, y + delta)
        } else {
            const stop = y > sight.high + 0.5 ? sight.high : list.atYBeginning ? 0 : y
            if (stop >= y - 0.5)
                return false
            page.contentY = Math.max(stop, y + delta)
        }
        return true
    }

    // After files come in, the whole review list is brought into sight: the
    // head at its top, the apply bar and the status line at its foot.
    function showReview() {
        if (page.giveWay <= 0 || !reviewList)
            return
        const sight = reviewInSight()
        page.contentY = Math.max(sight.low, Math.min(sight.high, page.contentY))
    }
    Connections {
        target: contentView.model.artworkCandidates
        function onRowsInserted() { Qt.callLater(contentView.showReview) }
        function onModelReset() { Qt.callLater(contentView.showReview) }
    }

    // A control the keyboard moves to scrolls into sight on the page too,
    // once the review list has scrolled it into its own part.
    function revealOnPage() {
        const item = activeFocusItem
        if (!item || page.giveWay <= 0)
            return
        // Only the keys move the page: focus that comes back with the window
        // or from the mouse leaves it where it is.
        if (item.focusReason !== Qt.TabFocusReason && item.focusReason !== Qt.BacktabFocusReason)
            return
        let onPage = false, inList = false
        for (let i = item; i && !onPage; i = i.parent) {
            onPage = i === page.contentItem
            inList = inList || i === reviewList
        }
        if (!onPage)
            return
        // Into the review list the page brings the whole list, its foot
        // with the apply bar too, as far as the window holds it.
        if (inList) {
            showReview()
            return
        }
        const room = 8
        const top = item.mapToItem(page, 0, 0).y - room
        const bottom = top + item.height + 2 * room
        let delta = 0
        if (top < 0)
            delta = top
        else if (bottom > page.height)
            delta = Math.min(bottom - page.height, top)
        if (delta !== 0)
            page.contentY = Math.max(0, Math.min(page.end, page.contentY + delta))
    }

    // The output-folder dialog: a widget file dialog in the window's colours,
    // made for each request so that it opens at the folder it is given.
    Connections {
        target: contentView.model.folderDialog

        function onRequested(title, startFolder) {
            ModelActions.chooseFolder(contentView.model.folderDialog, title, startFolder,
                                      contentView.model.colourScheme, contentView.contentItem)
        }
    }

    // The question before a file goes to the Trash; only "Move to Trash"
    // confirms, any other way out (Cancel, Escape) keeps the file. Nothing of
    // it is seen before the first question, so it is built then.
    Loader {
        id: trashQuestion
        active: false
        sourceComponent: Component {
            TrashQuestion { view: contentView }
        }

        function ask(id, title, informativeText) {
            active = true
            item.ask(id, title, informativeText)
        }
    }

    Connections {
        target: contentView.model

        function onTrashConfirmationRequested(id, title, informativeText) {
            trashQuestion.ask(id, title, informativeText)
        }
    }
}
