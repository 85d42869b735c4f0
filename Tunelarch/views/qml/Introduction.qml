import QtQuick
import QtQuick.Layouts
import Tunelarch

// The introduction column of the wide arrangement.
ColumnLayout {
    id: introduction

    required property var view
    readonly property bool downloadView: view.model.selectedView === "Download audio"

    objectName: "introduction"
    spacing: 15

    IconTile {
        color: introduction.view.theme.accent
        radius: 14
        tileSize: 64
        symbolSize: 31
        symbol: "arrow.down"
    }

    Text {
        objectName: "introductionEyebrow"
        text: introduction.downloadView ? qsTr("AUDIO DOWNLOAD UTILITY") : qsTr("LOCAL MUSIC LIBRARY")
        color: introduction.view.theme.accent
        font.pixelSize: 10
        font.weight: Font.ExtraBold
        font.letterSpacing: 1.4
    }

    Text {
        objectName: "introductionHeadline"
        Layout.fillWidth: true
        text: introduction.downloadView ? qsTr("Bring the track.\nKeep the quality.")
                                        : qsTr("Find the cover.\nFix the file.")
        color: introduction.view.theme.text
        wrapMode: Text.WordWrap
        font.pixelSize: 39
        font.weight: Font.Bold
        font.letterSpacing: -1.5
        lineHeightMode: Text.FixedHeight
        lineHeight: headlineMetrics.lineSpacing - 4

        FontMetrics {
            id: headlineMetrics
            font.pixelSize: 39
            font.weight: Font.Bold
        }
    }

    Text {
        objectName: "introductionDescription"
        Layout.fillWidth: true
        text: introduction.downloadView
              ? qsTr("Paste one YouTube song or a playlist. Tunelarch saves the best available audio as neatly named MP3 files.")
              : qsTr("Select existing MP3s. Tunelarch identifies each song, previews the artwork and suggests a clean filename before you approve any change.")
        color: introduction.view.theme.muted
        wrapMode: Text.WordWrap
        font.pixelSize: 14
        lineHeightMode: Text.FixedHeight
        lineHeight: descriptionMetrics.lineSpacing + 3

        FontMetrics {
            id: descriptionMetrics
            font.pixelSize: 14
        }
    }
}
