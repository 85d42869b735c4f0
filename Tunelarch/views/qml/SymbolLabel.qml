import QtQuick

// A symbol followed by a title, in one colour and font.
Row {
    id: label

    property string symbol
    property string text
    property color color: "black"
    property real pixelSize: 13
    property int weight: Font.Normal

    spacing: Math.round(pixelSize * 0.45)

    Symbol {
        anchors.verticalCenter: parent.verticalCenter
        name: label.symbol
        color: label.color
        size: Math.round(label.pixelSize * 1.15)
    }
    Text {
        anchors.verticalCenter: parent.verticalCenter
        text: label.text
        textFormat: Text.PlainText
        color: label.color
        font.pixelSize: label.pixelSize
        font.weight: label.weight
    }
}
