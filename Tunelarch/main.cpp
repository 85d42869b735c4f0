#include "media/ProcessGuard.h"
#include "views/Views.h"
#include "views/WebEngineSandbox.h"

#include <QElapsedTimer>
#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>
#include <QtWebEngineQuick/QtWebEngineQuick>

#include <cstdio>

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

    // For measuring start-up: TUNELARCH_FIRST_FRAME_EXIT=<seconds> prints the
    // time to the first drawn frame, then quits after that many idle seconds.
    bool idleSecondsOk = false;
    const int idleSeconds = qEnvironmentVariableIntValue("TUNELARCH_FIRST_FRAME_EXIT", &idleSecondsOk);
    if (idleSecondsOk) {
        if (auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first())) {
            QObject::connect(window, &QQuickWindow::frameSwapped, &app, [&sinceStart, idleSeconds] {
                static bool first = true;
                if (!first)
                    return;
                first = false;
                std::fprintf(stderr, "first frame after %lld ms\n", static_cast<long long>(sinceStart.elapsed()));
                QTimer::singleShot(idleSeconds * 1000, qApp, &QCoreApplication::quit);
            }, Qt::QueuedConnection);
        }
    }
    return app.exec();
}
