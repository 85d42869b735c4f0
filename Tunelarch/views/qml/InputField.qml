import QtQuick
import QtQuick.Controls.Basic

// A plain text field on a rounded fill. It shows the value it is given and
// reports every keystroke through edited(); while it is not being edited it
// shows the start of its text. The focus ring marks it while it has the
// keyboard focus.
Rectangle {
    id: frame

    property string value
    property alias placeholderText: input.placeholderText
    property alias inputName: input.objectName
    property alias font: input.font
    property alias input: input
    property color textColour: "black"
    property color placeholderColour: "gray"
    property color selectionColour: "orange"
    property color selectedTextColour: "black"
    property real horizontalPadding: 7
    property real verticalPadding: 5

    signal edited(string text)
    signal accepted()

    implicitHeight: input.implicitHeight + 2 * verticalPadding
    opacity: enabled ? 1 : 0.55

    function showStart() {
        input.cursorPosition = 0
        input.ensureVisible(0)
    }

    TextField {
        id: input
        anchors.fill: parent
        anchors.leftMargin: frame.horizontalPadding
        anchors.rightMargin: frame.horizontalPadding
        anchors.topMargin: frame.verticalPadding
        anchors.bottomMargin: frame.verticalPadding
        padding: 0
        background: null
        text: frame.value
        color: frame.textColour
        placeholderTextColor: frame.placeholderColour
        selectionColor: frame.selectionColour
        selectedTextColor: frame.selectedTextColour
        onTextEdited: frame.edited(text)
        onAccepted: frame.accepted()
        onActiveFocusChanged: if (!activeFocus) frame.showStart()
        onTextChanged: if (!activeFocus) frame.showStart()
        Component.onCompleted: frame.showStart()
    }

    FocusRing {
        controlRadius: frame.radius
        shown: input.activeFocus
    }
}
