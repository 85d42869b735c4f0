#include "media/ProcessGuard.h"
#include "views/FirstFrame.h"
#include "views/Views.h"
#include "views/WebEngineSandbox.h"

#include <QElapsedTimer>
#include <QApplication>
#include <QEventLoop>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtWebEngineQuick/QtWebEngineQuick>

#include <memory>

int main(int argc, char *argv[])
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    // Before anything can start the web engine: root runs it without its sandbox.
    WebEngineSandbox::prepare();
    QtWebEngineQuick::initialize();
    Views::chooseRenderer(QStringLiteral("/dev"));
    // A QApplication, because the image-search window is a web-view widget.
    QApplication app(argc, argv);
    Views::rendererStarted();
    QGuiApplication::setApplicationName("Tunelarch");
    QGuiApplication::setOrganizationName("Tunelarch");
    QGuiApplication::setApplicationVersion(TUNELARCH_VERSION);
    // What an earlier run was writing when it was killed, guard and all.
    ProcessGuard::removeLeftoversOfEarlierRuns();
    // The Basic style draws every control from the palette, so the colour
    // schemes reach all of them.
    QQuickStyle::setStyle("Basic");
    Views::registerTypes();

    QQmlApplicationEngine engine;
    Views::install(engine);
    // The window's types are loaded on the engine's own thread while the
    // fonts are read here; the window is built once both are done.
    QQmlComponent main(&engine, QUrl("qrc:/Tunelarch/Main.qml"), QQmlComponent::Asynchronous);
    Views::loadFonts();
    if (main.isLoading()) {
        QEventLoop loaded;
        QObject::connect(&main, &QQmlComponent::statusChanged, &loaded, &QEventLoop::quit);
        loaded.exec();
    }
    const std::unique_ptr<QObject> window(main.create());
    if (!window) {
        qWarning("%s", qPrintable(main.errorString()));
        return 1;
    }

    FirstFrame::reportWhenShown(qobject_cast<QQuickWindow *>(window.get()), sinceStart);
    return app.exec();
}
