#include "views/Views.h"

#include <QDir>
#include <QQuickWindow>
#include <QSGRendererInterface>

// The choice of the window's renderer, in a file of its own that needs
// nothing but Qt Quick: the benchmarks' bare window is built with it too, so
// that it draws the way the application does on the same computer.

namespace Views {

bool hasGraphicsDevice(const QString &devices)
{
    // Device nodes are "system" entries to QDir.
    const QDir::Filters nodes = QDir::System | QDir::Files;
    const QDir root(devices);
    return !QDir(root.filePath(QStringLiteral("dri"))).entryList({QStringLiteral("card*"), QStringLiteral("renderD*")}, nodes).isEmpty()
        || !root.entryList({QStringLiteral("nvidia[0-9]*")}, nodes).isEmpty();
}

namespace {

QtMessageHandler messagesBeforeStart = nullptr;
bool openGlTurnedOff = false;

// The one warning of a platform started without OpenGL: the web engine asks
// it for an OpenGL context as the application starts, which neither the
// window nor the web engine uses with the software renderer.
void withoutOpenGlWarning(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg && message.startsWith(QLatin1String("QXcbIntegration: Cannot create platform OpenGL context")))
        return;
    if (messagesBeforeStart)
        messagesBeforeStart(type, context, message);
}

} // namespace

void rendererStarted()
{
    if (!openGlTurnedOff)
        return;
    qunsetenv("QT_XCB_GL_INTEGRATION");
    qInstallMessageHandler(messagesBeforeStart);
    openGlTurnedOff = false;
}

void chooseRenderer(const QString &devices)
{
    if (!qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") || !qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND"))
        return;
    if (hasGraphicsDevice(devices))
        return;
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    // Nor is OpenGL set up at all on an X display: loading Mesa's emulation
    // for it took longer than all the rest of the application's start.
    if (!openGlTurnedOff && !qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION")) {
        qputenv("QT_XCB_GL_INTEGRATION", "none");
        openGlTurnedOff = true;
        messagesBeforeStart = qInstallMessageHandler(withoutOpenGlWarning);
    }
}

} // namespace Views
