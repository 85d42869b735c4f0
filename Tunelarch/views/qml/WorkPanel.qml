import QtQuick
import QtQuick.Layouts
import Tunelarch

// The card with the view switcher and the screen of the selected view.
Item {
    id: workPanel

    required property var view
    readonly property bool downloadView: view.model.selectedView === "Download audio"

    objectName: "workPanel"
    implicitHeight: content.implicitHeight + 52
    // In the artwork view: the card's height besides the review list's own
    // (which reaches a little into the card's padding, see below).
    readonly property real reviewChrome: 52 + switcher.implicitHeight + content.spacing
                                         - (screen.item && screen.item.reviewInset ? 2 * screen.item.reviewInset : 0)

    readonly property url artworkScreen: Qt.resolvedUrl("ArtworkScreen.qml")
    onDownloadViewChanged: screen.choose()

    // Once the window has shown its first frame, the album-art screen is
    // compiled in the background, so that the first switch to it does not
    // wait for that.
    property Component compiledArtworkScreen: null
    Connections {
        target: workPanel.Window.window
        enabled: workPanel.compiledArtworkScreen === null
        function onFrameSwapped() {
            workPanel.compiledArtworkScreen = Qt.createComponent(workPanel.artworkScreen, Component.Asynchronous)
        }
    }

    // A soft shadow under the card: black at 0.3, blur radius 28, 15 down.
    // It is laid from its pieces, each corner whole and each side stretched
    // along its length: a border image's borders are taken in other units
    // by some renderers at a scale factor, which cut its sides into bands.
    Item {
        id: shadow
        objectName: "workPanelShadow"
        readonly property int blur: 28
        readonly property int corner: 18
        // A corner piece reaches as far along the sides as the blur takes
        // to settle (a quarter of the provider's picture).
        readonly property int edge: corner + blur + Math.ceil(blur * 3 / 2)

        x: -blur
        y: -blur + 15
        width: parent.width + 2 * blur
        height: parent.height + 2 * blur
        opacity: 0.3

        Repeater {
            model: [
                { piece: "topLeft", column: 0, row: 0 }, { piece: "top", column: 1, row: 0 },
                { piece: "topRight", column: 2, row: 0 }, { piece: "left", column: 0, row: 1 },
                { piece: "right", column: 2, row: 1 }, { piece: "bottomLeft", column: 0, row: 2 },
                { piece: "bottom", column: 1, row: 2 }, { piece: "bottomRight", column: 2, row: 2 }
            ]
            Image {
                required property var modelData
                readonly property real middleWidth: Math.max(0, shadow.width - 2 * shadow.edge)
                readonly property real middleHeight: Math.max(0, shadow.height - 2 * shadow.edge)

                x: [0, shadow.edge, shadow.edge + middleWidth][modelData.column]
                y: [0, shadow.edge, shadow.edge + middleHeight][modelData.row]
                width: modelData.column === 1 ? middleWidth : shadow.edge
                height: modelData.row === 1 ? middleHeight : shadow.edge
                source: "image://shadow/" + shadow.corner + "/" + shadow.blur + "/" + modelData.piece
                fillMode: Image.Stretch
                smooth: true
            }
        }
    }

    Rectangle {
        anchors.fill: parent
        radius: 18
        color: workPanel.view.theme.panel
    }

    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 26
        spacing: 20

        ViewSwitcher {
            id: switcher
            view: workPanel.view
            Layout.fillWidth: true
        }

        // The album-art screen comes from a file of its own, built the first
        // time it is shown: inline, it was compiled, cards, editor and all,
        // before every start's first frame.
        Loader {
            id: screen
            Layout.fillWidth: true
            Layout.fillHeight: !workPanel.downloadView

            function choose() {
                if (workPanel.downloadView)
                    sourceComponent = downloadScreen
                else
                    setSource(workPanel.artworkScreen, { view: workPanel.view })
            }
            Component.onCompleted: choose()
        }
    }

    Rectangle {
        anchors.fill: parent
        color: "transparent"
        radius: 18
        border.width: 1
        border.color: workPanel.view.theme.border
    }

    Component {
        id: downloadScreen

        ColumnLayout {
            spacing: 20

            DownloadPanel {
                view: workPanel.view
                Layout.fillWidth: true
            }
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 1
                color: workPanel.view.theme.border
            }
            StatusPanel {
                view: workPanel.view
                Layout.fillWidth: true
            }
        }
    }
}
