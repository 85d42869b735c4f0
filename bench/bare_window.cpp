// The bare reference of bench_startup: a Qt Quick window of a few lines that
// starts the web engine as the application does, chooses its renderer
// through the application's own code (views/RendererChoice.cpp), so that
// the two are drawn alike on the same computer in the same environment,
// and reports its first frame the same way (views/FirstFrame.h). It also
// says, on standard error, which graphics interface its scene graph took:
//
//     drawn with <software|opengl|vulkan|…>
#include "Drawing.h"
#include "views/FirstFrame.h"
#include "views/Views.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QtWebEngineQuick/QtWebEngineQuick>

#include <cstdio>

int main(int argc, char **argv)
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    QtWebEngineQuick::initialize();
    Views::chooseRenderer(QStringLiteral("/dev"));
    QGuiApplication app(argc, argv);
    Views::rendererStarted();
    QQmlApplicationEngine engine;
    engine.loadData("import QtQuick\n"
                    "Window { width: 760; height: 840; visible: true; color: \"#eeeeee\"\n"
                    "    Text { anchors.centerIn: parent; text: \"Tunelarch\"; font.pixelSize: 34 } }\n");
    if (engine.rootObjects().isEmpty())
        return 1;
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    QObject::connect(window, &QQuickWindow::sceneGraphInitialized, window, [window] {
        std::fprintf(stderr, "drawn with %s\n", graphicsApiName(window->rendererInterface()->graphicsApi()));
        std::fflush(stderr);
    }, Qt::DirectConnection);
    FirstFrame::reportWhenShown(window, sinceStart);
    return app.exec();
}
