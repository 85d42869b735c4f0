#include "media/ProcessGuard.h"
#include "views/FirstFrame.h"
#include "views/Views.h"
#include "views/WebEngineSandbox.h"

#include <QElapsedTimer>
#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtWebEngineQuick/QtWebEngineQuick>

int main(int argc, char *argv[])
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    // Before anything can start the web engine: root runs it without its sandbox.
    WebEngineSandbox::prepare();
    QtWebEngineQuick::initialize();
    // A QApplication, because the image-search window is a web-view widget.
    QApplication app(argc, argv);
    QGuiApplication::setApplicationName("Tunelarch");
    QGuiApplication::setOrganizationName("Tunelarch");
    QGuiApplication::setApplicationVersion(TUNELARCH_VERSION);
    // What an earlier run was writing when it was killed, guard and all.
    ProcessGuard::removeLeftoversOfEarlierRuns();
    // The Basic style draws every control from the palette, so the colour
    // schemes reach all of them.
    QQuickStyle::setStyle("Basic");
    Views::initialise();

    QQmlApplicationEngine engine;
    Views::install(engine);
    engine.load(QUrl("qrc:/Tunelarch/Main.qml"));
    if (engine.rootObjects().isEmpty())
        return 1;

    FirstFrame::reportWhenShown(qobject_cast<QQuickWindow *>(engine.rootObjects().first()), sinceStart);
    return app.exec();
}
