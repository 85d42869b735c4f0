import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tunelarch

// A small filled button of the card with a symbol and a title.
PlainButton {
    id: cardButton
    required property var host
    property string symbol
    property string title
    property color ink: host.theme.muted
    leftPadding: 8; rightPadding: 8; topPadding: 5; bottomPadding: 5
    radius: 6
    fill: host.theme.background
    contentItem: SymbolLabel {
        symbol: cardButton.symbol; text: cardButton.title
        pixelSize: 9; weight: Font.DemiBold; color: cardButton.ink
    }
}
