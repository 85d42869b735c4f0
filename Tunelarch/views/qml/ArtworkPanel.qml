import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tunelarch

// The top of the "Find album art" view: the introduction or the batch
// controls, then the drop zone, which shows when files are dragged over the
// review area (the whole area takes them, see WorkPanel). It keeps no state
// of its own.
Item {
    id: panel

    required property var view
    readonly property var model: view.model
    readonly property var theme: view.theme
    readonly property bool empty: model.artworkCandidates.count === 0
    readonly property bool filtered: model.batchFilter !== "All"

    function tint(c, a) { return Qt.rgba(c.r, c.g, c.b, a) }

    objectName: "artworkPanel"
    implicitHeight: column.implicitHeight
    implicitWidth: column.implicitWidth

    // On a short window the panel gives its room to the review cards under
    // it (the list decides, see ArtworkReview): its rows closer together,
    // and the drop zone shown only while files are dragged over the review
    // area, which takes them all the same.
    property bool compact: false
    readonly property real fullSpacing: 14
    // The height the panel takes with the note that a filter adds, laid out
    // in full or as it is now: what the list weighs its room against and
    // asks room for, whatever the filter. Summed from its rows' own heights,
    // which a change of what shows leaves as they are (the column's own
    // height follows only once it is laid out again).
    readonly property real fullHeight: heightWith(fullSpacing, true)
    readonly property real heightWithNote: heightWith(column.spacing, dropZone.visible)
    function heightWith(spacing, withDropZone) {
        let height = 0, rows = 0
        for (let i = 0; i < column.children.length; ++i) {
            const row = column.children[i]
            const counted = row === stableNote ? !empty : row === dropZone ? withDropZone : row.visible
            if (!counted)
                continue
            const own = row === stableNote ? Math.max(stableNoteText.implicitHeight, refreshFilterButton.implicitHeight)
                                           : row.implicitHeight
            height += own + row.Layout.topMargin + row.Layout.bottomMargin
            ++rows
        }
        return height + Math.max(0, rows - 1) * spacing
    }

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        spacing: panel.compact ? 6 : panel.fullSpacing

        // ---- A. Introduction (empty list) ----
        Text {
            visible: panel.empty
            text: qsTr("AUTOMATIC ALBUM ART")
            font.pixelSize: 10
            font.weight: Font.ExtraBold
            font.letterSpacing: 1.1
            color: panel.theme.text
        }
        Text {
            visible: panel.empty
            Layout.fillWidth: true
            text: qsTr("Tunelarch checks tags, filename and artwork locally first. It searches online only for information or artwork that is missing or unsuitable.")
            font.pixelSize: 13
            color: panel.theme.muted
            lineHeightMode: Text.FixedHeight
            lineHeight: 19
            wrapMode: Text.WordWrap
        }
        SymbolLabel {
            visible: panel.empty
            symbol: "eye.fill"
            text: qsTr("Nothing is changed until you press Apply changes.")
            pixelSize: 11
            weight: Font.DemiBold
            color: panel.theme.accent
        }
        PlainButton {
            id: chooseButton
            objectName: "chooseArtworkButton"
            visible: panel.empty
            Layout.fillWidth: true
            enabled: !panel.model.busy
            leftPadding: 15
            rightPadding: 15
            topPadding: 12
            bottomPadding: 12
            radius: 10
            fill: panel.theme.accent
            contentItem: RowLayout {
                Text {
                    text: qsTr("Choose MP3s or a folder")
                    color: Themes.accentInk
                    font.pixelSize: 13
                    font.weight: Font.Bold
                }
                Item { Layout.fillWidth: true }
                Symbol { name: "photo.badge.magnifyingglass"; color: Themes.accentInk; size: 15 }
            }
            onClicked: panel.choose(chooseButton)
            // Files came in from this button, by the keys or through its
            // menu with the mouse (the last control with the keys is then the
            // menu's entry): the focus goes to "Add MP3s or folder…", which
            // took its place, and not on to the next control ("Clear batch",
            // which a second Return would press), nor stays on the list's
            // first card, which takes it for itself as it is made.
            onVisibleChanged: if (!visible && (panel.view.lastFocus === chooseButton
                                               || (panel.view.lastFocus && panel.view.lastFocus.menu === chooserMenu))) panel.view.handOnFocus(() => {
                const now = panel.view.activeFocusItem
                if ((now === chooseButton || panel.view.focusNowhere()) && addButton.visible)
                    panel.view.giveFocus(addButton)
            })
        }

        // ---- B. Batch controls ----
        RowLayout {
            visible: !panel.empty
            Layout.fillWidth: true

            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true
                Text {
                    text: qsTr("BATCH INPUT")
                    font.pixelSize: 10
                    font.weight: Font.ExtraBold
                    font.letterSpacing: 1.1
                    color: panel.theme.text
                }
                Text {
                    objectName: "auditSentence"
                    Layout.fillWidth: true
                    text: panel.model.auditActive ? qsTr("Running a fast local audit. No online searches have started.")
                                                  : qsTr("Review the audit, then choose what should be searched online.")
                    font.pixelSize: 10
                    color: panel.theme.muted
                    wrapMode: Text.WordWrap
                }
            }

            RowLayout {
                spacing: 7
                PlainButton {
                    id: resumeButton
                    objectName: "resumeButton"
                    visible: panel.model.processingStopped
                    leftPadding: 9; rightPadding: 9; topPadding: 7; bottomPadding: 7
                    radius: 7
                    fill: panel.theme.accent
                    contentItem: SymbolLabel {
                        symbol: "play.fill"
                        text: qsTr("Resume")
                        pixelSize: 10; weight: Font.DemiBold; color: Themes.accentInk
                    }
                    // Pressed from the keyboard, the focus goes to "Stop" once
                    // the searches it starts show it, or meanwhile (and should
                    // none start) to "Clear batch".
                    onClicked: {
                        const keys = activeFocus
                        panel.model.resumeArtworkProcessing()
                        if (keys && !visible) {
                            panel.stopTakesFocus = true
                            panel.view.giveFocus(stopButton.visible ? stopButton : clearBatch)
                        }
                    }
                }
                PlainButton {
                    id: stopButton
                    objectName: "stopButton"
                    visible: !panel.model.processingStopped && panel.model.canStopProcessing
                    leftPadding: 9; rightPadding: 9; topPadding: 7; bottomPadding: 7
                    radius: 7
                    fill: panel.theme.field
                    contentItem: SymbolLabel {
                        symbol: "stop.fill"
                        text: qsTr("Stop")
                        pixelSize: 10; weight: Font.DemiBold; color: panel.theme.text
                    }
                    onClicked: {
                        const keys = activeFocus
                        panel.model.stopArtworkProcessing()
                        if (keys && !visible && resumeButton.visible)
                            panel.view.giveFocus(resumeButton)
                    }
                    onVisibleChanged: {
                        if (visible && panel.stopTakesFocus && (clearBatch.activeFocus || panel.view.focusNowhere()))
                            panel.view.giveFocus(stopButton)
                        panel.stopTakesFocus = false
                    }
                }
                PlainButton {
                    id: clearBatch
                    objectName: "clearBatchButton"
                    enabled: !panel.model.busy
                    leftPadding: 9; rightPadding: 9; topPadding: 7; bottomPadding: 7
                    radius: 7
                    fill: panel.tint(panel.theme.accent, 0.12)
                    outline: panel.tint(panel.theme.accent, 0.45)
                    contentItem: SymbolLabel {
                        symbol: "xmark.circle.fill"
                        text: qsTr("Clear batch")
                        pixelSize: 10; weight: Font.DemiBold; color: panel.theme.accent
                    }
                    onClicked: {
                        panel.model.clearArtworkBatch()
                        if (panel.empty)
                            panel.focusIntake()
                    }
                }
                PushButton {
                    id: addButton
                    objectName: "addArtworkButton"
                    text: qsTr("Add MP3s or folder…")
                    enabled: !panel.model.busy
                    onClicked: panel.choose(addButton)
                }
            }
        }

        // Counters: the words never take a singular form.
        Row {
            visible: !panel.empty
            spacing: 14
            SymbolLabel {
                objectName: "issueCounter"
                symbol: "exclamationmark.circle"
                text: panel.model.auditIssueCount + qsTr(" need attention")
                pixelSize: 9; weight: Font.DemiBold; color: panel.theme.muted
            }
            SymbolLabel {
                objectName: "duplicateCounter"
                symbol: "square.on.square"
                text: panel.model.duplicateCount + qsTr(" duplicates")
                pixelSize: 9; weight: Font.DemiBold; color: panel.theme.muted
            }
            SymbolLabel {
                objectName: "waitingCounter"
                symbol: "clock"
                text: panel.model.unprocessedCount + qsTr(" searching/waiting")
                pixelSize: 9; weight: Font.DemiBold; color: panel.theme.muted
            }
        }

        // Filter chips, in a row that scrolls sideways when narrow: the wheel
        // over it moves the chips (turned sideways or with Shift too), and a
        // thin bar under them shows that more are there and takes them along.
        // It reaches 4 points past the panel's edges so the chips' focus rings show.
        Flickable {
            id: chipScroller
            objectName: "filterChips"
            readonly property real end: Math.max(0, contentWidth - width)
            readonly property bool overflows: end > 0.5
            visible: !panel.empty
            Layout.fillWidth: true
            Layout.leftMargin: -4
            Layout.rightMargin: -4
            Layout.topMargin: -4
            Layout.bottomMargin: -4
            implicitHeight: chips.implicitHeight + 8 + (overflows ? chipBar.height : 0)
            contentWidth: chips.implicitWidth + 8
            flickableDirection: Flickable.HorizontalFlick
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            onEndChanged: if (contentX > end) contentX = end

            ScrollBar.horizontal: ScrollBar {
                id: chipBar
                objectName: "chipScrollBar"
                policy: chipScroller.overflows ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                visible: chipScroller.overflows
                padding: 1
                contentItem: Rectangle {
                    implicitHeight: 3
                    radius: 1.5
                    color: panel.theme.muted
                    opacity: chipBar.pressed ? 0.8 : 0.45
                }
                background: Item {}
            }

            // Over the chips, before they or the list see it. A plain turn of
            // the wheel that finds the chips at their end in its direction
            // goes on to the list; a sideways one stays here.
            MouseArea {
                width: chipScroller.contentWidth
                height: chipScroller.height
                z: 1
                acceptedButtons: Qt.NoButton
                onWheel: (wheel) => {
                    const sideways = wheel.angleDelta.x !== 0 || wheel.pixelDelta.x !== 0
                                     || (wheel.modifiers & Qt.ShiftModifier)
                    const pixels = wheel.pixelDelta.x !== 0 ? wheel.pixelDelta.x : wheel.pixelDelta.y
                    const notches = (wheel.angleDelta.x !== 0 ? wheel.angleDelta.x : wheel.angleDelta.y) / 120
                    const delta = -(pixels !== 0 ? pixels : notches * 60)
                    const next = Math.max(0, Math.min(chipScroller.end, chipScroller.contentX + delta))
                    if (Math.abs(next - chipScroller.contentX) < 0.5) {
                        wheel.accepted = sideways
                        return
                    }
                    chipScroller.cancelFlick()
                    chipScroller.contentX = next
                    wheel.accepted = true
                }
            }

            Row {
                id: chips
                x: 4
                y: 4
                spacing: 5
                Repeater {
                    model: panel.model.batchFilters
                    PlainButton {
                        required property string modelData
                        readonly property bool selected: panel.model.batchFilter === modelData
                        objectName: "filterChip"
                        leftPadding: 9; rightPadding: 9; topPadding: 6; bottomPadding: 6
                        radius: 6
                        fill: selected ? panel.theme.accent : panel.theme.field
                        contentItem: Text {
                            text: modelData
                            textFormat: Text.PlainText
                            font.pixelSize: 9
                            font.weight: Font.DemiBold
                            color: parent.selected ? Themes.accentInk : panel.theme.muted
                        }
                        // Choosing the current filter again freezes the list anew.
                        onClicked: panel.model.batchFilter = modelData
                        // A chip reached with the keyboard scrolls into sight.
                        onActiveFocusChanged: if (activeFocus) {
                            if (x + chips.x < chipScroller.contentX)
                                chipScroller.contentX = x
                            else if (x + width + 8 > chipScroller.contentX + chipScroller.width)
                                chipScroller.contentX = Math.min(chipScroller.contentWidth - chipScroller.width,
                                                                 x + width + 8 - chipScroller.width)
                        }
                    }
                }
            }
        }

        // The stable-list note, under any filter but "All".
        RowLayout {
            id: stableNote
            visible: !panel.empty && panel.filtered
            Layout.fillWidth: true
            Text {
                id: stableNoteText
                Layout.fillWidth: true
                text: qsTr("This list stays fixed while you type so completed fields do not disappear.")
                font.pixelSize: 8
                font.weight: Font.Medium
                color: panel.theme.muted
                wrapMode: Text.WordWrap
            }
            PlainButton {
                id: refreshFilterButton
                objectName: "refreshFilterButton"
                leftPadding: 9; rightPadding: 9; topPadding: 6; bottomPadding: 6
                radius: 6
                fill: panel.tint(panel.theme.accent, 0.12)
                outline: panel.tint(panel.theme.accent, 0.45)
                contentItem: SymbolLabel {
                    symbol: "arrow.clockwise"
                    text: qsTr("Refresh filter")
                    pixelSize: 9; weight: Font.Bold; color: panel.theme.accent
                }
                onClicked: panel.model.refreshCurrentFilter()
            }
        }

        // The batch selection row: one rounded bar split into equal buttons.
        Rectangle {
            visible: !panel.empty
            Layout.fillWidth: true
            implicitHeight: selectionRow.implicitHeight
            radius: 7
            color: panel.theme.field

            RowLayout {
                id: selectionRow
                anchors.fill: parent
                spacing: 7

                PlainButton {
                    objectName: "selectAllButton"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    enabled: !panel.model.busy
                    topPadding: 8; bottomPadding: 8
                    contentItem: Item {
                        implicitHeight: selectAllLabel.implicitHeight
                        SymbolLabel {
                            id: selectAllLabel
                            anchors.centerIn: parent
                            symbol: panel.model.allTracksBatchSelected ? "square" : "checklist"
                            text: panel.model.allTracksBatchSelected
                                  ? qsTr("Deselect all tracks")
                                  : qsTr("Select all tracks (") + panel.model.artworkCandidates.count + ")"
                            pixelSize: 9; weight: Font.Bold; color: panel.theme.text
                        }
                    }
                    onClicked: panel.model.toggleAllForBatch()
                }
                PlainButton {
                    objectName: "selectFilteredButton"
                    visible: panel.filtered
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    enabled: !panel.model.busy
                    topPadding: 8; bottomPadding: 8
                    contentItem: Text {
                        text: qsTr("Select filtered (") + panel.model.filteredCandidateCount + ")"
                        horizontalAlignment: Text.AlignHCenter
                        font.pixelSize: 9; font.weight: Font.Bold; color: panel.theme.text
                    }
                    onClicked: panel.model.selectFilteredForBatch()
                }
                PlainButton {
                    objectName: "batchEditorButton"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    enabled: !panel.model.busy
                    topPadding: 8; bottomPadding: 8
                    contentItem: Item {
                        implicitHeight: editorLabel.implicitHeight
                        SymbolLabel {
                            id: editorLabel
                            anchors.centerIn: parent
                            symbol: panel.view.batchEditorExpanded ? "chevron.up" : "slider.horizontal.3"
                            text: qsTr("Batch edit metadata")
                            pixelSize: 9; weight: Font.Bold; color: panel.theme.text
                        }
                    }
                    onClicked: panel.view.batchEditorExpanded = !panel.view.batchEditorExpanded
                }
            }
        }

        // The batch editor, between the selection row and the search row.
        BatchMetadataEditor {
            visible: !panel.empty && panel.view.batchEditorExpanded
            view: panel.view
            Layout.fillWidth: true
        }

        // The search row.
        RowLayout {
            visible: !panel.empty
            Layout.fillWidth: true
            spacing: 7
            enabled: !panel.model.auditActive && !panel.model.busy

            PlainButton {
                objectName: "searchAllButton"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                topPadding: 8; bottomPadding: 8
                radius: 7
                fill: panel.theme.accent
                contentItem: Item {
                    implicitHeight: searchAllLabel.implicitHeight
                    SymbolLabel {
                        id: searchAllLabel
                        anchors.centerIn: parent
                        symbol: "magnifyingglass"
                        text: qsTr("Search all issues")
                        pixelSize: 9; weight: Font.Bold; color: Themes.accentInk
                    }
                }
                onClicked: panel.model.searchAllIssues()
            }
            PlainButton {
                objectName: "searchFilteredButton"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                topPadding: 8; bottomPadding: 8
                radius: 7
                fill: panel.theme.field
                contentItem: Text {
                    text: qsTr("Search all ") + panel.model.filteredIssueCount
                          + (panel.model.filteredIssueCount === 1 ? qsTr(" filtered file") : qsTr(" filtered files"))
                    horizontalAlignment: Text.AlignHCenter
                    elide: Text.ElideRight
                    font.pixelSize: 9; font.weight: Font.Bold; color: panel.theme.text
                }
                onClicked: panel.model.searchFilteredFiles()
            }
            PlainButton {
                objectName: "hideCompleteButton"
                leftPadding: 10; rightPadding: 10; topPadding: 8; bottomPadding: 8
                radius: 7
                fill: panel.theme.field
                contentItem: Text {
                    text: qsTr("Hide complete")
                    font.pixelSize: 9; font.weight: Font.Bold; color: panel.theme.text
                }
                onClicked: panel.model.removeCompleteFromBatch()
            }
        }

        // ---- C. Drop zone ----
        Item {
            id: dropZone
            objectName: "dropZone"
            readonly property bool targeted: panel.view.isArtworkDropTargeted
            readonly property string text: targeted ? qsTr("Drop to add these MP3s or folders")
                                          : panel.empty ? qsTr("or drag MP3 files or folders here from the file manager")
                                                        : qsTr("Drop more MP3s or folders here")
            visible: panel.empty || !panel.compact || targeted
            Layout.fillWidth: true
            implicitHeight: dropLabel.implicitHeight + 22

            Rectangle {
                anchors.fill: parent
                radius: 9
                color: dropZone.targeted ? panel.theme.accent : panel.theme.field
            }
            // The dashed outline, painted (a painted outline is clipped with the
            // list it scrolls in, as shapes are not): 1 point, 5 on and 4 off.
            Canvas {
                id: dashes
                anchors.fill: parent
                renderTarget: Canvas.Image
                readonly property color ink: dropZone.targeted ? panel.theme.accent : panel.theme.border
                onInkChanged: requestPaint()
                onWidthChanged: requestPaint()
                onHeightChanged: requestPaint()
                onPaint: {
                    const ctx = getContext("2d")
                    ctx.reset()
                    ctx.strokeStyle = ink
                    ctx.lineWidth = 1
                    ctx.lineCap = "butt"
                    ctx.lineJoin = "miter"
                    ctx.setLineDash([5, 4])
                    ctx.lineDashOffset = 0
                    const w = width, h = height, r = 9
                    ctx.beginPath()
                    ctx.moveTo(r + 0.5, 0.5)
                    ctx.lineTo(w - r - 0.5, 0.5)
                    ctx.arcTo(w - 0.5, 0.5, w - 0.5, r + 0.5, r)
                    ctx.lineTo(w - 0.5, h - r - 0.5)
                    ctx.arcTo(w - 0.5, h - 0.5, w - r - 0.5, h - 0.5, r)
                    ctx.lineTo(r + 0.5, h - 0.5)
                    ctx.arcTo(0.5, h - 0.5, 0.5, h - r - 0.5, r)
                    ctx.lineTo(0.5, r + 0.5)
                    ctx.arcTo(0.5, 0.5, r + 0.5, 0.5, r)
                    ctx.closePath()
                    ctx.stroke()
                }
            }
            SymbolLabel {
                id: dropLabel
                objectName: "dropZoneLabel"
                anchors.centerIn: parent
                symbol: "square.and.arrow.down"
                text: dropZone.text
                pixelSize: 11
                weight: Font.DemiBold
                color: dropZone.targeted ? Themes.accentInk : panel.theme.muted
            }
        }

        // ---- D. Footnote (empty list) ----
        Text {
            visible: panel.empty
            Layout.fillWidth: true
            text: qsTr("Artwork is saved as an Lumvex-compatible 500 × 500 JPEG. Audio is copied without re-encoding, and a failed save leaves the original file untouched.")
            font.pixelSize: 10
            color: panel.theme.muted
            wrapMode: Text.WordWrap
        }
    }

    // The button that adds files in the face shown: where the keyboard focus
    // goes when the control that had it is gone with the other face.
    function intakeButton() { return empty ? chooseButton : addButton }
    property bool stopTakesFocus: false
    function focusIntake() { view.giveFocus(intakeButton()) }

    // The chooser: MP3 files or folders, several at once, through a menu
    // that opens under the button that asked for it.
    property Item chooserAnchor: null

    function choose(button) {
        chooserAnchor = button
        panel.model.chooseAndFindArtwork()
    }

    ChooserMenu {
        id: chooserMenu
        objectName: "artworkChooserMenu"
        view: panel.view
        MenuEntry {
            objectName: "chooseFilesItem"
            text: qsTr("MP3 files…")
            onTriggered: {
                chooserMenu.handedOn = true
                ModelActions.chooseReviewFiles(panel.model, panel.model.colourScheme, panel)
            }
        }
        MenuEntry {
            objectName: "chooseFoldersItem"
            text: qsTr("Folders…")
            onTriggered: {
                chooserMenu.handedOn = true
                ModelActions.chooseReviewFolders(panel.model, panel.model.colourScheme, panel)
            }
        }
    }
    Connections {
        target: panel.model
        function onArtworkChooserRequested() {
            const anchor = panel.chooserAnchor && panel.chooserAnchor.visible ? panel.chooserAnchor : panel
            chooserMenu.opener = anchor === panel ? null : anchor
            chooserMenu.fallback = panel.intakeButton
            // Left edges meet under a wide button, right edges under a narrow one.
            chooserMenu.popup(anchor, Math.min(0, anchor.width - chooserMenu.width), anchor.height + 4)
        }
    }
}
