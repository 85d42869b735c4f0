import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Dialogs
import QtQuick.Layouts
import QtQuick.Shapes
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
    width: 760
    height: 840
    minimumWidth: 640
    minimumHeight: 700
    visible: true
    color: theme.background

    font.family: "Inter"
    font.pixelSize: 13

    palette {
        window: theme.background
        windowText: theme.text
        base: theme.field
        alternateBase: theme.panel
        text: theme.text
        button: theme.field
        buttonText: theme.text
        brightText: theme.text
        highlight: theme.accent
        highlightedText: Themes.accentInk
        light: theme.panel
        midlight: theme.field
        mid: theme.border
        dark: theme.muted
        shadow: theme.border
        placeholderText: theme.muted
        toolTipBase: theme.panel
        toolTipText: theme.text
        link: theme.accent
    }

    Shape {
        id: backdrop
        anchors.fill: parent

        ShapePath {
            strokeWidth: -1
            fillGradient: LinearGradient {
                x1: 0
                y1: 0
                x2: backdrop.width
                y2: backdrop.height
                GradientStop { position: 0; color: contentView.theme.background }
                GradientStop { position: 0.5; color: contentView.theme.backgroundEnd }
                GradientStop { position: 1; color: contentView.theme.background }
            }
            startX: 0
            startY: 0
            PathLine { x: backdrop.width; y: 0 }
            PathLine { x: backdrop.width; y: backdrop.height }
            PathLine { x: 0; y: backdrop.height }
            PathLine { x: 0; y: 0 }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Header {
            view: contentView
            Layout.fillWidth: true
        }

        Loader {
            id: centralArea
            Layout.fillWidth: true
            Layout.fillHeight: true
            sourceComponent: contentView.downloadView ? scrolledCentre : fixedCentre
        }

        Footer {
            view: contentView
            Layout.fillWidth: true
        }
    }

    // The download view scrolls; the artwork view's review list scrolls by itself.
    Component {
        id: scrolledCentre

        ScrollView {
            id: scroller
            objectName: "centralScroll"
            contentWidth: availableWidth
            clip: true

            CentralContent {
                view: contentView
                width: scroller.availableWidth
                height: implicitHeight
                offeredWidth: contentView.width
            }
        }
    }

    Component {
        id: fixedCentre

        CentralContent {
            view: contentView
            offeredWidth: contentView.width
            fillsHeight: true
        }
    }

    // A dialog is made for each request, so that it always opens at the
    // folder it is given.
    Component {
        id: folderDialogComponent

        FolderDialog {
            id: dialog
            objectName: "folderDialog"
            onAccepted: {
                contentView.model.folderDialog.answer(selectedFolder)
                dialog.destroy()
            }
            onRejected: {
                contentView.model.folderDialog.cancel()
                dialog.destroy()
            }
        }
    }

    Connections {
        target: contentView.model.folderDialog

        function onRequested(title, startFolder) {
            const dialog = folderDialogComponent.createObject(contentView, {
                title: title,
                currentFolder: ModelActions.existingFolder(startFolder)
            })
            dialog.open()
        }
    }
}
