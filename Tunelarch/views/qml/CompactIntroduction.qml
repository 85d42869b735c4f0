import QtQuick
import QtQuick.Layouts
import Tunelarch

// The one-row introduction of the narrow arrangement.
RowLayout {
    id: introduction

    required property var view
    readonly property bool downloadView: view.model.selectedView === "Download audio"

    objectName: "compactIntroduction"
    spacing: 14

    IconTile {
        objectName: "compactIntroductionTile"
        color: introduction.view.theme.accent
        radius: 12
        tileSize: 52
        symbolSize: 23
        symbol: introduction.downloadView ? "arrow.down" : "photo.on.rectangle.angled"
    }

    ColumnLayout {
        spacing: 3
        Layout.fillWidth: true

        Text {
            text: introduction.downloadView ? qsTr("AUDIO DOWNLOAD UTILITY") : qsTr("LOCAL MUSIC LIBRARY")
            color: introduction.view.theme.accent
            font.pixelSize: 9
            font.weight: Font.ExtraBold
            font.letterSpacing: 1.2
        }
        Text {
            Layout.fillWidth: true
            text: introduction.downloadView ? qsTr("Bring the track. Keep the quality.")
                                            : qsTr("Find the cover. Fix the file.")
            color: introduction.view.theme.text
            elide: Text.ElideRight
            font.pixelSize: 22
            font.weight: Font.Bold
            font.letterSpacing: -0.7
        }
    }
}
