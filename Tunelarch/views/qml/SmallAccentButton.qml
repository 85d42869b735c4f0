import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tunelarch

// A small tinted button of the batch editor with a symbol and a title.
PlainButton {
    required property var host
    id: small
    property string symbol
    property string title
    leftPadding: 9; rightPadding: 9; topPadding: 6; bottomPadding: 6
    radius: 6
    fill: host.tint(host.theme.accent, 0.12)
    outline: host.tint(host.theme.accent, 0.45)
    contentItem: SymbolLabel {
        symbol: small.symbol; text: small.title
        pixelSize: 9; weight: Font.DemiBold; color: host.theme.accent
    }
}
