import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tunelarch

// The batch editor: shared tag values for the selected cards, then the
// filename builder. Every control writes a model property or calls one model
// operation; the drafts live in the model.
Rectangle {
    id: editor

    required property var view
    readonly property var model: view.model
    readonly property var theme: view.theme
    readonly property int selected: model.batchSelectedCount
    readonly property bool working: model.busy || model.auditActive || model.artworkSearchActive

    function tint(c, a) { return Qt.rgba(c.r, c.g, c.b, a) }
    function tracks(n) { return n + (n === 1 ? qsTr(" track") : qsTr(" tracks")) }

    objectName: "batchMetadataEditor"
    implicitHeight: content.implicitHeight + 22
    radius: 9
    color: theme.background
    border.width: 1
    border.color: theme.border

    ColumnLayout {
        id: content
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 11
        spacing: 10

        SectionHeader { host: editor;
            title: qsTr("BATCH METADATA EDITOR")
            subtitle: editor.selected + qsTr(" selected · enable only the fields that should be replaced")
            SmallAccentButton { host: editor;
                objectName: "clearFieldsButton"
                symbol: "xmark.circle.fill"
                title: qsTr("Clear fields")
                onClicked: editor.model.clearBatchMetadataDraft()
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 7
            MetadataField { host: editor; label: "ARTIST"; enabledName: "batchArtistEnabled"; valueName: "batchArtist" }
            MetadataField { host: editor; label: "TITLE"; enabledName: "batchTitleEnabled"; valueName: "batchTitle" }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 7
            MetadataField { host: editor; label: "ALBUM"; enabledName: "batchAlbumEnabled"; valueName: "batchAlbum" }
            MetadataField { host: editor; label: "ALBUM ARTIST"; enabledName: "batchAlbumArtistEnabled"; valueName: "batchAlbumArtist" }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 7
            MetadataField { host: editor; label: "GENRE"; enabledName: "batchGenreEnabled"; valueName: "batchGenre" }
            MetadataField { host: editor; label: "DATE"; enabledName: "batchDateEnabled"; valueName: "batchDate" }
        }
        WideAccentButton { host: editor;
            objectName: "applyBatchFieldsButton"
            title: qsTr("Apply selected fields to ") + editor.tracks(editor.selected)
            symbol: "arrow.down.doc.fill"
            enabled: editor.selected > 0 && editor.model.hasEnabledBatchMetadata && !editor.working
            onClicked: editor.model.applyBatchMetadataDraft()
        }
        Text {
            Layout.fillWidth: true
            text: qsTr("This stages the edits only. Nothing is written until you review the tracks and press the fixed Apply changes button.")
            font.pixelSize: 8
            color: editor.theme.muted
            wrapMode: Text.WordWrap
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: editor.theme.border
        }

        SectionHeader { host: editor;
            title: qsTr("BATCH FILENAME BUILDER")
            subtitle: qsTr("Build a separate clean filename for every selected track")
            SmallAccentButton { host: editor;
                objectName: "resetFilenameButton"
                symbol: "arrow.counterclockwise.circle.fill"
                title: qsTr("Reset filename")
                onClicked: editor.model.resetBatchFilenameDraft()
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            Preset { host: editor; objectName: "presetArtistTitle"; title: "Artist - Title"; artist: true; album: false; titlePart: true }
            Preset { host: editor; objectName: "presetTitleOnly"; title: "Title only"; artist: false; album: false; titlePart: true }
            Preset { host: editor; objectName: "presetAlbumTitle"; title: "Album - Title"; artist: false; album: true; titlePart: true }
            Preset { host: editor; objectName: "presetAll"; title: "Artist - Album - Title"; artist: true; album: true; titlePart: true }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            FilenameToggle { host: editor; objectName: "filenameArtistToggle"; label: "ARTIST"; flagName: "batchFilenameArtistEnabled" }
            FilenameToggle { host: editor; objectName: "filenameAlbumToggle"; label: "ALBUM"; flagName: "batchFilenameAlbumEnabled" }
            FilenameToggle { host: editor; objectName: "filenameTitleToggle"; label: "TITLE"; flagName: "batchFilenameTitleEnabled" }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            FilenameToggle { host: editor;
                objectName: "cleanTitleToggle"
                label: qsTr("Clean repeated and promotional text")
                flagName: "batchFilenameCleanTitle"
            }
            FilenameToggle { host: editor;
                objectName: "updateTitleTagToggle"
                label: qsTr("Update the Title tag too")
                flagName: "batchFilenameUpdateTitleTag"
                enabled: editor.model.batchFilenameCleanTitle && editor.model.batchFilenameTitleEnabled
            }
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: previewColumn.implicitHeight + 16
            radius: 6
            color: editor.theme.field
            ColumnLayout {
                id: previewColumn
                anchors.fill: parent
                anchors.margins: 8
                spacing: 3
                Text {
                    text: qsTr("FIRST SELECTED TRACK PREVIEW")
                    font.pixelSize: 7; font.weight: Font.ExtraBold; font.letterSpacing: 0.7
                    color: editor.theme.muted
                }
                TextEdit {
                    objectName: "filenamePreview"
                    Layout.fillWidth: true
                    Layout.maximumHeight: font.pixelSize * 2.6
                    clip: true
                    readOnly: true
                    selectByMouse: true
                    text: editor.model.batchFilenamePreview
                    textFormat: TextEdit.PlainText
                    wrapMode: TextEdit.Wrap
                    font.pixelSize: 10; font.weight: Font.DemiBold
                    color: editor.theme.text
                    selectionColor: editor.theme.accent
                    selectedTextColor: Themes.accentInk
                }
            }
        }
        WideAccentButton { host: editor;
            objectName: "stageFilenamesButton"
            title: qsTr("Stage filenames for ") + editor.tracks(editor.selected)
            symbol: "textformat.abc"
            enabled: editor.selected > 0 && editor.model.hasEnabledBatchFilenameFields && !editor.working
                     && editor.model.metadataLookupIDs.length === 0
            onClicked: editor.model.applyBatchFilenameDraft()
        }
        Text {
            Layout.fillWidth: true
            text: qsTr("The filename is staged as Custom on each card. Nothing is renamed until you press the fixed Apply changes button.")
            font.pixelSize: 8
            color: editor.theme.muted
            wrapMode: Text.WordWrap
        }
    }
}
