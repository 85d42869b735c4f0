import QtQuick
import QtQuick.Controls.Basic

ApplicationWindow {
    id: window
    title: "Tunelarch"
    width: 1100
    height: 760
    visible: true
}
