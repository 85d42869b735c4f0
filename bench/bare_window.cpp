// The bare reference of bench_startup: a Qt Quick window of a few lines that
// starts the web engine as the application does, reporting its first frame
// the same way (views/FirstFrame.h).
#include "views/FirstFrame.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QtWebEngineQuick/QtWebEngineQuick>

int main(int argc, char **argv)
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    QtWebEngineQuick::initialize();
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.loadData("import QtQuick\n"
                    "Window { width: 760; height: 840; visible: true; color: \"#eeeeee\"\n"
                    "    Text { anchors.centerIn: parent; text: \"Tunelarch\"; font.pixelSize: 34 } }\n");
    if (engine.rootObjects().isEmpty())
        return 1;
    FirstFrame::reportWhenShown(qobject_cast<QQuickWindow *>(engine.rootObjects().first()), sinceStart);
    return app.exec();
}
