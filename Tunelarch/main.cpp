#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QtWebEngineQuick/QtWebEngineQuick>

void tunelarchInitViewResources();

int main(int argc, char *argv[])
{
    QtWebEngineQuick::initialize();
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName("Tunelarch");
    QGuiApplication::setOrganizationName("Tunelarch");
    QQuickStyle::setStyle("Basic");
    tunelarchInitViewResources();

    QQmlApplicationEngine engine;
    engine.load(QUrl("qrc:/Tunelarch/Main.qml"));
    if (engine.rootObjects().isEmpty())
        return 1;
    return app.exec();
}
