import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tunelarch

// One review card: the artwork column and the details column. It reads its
// card through the list's roles and writes edits straight back through them,
// so typing never rebuilds the card.
Rectangle {
    id: card

    required property var view
    required property var model
    required property int index

    readonly property var app: view.model
    readonly property var theme: view.theme
    readonly property string cardID: model.id
    readonly property int coverCount: model.coverCount
    readonly property string lookupState: model.lookupState
    readonly property bool waiting: lookupState === "pending" || lookupState === "stopped"
    readonly property bool lookupRunning: lookupState === "checking" || lookupState === "searching"
    readonly property int batchCount: app.batchSelectedCount
    readonly property bool working: app.busy || app.auditActive || app.artworkSearchActive
                                    || app.metadataLookupIDs.length > 0

    function tint(c, a) { return Qt.rgba(c.r, c.g, c.b, a) }

    // Whether the keyboard focus is on a control of this card.
    function holdsFocus() {
        for (let item = card.Window.activeFocusItem; item; item = item.parent)
            if (item === card)
                return true
        return false
    }

    // The focus belongs to the card the user put it in: should this
    // delegate ever come to show another card, the focus leaves it.
    onCardIDChanged: if (holdsFocus()) view.releaseFocus()

    // The card itself takes the keyboard focus where the control that had
    // it went away and nothing safe to put it on shows (see the list's
    // focusOnCard): the keys change nothing there, and Tab goes on to the
    // card's controls. It shows its ring then; Tab never stops on it. (The
    // list may hand a card the focus of its own as it makes it: that is no
    // place for the focus, and it goes on from there.)
    property bool focusPlace: false
    Connections {
        target: card.Window.window
        enabled: card.focusPlace
        function onActiveFocusItemChanged() {
            // Until the focus is put somewhere else (not where the window
            // parks it as it releases it).
            const item = card.Window.activeFocusItem
            if (item && item !== card && (item.activeFocusOnTab || item.focusPlace === true))
                card.focusPlace = false
        }
    }
    function takeFocus() {
        focusPlace = true
        view.giveFocus(card)
    }
    readonly property bool visualFocus: activeFocus && focusPlace
    readonly property Item selectButton: selectCardButton
    FocusRing {
        shown: card.visualFocus
        inside: true
        controlRadius: card.radius
    }

    objectName: "reviewCard"
    implicitHeight: Math.max(artworkColumn.height, details.height) + 2 * padding
    radius: 11
    color: theme.field
    border.width: 1
    border.color: model.needsAttention ? tint(theme.accent, 0.55) : "transparent"

    // The two columns are placed by hand and stack their rows with
    // positioners, which place whatever shows each time a row shows, hides or
    // changes its height. Layouts laid out by other layouts do not hold up in
    // a card: the list builds the cards beyond sight a little at a time, the
    // model changing in between, and an inner layout whose rows changed
    // before the outer one was complete is left marked as changed and passes
    // no later change on, so a row shown since stays at the column's top and
    // one hidden since keeps its room. No layout here is laid out by another
    // layout where what it holds can change.
    readonly property real padding: 11

    // ---- The artwork column ----
    Column {
        id: artworkColumn
        x: card.padding
        y: card.padding
        width: 106
        spacing: 6

        Item {
            width: 106
            height: 106

            Rectangle {
                id: placeholder
                objectName: "coverPlaceholder"
                anchors.fill: parent
                radius: 9
                color: card.theme.background
                visible: cover.status !== Image.Ready
                readonly property color ink: card.lookupState === "noMatch" ? card.theme.accent : card.theme.muted

                ColumnLayout {
                    anchors.centerIn: parent
                    width: parent.width - 8
                    spacing: 7
                    BusyIndicator {
                        visible: card.lookupRunning
                        running: visible
                        Layout.alignment: Qt.AlignHCenter
                        Layout.preferredWidth: 18
                        Layout.preferredHeight: 18
                        padding: 0
                    }
                    Symbol {
                        visible: !card.lookupRunning
                        Layout.alignment: Qt.AlignHCenter
                        name: card.waiting ? "clock" : "photo.badge.exclamationmark"
                        color: placeholder.ink
                        size: 24
                    }
                    Text {
                        objectName: "placeholderText"
                        Layout.fillWidth: true
                        text: card.lookupState === "noMatch" ? qsTr("Nothing found") : card.model.lookupMessage
                        textFormat: Text.PlainText
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        maximumLineCount: 4
                        elide: Text.ElideRight
                        font.pixelSize: 9; font.weight: Font.DemiBold
                        color: placeholder.ink
                    }
                }
            }

            Image {
                id: cover
                objectName: "coverImage"
                anchors.fill: parent
                visible: status === Image.Ready
                source: card.model.selectedCoverSource
                sourceSize: Qt.size(212, 212)
                fillMode: Image.PreserveAspectCrop
                asynchronous: true
                cache: false
                smooth: true
                layer.enabled: false
            }
            // Rounds the cover's corners with the card's own colour.
            Rectangle {
                anchors.fill: parent
                anchors.margins: -4.5
                visible: cover.visible
                radius: 13.5
                color: "transparent"
                border.width: 5
                border.color: card.theme.field
            }
        }

        // Cover navigator.
        Row {
            visible: card.coverCount > 1
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 8
            PlainButton {
                objectName: "previousCoverButton"
                implicitWidth: 28; implicitHeight: 24
                contentItem: Item {
                    Symbol { anchors.centerIn: parent; name: "chevron.left"; color: card.theme.text; size: 12 }
                }
                onClicked: card.app.selectArtworkCover((card.model.selectedCoverIndex - 1 + card.coverCount) % card.coverCount,
                                                       card.cardID)
            }
            Text {
                objectName: "coverPosition"
                anchors.verticalCenter: parent.verticalCenter
                text: (card.model.selectedCoverIndex + 1) + " / " + card.coverCount
                font.pixelSize: 9; font.weight: Font.DemiBold
                color: card.theme.muted
            }
            PlainButton {
                objectName: "nextCoverButton"
                implicitWidth: 28; implicitHeight: 24
                contentItem: Item {
                    Symbol { anchors.centerIn: parent; name: "chevron.right"; color: card.theme.text; size: 12 }
                }
                onClicked: card.app.selectArtworkCover((card.model.selectedCoverIndex + 1) % card.coverCount, card.cardID)
            }
        }
        Text {
            visible: card.coverCount === 1
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("1 cover found")
            font.pixelSize: 9
            color: card.theme.muted
        }

        PlainButton {
            id: useForSelected
            objectName: "useForSelectedButton"
            visible: card.model.hasSelectedCover
            width: 106
            topPadding: 6; bottomPadding: 6
            radius: 6
            enabled: card.batchCount > 0 && !card.working
            fill: card.batchCount > 0 ? card.theme.accent : card.theme.background
            ToolTip.visible: hovered
            ToolTip.delay: 600
            ToolTip.text: qsTr("Apply only this artwork to every selected track. Metadata and filenames stay unchanged.")
            contentItem: ColumnLayout {
                spacing: 2
                readonly property color ink: card.batchCount > 0 ? Themes.accentInk : card.theme.muted
                Symbol { Layout.alignment: Qt.AlignHCenter; name: "photo.on.rectangle.angled"; color: parent.ink; size: 12 }
                Text {
                    Layout.alignment: Qt.AlignHCenter
                    text: qsTr("Use for selected")
                    font.pixelSize: 8; font.weight: Font.Bold; color: parent.ink
                }
                Text {
                    visible: card.batchCount > 0
                    Layout.alignment: Qt.AlignHCenter
                    text: card.batchCount + (card.batchCount === 1 ? qsTr(" track") : qsTr(" tracks"))
                    font.pixelSize: 8; font.weight: Font.Bold; color: parent.ink
                }
            }
            onClicked: card.app.applySelectedArtworkToBatch(card.cardID)
        }
    }

    // ---- The details column ----
    Column {
        id: details
        x: artworkColumn.x + artworkColumn.width + 13
        y: card.padding
        width: Math.max(0, card.width - x - card.padding)
        spacing: 7

        // Header row.
        RowLayout {
            objectName: "cardHeaderRow"
            width: parent.width
            spacing: 8
            CardButton {
                id: selectCardButton
                host: card
                objectName: "selectCardButton"
                symbol: card.model.batchSelected ? "checkmark.square.fill" : "square"
                title: card.model.batchSelected ? qsTr("Selected") : qsTr("Select")
                ink: card.model.batchSelected ? card.theme.accent : card.theme.muted
                onClicked: card.model.batchSelected = !card.model.batchSelected
            }
            Text {
                objectName: "cardTitle"
                Layout.fillWidth: true
                text: card.model.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: 14; font.weight: Font.Bold
                color: card.theme.text
            }
            CardButton {
                host: card
                objectName: "removeCardButton"
                symbol: "xmark"
                title: qsTr("Remove")
                enabled: !card.app.busy
                onClicked: card.app.removeArtworkCandidate(card.cardID)
            }
        }

        Text {
            objectName: "artistAlbumLine"
            width: parent.width
            text: [card.model.artist, card.model.album].filter(s => s !== "").join(" · ")
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font.pixelSize: 10
            color: card.theme.muted
        }
        Text {
            objectName: "currentFileLine"
            width: parent.width
            text: qsTr("Current: ") + card.model.fileName
            textFormat: Text.PlainText
            elide: Text.ElideMiddle
            maximumLineCount: 1
            font.pixelSize: 9
            color: card.theme.muted
        }

        // Attention row.
        Rectangle {
            id: attention
            objectName: "attentionRow"
            visible: card.model.needsAttention
            readonly property bool searching: { card.model.lookupState; card.app.unprocessedCount; return card.app.isSearching(card.cardID) }
            readonly property var issues: {
                const list = []
                for (const field of card.model.missingFields) list.push(field)
                if (card.model.artworkMissing) list.push(qsTr("Artwork missing"))
                if (card.model.artworkIncompatible) list.push(qsTr("Artwork compatibility"))
                if (card.model.filenameNeedsCleaning) list.push(qsTr("Filename"))
                if (card.model.hasDuplicateWarning) list.push(card.model.duplicateKind)
                return list
            }
            width: parent.width
            implicitHeight: attentionRow.implicitHeight + 14
            radius: 6
            color: card.theme.background

            RowLayout {
                id: attentionRow
                anchors.fill: parent
                anchors.margins: 7
                spacing: 6
                BusyIndicator {
                    visible: attention.searching
                    running: visible
                    Layout.preferredWidth: 12
                    Layout.preferredHeight: 12
                    padding: 0
                }
                Symbol {
                    visible: !attention.searching
                    name: "exclamationmark.triangle.fill"
                    color: card.theme.accent
                    size: 10
                }
                Text {
                    objectName: "attentionText"
                    Layout.fillWidth: true
                    text: attention.searching ? card.model.lookupMessage
                                              : qsTr("Needs attention: ") + attention.issues.join(", ")
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    font.pixelSize: 8; font.weight: Font.DemiBold
                    color: card.theme.accent
                }
                PlainButton {
                    objectName: "searchCardButton"
                    visible: !attention.searching
                    contentItem: Text {
                        text: qsTr("Search this file")
                        font.pixelSize: 8; font.weight: Font.Bold
                        color: card.theme.accent
                    }
                    onClicked: card.app.searchCandidate(card.cardID)
                }
            }
        }

        // Playback row.
        RowLayout {
            id: playbackRow
            objectName: "playbackRow"
            width: parent.width
            spacing: 7
            readonly property bool playing: card.app.playbackID === card.cardID && card.app.isPlaying
            PlainButton {
                objectName: "skipBackButton"
                implicitWidth: 25; implicitHeight: 24
                contentItem: Item { Symbol { anchors.centerIn: parent; name: "gobackward.15"; color: card.theme.text; size: 14 } }
                onClicked: card.app.skipPlayback(card.cardID, -15)
            }
            PlainButton {
                objectName: "playButton"
                implicitWidth: 28; implicitHeight: 24
                contentItem: Item {
                    Symbol {
                        objectName: "playSymbol"
                        anchors.centerIn: parent
                        name: playbackRow.playing ? "pause.fill" : "play.fill"
                        color: card.theme.text
                        size: 14
                    }
                }
                onClicked: card.app.togglePlayback(card.cardID)
            }
            Slider {
                id: slider
                objectName: "playbackSlider"
                focusPolicy: Qt.TabFocus
                Layout.fillWidth: true
                from: 0; to: 1
                padding: 0
                implicitHeight: 18
                background: Rectangle {
                    x: slider.leftPadding
                    y: slider.topPadding + slider.availableHeight / 2 - height / 2
                    width: slider.availableWidth
                    height: 4
                    radius: 2
                    color: card.theme.border
                    Rectangle {
                        width: slider.visualPosition * parent.width
                        height: parent.height
                        radius: 2
                        color: card.theme.accent
                    }
                }
                handle: Rectangle {
                    x: slider.leftPadding + slider.visualPosition * (slider.availableWidth - width)
                    y: slider.topPadding + slider.availableHeight / 2 - height / 2
                    width: 12
                    height: 12
                    radius: 6
                    color: card.theme.panel
                    border.width: 1
                    border.color: card.theme.border
                    FocusRing {
                        controlRadius: 6
                        shown: slider.visualFocus
                    }
                }
                value: { card.app.playbackTime; card.app.playbackID; return card.app.playbackFraction(card.cardID) }
                onMoved: card.app.seekPlayback(card.cardID, value)
            }
            Text {
                objectName: "playbackTime"
                Layout.preferredWidth: 86
                horizontalAlignment: Text.AlignRight
                text: { card.app.playbackTime; card.app.playbackID; card.model.duration; return card.app.playbackTimeText(card.cardID) }
                font.family: "JetBrains Mono"
                font.pixelSize: 8
                color: card.theme.muted
            }
            PlainButton {
                objectName: "skipForwardButton"
                implicitWidth: 25; implicitHeight: 24
                contentItem: Item { Symbol { anchors.centerIn: parent; name: "goforward.15"; color: card.theme.text; size: 14 } }
                onClicked: card.app.skipPlayback(card.cardID, 15)
            }
        }

        // Technical line.
        Text {
            objectName: "technicalLine"
            width: parent.width
            text: ReviewScreen.technicalDetails(card.model.duration, card.model.sampleRate, card.model.codec,
                                                card.model.bitDepth, card.model.bitrate, card.model.fileSize)
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 8
            color: card.theme.muted
        }

        // Duplicate row.
        Rectangle {
            objectName: "duplicateRow"
            visible: card.model.hasDuplicateWarning
            width: parent.width
            implicitHeight: duplicateRow.implicitHeight + 14
            radius: 6
            color: card.theme.background
            RowLayout {
                id: duplicateRow
                anchors.fill: parent
                anchors.margins: 7
                spacing: 6
                Text {
                    Layout.fillWidth: true
                    text: card.model.duplicateKind
                    font.pixelSize: 8; font.weight: Font.Bold
                    color: card.theme.text
                }
                PlainButton {
                    id: keepBothButton
                    objectName: "keepBothButton"
                    contentItem: Text { text: qsTr("Keep both"); font.pixelSize: 8; font.weight: Font.DemiBold; color: card.theme.text }
                    // The row goes with the warning: the focus stays on the
                    // card, not on whatever control comes next (nor on the
                    // button, hidden with the row).
                    onClicked: {
                        if (activeFocus) {
                            const list = card.ListView.view
                            card.view.handOnFocus(() => {
                                const now = card.view.activeFocusItem
                                if (list && (card.view.focusNowhere() || now === keepBothButton))
                                    list.focusOnCard(card)
                            })
                        }
                        card.app.ignoreDuplicateWarning(card.cardID)
                    }
                }
                PlainButton {
                    objectName: "revealButton"
                    contentItem: Text { text: qsTr("Reveal"); font.pixelSize: 8; font.weight: Font.DemiBold; color: card.theme.text }
                    onClicked: card.app.revealInFinder(card.cardID)
                }
                PlainButton {
                    objectName: "trashButton"
                    contentItem: Text { text: qsTr("Move to Trash"); font.pixelSize: 8; font.weight: Font.DemiBold; color: card.theme.accent }
                    onClicked: {
                        card.view.openedFrom(this, null)
                        card.app.moveToTrash(card.cardID)
                    }
                }
            }
        }

        // Filename choice strip.
        Rectangle {
            objectName: "filenameChoices"
            width: parent.width
            implicitHeight: choiceRow.implicitHeight + 4
            radius: 7
            color: card.theme.background
            RowLayout {
                id: choiceRow
                anchors.fill: parent
                anchors.margins: 2
                spacing: 3
                Repeater {
                    model: ["Original", "Suggested", "Custom"]
                    PlainButton {
                        required property string modelData
                        readonly property bool chosen: card.model.filenameChoice === modelData
                        objectName: "filenameChoice_" + modelData
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        topPadding: 7; bottomPadding: 7
                        radius: 5
                        fill: chosen ? card.theme.accent : "transparent"
                        focusRingInside: true
                        focusInk: chosen ? Themes.accentInk : card.theme.text
                        contentItem: Text {
                            text: parent.modelData
                            horizontalAlignment: Text.AlignHCenter
                            font.pixelSize: 10; font.weight: Font.DemiBold
                            color: parent.chosen ? Themes.accentInk : card.theme.muted
                        }
                        onClicked: card.model.filenameChoice = modelData
                    }
                }
            }
        }

        // Filename line or field.
        Text {
            objectName: "filenameLine"
            visible: card.model.filenameChoice !== "Custom"
            width: parent.width
            text: card.model.filenameChoice === "Suggested" ? card.model.suggestedName : card.model.fileName
            textFormat: Text.PlainText
            elide: Text.ElideMiddle
            maximumLineCount: 1
            font.pixelSize: 10; font.weight: Font.Medium
            color: card.theme.text
        }
        InputField {
            visible: card.model.filenameChoice === "Custom"
            width: parent.width
            inputName: "customNameField"
            radius: 6
            color: card.theme.background
            horizontalPadding: 8
            verticalPadding: 6
            value: card.model.customName
            placeholderText: qsTr("Filename")
            textColour: card.theme.text
            placeholderColour: card.theme.muted
            selectionColour: card.theme.accent
            selectedTextColour: Themes.accentInk
            font.pixelSize: 10
            font.weight: Font.Medium
            onEdited: (text) => card.model.customName = text
        }

        // "Update music tags" switch.
        PlainButton {
            objectName: "updateTagsButton"
            width: parent.width
            leftPadding: 8; rightPadding: 8; topPadding: 6; bottomPadding: 6
            radius: 6
            fill: card.theme.background
            contentItem: RowLayout {
                spacing: 8
                Symbol {
                    name: card.model.updateTags ? "checkmark.square.fill" : "square"
                    color: card.model.updateTags ? card.theme.accent : card.theme.muted
                    size: 13
                }
                ColumnLayout {
                    spacing: 1
                    Layout.fillWidth: true
                    Text { text: qsTr("Update music tags"); font.pixelSize: 10; font.weight: Font.DemiBold; color: card.theme.text }
                    Text {
                        Layout.fillWidth: true
                        text: qsTr("Title, artist, album, album artist, genre and release date")
                        elide: Text.ElideRight
                        font.pixelSize: 8; color: card.theme.muted
                    }
                }
                Text {
                    text: card.model.updateTags ? qsTr("ON") : qsTr("OFF")
                    font.pixelSize: 9; font.weight: Font.ExtraBold
                    color: card.model.updateTags ? card.theme.accent : card.theme.muted
                }
            }
            onClicked: card.model.updateTags = !card.model.updateTags
        }

        // Tag fields.
        Column {
            objectName: "tagFields"
            visible: card.model.updateTags
            width: parent.width
            spacing: 7
            RowLayout {
                width: parent.width
                spacing: 6
                TagField { host: card; label: "ARTIST"; role: "artist" }
                TagField { host: card; label: "TITLE"; role: "title" }
            }
            RowLayout {
                width: parent.width
                spacing: 6
                TagField { host: card; label: "ALBUM"; role: "album" }
                TagField { host: card; label: "ALBUM ARTIST"; role: "albumArtist" }
            }
            RowLayout {
                width: parent.width
                spacing: 6
                TagField { host: card; label: "GENRE"; role: "genre" }
                TagField { host: card; label: "DATE"; role: "releaseDate"; fixedWidth: 72 }
            }
        }

        // Own-artwork section.
        Column {
            objectName: "ownArtworkSection"
            visible: ["audited", "ready", "noMatch", "unchanged"].indexOf(card.lookupState) >= 0
            width: parent.width
            spacing: 4
            Text {
                text: qsTr("FIND YOUR OWN ARTWORK")
                font.pixelSize: 7; font.weight: Font.ExtraBold; font.letterSpacing: 0.7
                color: card.theme.muted
            }
            PlainButton {
                objectName: "ownArtworkButton"
                width: parent.width
                leftPadding: 10; rightPadding: 10; topPadding: 8; bottomPadding: 8
                radius: 6
                fill: card.theme.background
                outline: card.theme.border
                contentItem: RowLayout {
                    spacing: 7
                    Symbol { name: "magnifyingglass"; color: card.theme.text; size: 12 }
                    Text {
                        Layout.fillWidth: true
                        text: card.coverCount === 0 ? qsTr("Search Google Images for this filename")
                                                    : qsTr("See more in Google Images")
                        elide: Text.ElideRight
                        font.pixelSize: 10; font.weight: Font.Bold
                        color: card.theme.text
                    }
                    Symbol { name: "arrow.up.right.square"; color: card.theme.text; size: 12 }
                }
                onClicked: {
                    // The search opens in a window of its own.
                    card.view.openedFrom(this, null)
                    card.app.openArtworkSearch(card.cardID)
                }
            }
            Text {
                visible: card.model.manualArtworkStatus !== ""
                width: parent.width
                text: card.model.manualArtworkStatus
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 8; font.weight: Font.Medium
                color: card.theme.muted
            }
        }
    }
}
