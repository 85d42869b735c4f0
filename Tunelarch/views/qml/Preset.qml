import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tunelarch

// A preset of the filename builder: which of artist, album and title the
// names take.
PlainButton {
    required property var host
    id: preset
    property string title
    property bool artist
    property bool album
    property bool titlePart
    Layout.fillWidth: true
    Layout.preferredWidth: 1
    topPadding: 6; bottomPadding: 6
    radius: 6
    fill: host.theme.field
    contentItem: Text {
        text: preset.title
        horizontalAlignment: Text.AlignHCenter
        elide: Text.ElideRight
        font.pixelSize: 8; font.weight: Font.DemiBold
        color: host.theme.text
    }
    onClicked: {
        host.model.batchFilenameArtistEnabled = artist
        host.model.batchFilenameAlbumEnabled = album
        host.model.batchFilenameTitleEnabled = titlePart
    }
}
