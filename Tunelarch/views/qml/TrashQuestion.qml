import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Templates as T
import Tunelarch

// The question before a file goes to the Trash, as the model words it. It
// blocks the window until answered: "Move to Trash" (the default, pressed by
// Return) confirms; "Cancel", Escape or any other way out keeps the file.
// Closed, it gives the keyboard focus back to the control that asked.
Popup {
    id: question

    required property var view
    property string cardID
    property string messageText
    property string informativeText
    property bool answered: false

    function ask(id, title, informative) {
        // A newer question takes the place of one still open.
        cardID = id
        messageText = title
        informativeText = informative
        answered = false
        if (!opened)
            open()
        focusDefault()
    }

    // The default button has the keyboard focus, with its ring, every time
    // the question opens: it may have it back already, as the popup gives
    // its focus back on opening.
    function focusDefault() {
        moveButton.forceActiveFocus(Qt.TabFocusReason)
        moveButton.focusReason = Qt.TabFocusReason
    }

    function answer(confirmed) {
        if (answered)
            return
        answered = true
        const id = cardID
        close()
        view.model.answerTrashConfirmation(id, confirmed)
    }

    objectName: "trashQuestion"
    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(400, view.width - 48)
    // Never taller than the window leaves it.
    height: Math.min(implicitHeight, view.height - 48)
    modal: true
    focus: true
    padding: 22
    closePolicy: Popup.CloseOnEscape

    onOpened: focusDefault()
    // The focus goes back to the control that asked (see Main.returnFocus).
    onClosed: {
        answer(false)
        view.returnFocus()
    }

    T.Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.35) }

    background: Rectangle {
        color: question.view.theme.panel
        radius: 12
        border.width: 1
        border.color: question.view.theme.border
    }

    contentItem: ColumnLayout {
        spacing: 10

        // The words scroll when the window is too short for them; the
        // buttons below always stay in sight.
        ScrollView {
            id: words
            objectName: "trashQuestionWords"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: wordColumn.implicitHeight
            Layout.minimumHeight: 0
            contentWidth: availableWidth
            contentHeight: wordColumn.implicitHeight
            clip: true

            ColumnLayout {
                id: wordColumn
                width: words.availableWidth
                spacing: 10

                Text {
                    objectName: "trashQuestionTitle"
                    Layout.fillWidth: true
                    text: question.messageText
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 14
                    font.weight: Font.Bold
                    color: question.view.theme.text
                }
                Text {
                    objectName: "trashQuestionText"
                    Layout.fillWidth: true
                    text: question.informativeText
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 12
                    color: question.view.theme.muted
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 8
            spacing: 10

            Item { Layout.fillWidth: true }
            PlainButton {
                objectName: "trashCancelButton"
                leftPadding: 14; rightPadding: 14; topPadding: 8; bottomPadding: 8
                radius: 7
                fill: question.view.theme.field
                contentItem: Text {
                    text: qsTr("Cancel")
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                    color: question.view.theme.text
                }
                onClicked: question.answer(false)
            }
            PlainButton {
                id: moveButton
                objectName: "trashConfirmButton"
                leftPadding: 14; rightPadding: 14; topPadding: 8; bottomPadding: 8
                radius: 7
                fill: question.view.theme.accent
                contentItem: Text {
                    text: qsTr("Move to Trash")
                    font.pixelSize: 12
                    font.weight: Font.Bold
                    color: Themes.accentInk
                }
                onClicked: question.answer(true)
            }
        }
    }
}
