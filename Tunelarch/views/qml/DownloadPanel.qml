import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tunelarch

// The form of the "Download audio" view: the link, the output folder and the
// button that starts the download. It keeps no state of its own.
ColumnLayout {
    id: panel

    required property var view
    readonly property var model: view.model
    readonly property var theme: view.theme
    // The link is not trimmed here: a link of spaces is not empty.
    readonly property bool formEmpty: model.youtubeURL === "" && model.results.count === 0

    objectName: "downloadPanel"
    spacing: 11

    RowLayout {
        Layout.fillWidth: true

        Text {
            text: qsTr("YOUTUBE LINK")
            color: panel.theme.text
            font.pixelSize: 10
            font.weight: Font.ExtraBold
            font.letterSpacing: 1.1
        }

        Item { Layout.fillWidth: true }

        PlainButton {
            id: clearButton
            objectName: "clearDownloadButton"
            enabled: !panel.model.busy && !panel.formEmpty
            // It draws its own empty look; a run leaves its colours alone.
            fadesWhenDisabled: false
            leftPadding: 10
            rightPadding: 10
            topPadding: 7
            bottomPadding: 7
            radius: 7
            fill: Qt.rgba(panel.theme.accent.r, panel.theme.accent.g, panel.theme.accent.b, panel.formEmpty ? 0.04 : 0.12)
            outline: Qt.rgba(panel.theme.accent.r, panel.theme.accent.g, panel.theme.accent.b, panel.formEmpty ? 0.12 : 0.45)
            contentItem: SymbolLabel {
                symbol: "xmark.circle.fill"
                text: qsTr("Clear download")
                pixelSize: 10
                weight: Font.DemiBold
                color: panel.formEmpty ? Qt.rgba(panel.theme.muted.r, panel.theme.muted.g, panel.theme.muted.b, 0.45)
                                       : panel.theme.accent
            }
            onClicked: panel.model.clearDownloadForm()
        }
    }

    InputField {
        id: linkField
        Layout.fillWidth: true
        inputName: "linkField"
        radius: 10
        color: panel.theme.field
        border.width: 1
        border.color: panel.theme.border
        horizontalPadding: 14
        verticalPadding: 14
        value: panel.model.youtubeURL
        placeholderText: "https://youtu.be/…"
        textColour: panel.theme.text
        placeholderColour: panel.theme.muted
        selectionColour: panel.theme.accent
        selectedTextColour: Themes.accentInk
        font.pixelSize: 13
        onEdited: (text) => panel.model.youtubeURL = text
    }

    SymbolLabel {
        objectName: "musicModeNote"
        visible: panel.model.isYouTubeMusicInput
        Layout.leftMargin: 2
        Layout.rightMargin: 2
        symbol: "music.note"
        text: qsTr("YouTube Music audio mode · best audio only · catalogue metadata checked after download")
        pixelSize: 10
        weight: Font.DemiBold
        color: panel.theme.accent
    }

    RowLayout {
        Layout.fillWidth: true
        Layout.topMargin: 4
        Layout.bottomMargin: 4

        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true

            Text {
                text: qsTr("SAVE TO")
                color: panel.theme.text
                font.pixelSize: 9
                font.weight: Font.ExtraBold
                font.letterSpacing: 1
            }
            Text {
                objectName: "outputFolderText"
                Layout.fillWidth: true
                text: panel.model.outputFolderPath
                textFormat: Text.PlainText
                color: panel.theme.muted
                font.pixelSize: 11
                elide: Text.ElideMiddle
                maximumLineCount: 1
            }
        }

        PushButton {
            objectName: "changeFolderButton"
            text: qsTr("Change…")
            onClicked: {
                panel.view.openedFrom(this, null)
                panel.model.chooseOutputFolder()
            }
        }
    }

    PlainButton {
        id: prepareButton
        objectName: "prepareButton"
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
                text: qsTr("Prepare audio")
                color: Themes.accentInk
                font.pixelSize: 13
                font.weight: Font.Bold
            }
            Item { Layout.fillWidth: true }
            Symbol {
                name: "arrow.down.to.line"
                color: Themes.accentInk
                size: 15
            }
        }
        onClicked: panel.model.downloadAudio()
    }

    Text {
        Layout.fillWidth: true
        text: qsTr("Files are named Artist - Song name.mp3. Only download media you have permission to save.")
        color: panel.theme.muted
        font.pixelSize: 10
        wrapMode: Text.WordWrap
    }
}
