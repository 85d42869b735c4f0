// Which renderer draws the window: Qt Quick's software renderer on a
// computer without a graphics device, Qt's default where there is one, and
// whatever the user asked for through the environment in every case.
//
// On an X server of the test's own, this program runs again as a child that
// starts the way the application does and shows a window and the image
// search on a page served from 127.0.0.1: without a graphics device neither
// OpenGL nor Mesa is loaded at all, both windows are drawn, nothing is
// printed about OpenGL and the environment the child's own programs get is
// as it was.

#include "LoopbackServer.h"
#include "WorkCaps.h"
#include "XServer.h"
#include "sources/ArtworkSearchWindowController.h"
#include "sources/ImageSearchHost.h"
#include "views/Views.h"
#include "views/WebEngineSandbox.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWidget>
#include <QtWebEngineQuick/QtWebEngineQuick>

#include <cstdio>
#include <cstring>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// The argument that sends main() down the child's path; main() also needs a second argument after
// it, the folder to read as the system's list of graphics devices.
const char *const startLikeTheApplication = "--start-like-the-application";

// The page's colour, which the image-search window shows once it has drawn it.
const QColor pageColour(0x21, 0x96, 0x5a);

// Reports whether Mesa's software rasteriser, its GLX library or LLVM is mapped into this process.
// If the memory map cannot be read it says no.
bool mesaLoaded()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    const QByteArray all = maps.readAll();
    // Plain substring tests over the whole map, so a library matches whatever folder it was loaded
    // from.
    return all.contains("swrast_dri") || all.contains("libGLX_mesa") || all.contains("libLLVM");
}

// The share of a window's pixels, as the X server has them, in `colour`.
double shareIn(QWindow *window, const QColor &colour)
{
    // The grab goes through the screen, so it measures what the X server shows rather than what Qt
    // meant to draw. A failed grab counts as no matching pixels.
    const QImage image = window->screen()->grabWindow(window->winId()).toImage();
    if (image.isNull())
        return 0;
    qint64 matching = 0;
    // Only every second pixel of every second row is sampled. The divisor counts exactly those
    // samples: a 5 by 3 image is sampled at x 0, 2, 4 and y 0, 2, giving (5+1)/2 × (3+1)/2 = 6.
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            matching += image.pixelColor(x, y) == colour;
    return double(matching) / (double((image.width() + 1) / 2) * double((image.height() + 1) / 2));
}

// The child: starts as main() does, with `devices` for the system's list of
// graphics devices, and prints what it found, a line each.
int startAsTheApplication(int argc, char **argv, const QString &devices)
{
    // Read before anything else runs, so the line printed below tells whether the renderer choice
    // left this variable as it found it. The parent removes it, so "as it was" means it is still
    // unset.
    const bool wasSet = qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION");
    // The steps run in the application's order: the web engine's sandbox and initialisation, then
    // the renderer choice, all before QApplication exists, then rendererStarted once it does.
    WebEngineSandbox::prepare();
    QtWebEngineQuick::initialize();
    Views::chooseRenderer(devices);
    QApplication app(argc, argv);
    Views::rendererStarted();
    std::printf("environment: %s\n", qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION") == wasSet ? "as it was" : "changed");

    QQmlApplicationEngine engine;
    engine.loadData("import QtQuick\n"
                    "Window { width: 320; height: 200; visible: true; color: \"#3366aa\"\n"
                    "    Text { anchors.centerIn: parent; text: \"Tunelarch\"; font.pixelSize: 24 } }\n");
    // No root object means the inline QML failed to load. Exit codes 2, 3 and 4 tell the parent
    // which step stopped the child, and the parent prints the child's output with them.
    auto *window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    if (!window)
        return 2;
    // The window counts as drawn once more than half of the sampled pixels show its fill colour.
    // The centred text covers far less than the other half.
    if (!QTest::qWaitFor([&] { return shareIn(window, QColor(0x33, 0x66, 0xaa)) > 0.5; }, WorkCaps::toolStarts(1).ms()))
        return 3;
    // Asked only after the window has been seen on screen, so the value is the API that actually
    // drew it.
    const auto api = window->rendererInterface()->graphicsApi();
    std::printf("window drawn with: %s\n", api == QSGRendererInterface::Software ? "software"
                                             : api == QSGRendererInterface::OpenGL ? "OpenGL" : "other");

    LoopbackServer server;
    // The page's background is pageColour, so the grab of the image-search window below can tell a
    // drawn page from an empty window.
    LoopbackServer::Response page = LoopbackServer::text(
        "<!doctype html><html><head><title>Image results</title></head>"
        "<body style=\"margin:0;background:" + pageColour.name().toLatin1() + "\"><p>results</p></body></html>");
    page.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    server.on(QStringLiteral("/search"), page);
    ImageSearchHost::setSearchBaseForTesting(QUrl(server.base()));
    // Both callbacks do nothing; the child only needs the window shown and its page loaded.
    ArtworkSearchWindowController controller(
        QStringLiteral("Blue Train"), [](const QByteArray &, const QString &) {}, [] {});
    controller.show();
    QSignalSpy loaded(controller.page(), &QWebEnginePage::loadFinished);
    // A load that times out or finishes with a failure ends the child with code 4.
    if (!loaded.wait(WorkCaps::pageLoads(1).ms()) || !loaded.first().first().toBool())
        return 4;
    QWindow *search = controller.window() ? controller.window()->windowHandle() : nullptr;
    // With no native window the search counts as not drawn. Otherwise a fifth of the sampled
    // pixels in the page colour is enough.
    const bool drawn = search && QTest::qWaitFor([&] { return shareIn(search, pageColour) > 0.2; },
                                                 WorkCaps::pageLoads(1).ms());
    std::printf("image search drawn: %s\n", drawn ? "yes" : "no");
    // Checked last, after both windows have drawn, so any library that drawing pulled in is
    // already in the map.
    std::printf("Mesa loaded: %s\n", mesaLoaded() ? "yes" : "no");
    // The lines go to a pipe, so they are pushed out now, before the Qt objects are torn down on
    // return.
    std::fflush(stdout);
    return 0;
}

} // namespace

// Most rows call Views::hasGraphicsDevice and Views::chooseRenderer in this process over a folder
// the test builds. One test starts this program again as a child on its own X server.
class RendererTest : public QObject {
    Q_OBJECT

    // The adaptation the scene graph will load, which the choice sets ("software"
    // for Qt Quick's own renderer); the graphics API Qt reports is fixed once
    // first read in a process.
    static bool drawsInSoftware() { return QQuickWindow::sceneGraphBackend() == QLatin1String("software"); }

private slots:
    // Each row leaves a scene-graph backend and possibly an environment choice behind. Clearing
    // them here keeps a later row from inheriting an earlier row's result.
    void cleanup()
    {
        QQuickWindow::setSceneGraphBackend(QString());
        qunsetenv("QT_QUICK_BACKEND");
        qunsetenv("QSG_RHI_BACKEND");
    }

    // Each row builds a folder of plain files, links to /dev/null and character devices. It may
    // set one environment variable given as NAME=value, and expects hasGraphicsDevice's answer in
    // "device" and the final choice in "software".
    void softwareOnlyWithoutAGraphicsDevice_data()
    {
        // Entries of the system's folder of devices, by kind.
        QTest::addColumn<QStringList>("plainFiles");
        QTest::addColumn<QStringList>("linksToADevice");
        QTest::addColumn<QStringList>("deviceNodes");
        QTest::addColumn<QByteArray>("environment");
        QTest::addColumn<bool>("device");
        QTest::addColumn<bool>("software");

        const QStringList none;
        QTest::newRow("no devices") << none << none << none << QByteArray() << false << true;
        // Names under dri/ that are neither cardN nor renderDN, and unrelated device nodes, do not
        // count as a graphics device.
        QTest::newRow("only other entries") << QStringList{"dri/by-path/x", "dri/controlD64", "nvidiactl", "nvidia-modeset"}
                                            << none << QStringList{"null"} << QByteArray() << false << true;
        QTest::newRow("render node") << none << none << QStringList{"dri/renderD128"} << QByteArray() << true << false;
        QTest::newRow("card only") << none << none << QStringList{"dri/card0"} << QByteArray() << true << false;
        QTest::newRow("card and render node") << none << none << QStringList{"dri/card1", "dri/renderD129"}
                                              << QByteArray() << true << false;
        QTest::newRow("NVIDIA's own driver") << none << none << QStringList{"nvidiactl", "nvidia0"} << QByteArray()
                                             << true << false;
        // renderD128 and card0 count only inside dri/, while NVIDIA's nvidiactl and nvidia0 rows
        // count at the top of the folder.
        QTest::newRow("render node outside dri") << none << none << QStringList{"renderD128", "card0"} << QByteArray()
                                                 << false << true;
        QTest::newRow("linked render node") << none << QStringList{"dri/renderD128"} << none << QByteArray() << true
                                            << false;
        QTest::newRow("listed as plain files") << QStringList{"dri/renderD128"} << none << none << QByteArray() << true
                                               << false;
        // A choice made through the environment wins even without a device. An empty
        // QT_QUICK_BACKEND is treated as no choice, so software still follows.
        QTest::newRow("user chose OpenGL") << none << none << none << QByteArray("QSG_RHI_BACKEND=opengl") << false
                                           << false;
        QTest::newRow("user chose a backend") << none << none << none << QByteArray("QT_QUICK_BACKEND=rhi") << false
                                              << false;
        QTest::newRow("empty choice is none") << none << none << none << QByteArray("QT_QUICK_BACKEND=") << false
                                              << true;
    }

    void softwareOnlyWithoutAGraphicsDevice()
    {
        QFETCH(QStringList, plainFiles);
        QFETCH(QStringList, linksToADevice);
        QFETCH(QStringList, deviceNodes);
        QFETCH(QByteArray, environment);
        QFETCH(bool, device);
        QFETCH(bool, software);

        QTemporaryDir devices;
        QVERIFY(devices.isValid());
        // Makes the entry's parent folders first, so names such as "dri/renderD128" can be placed.
        const auto place = [&](const QString &name) {
            const QString path = devices.filePath(name);
            QDir().mkpath(QFileInfo(path).path());
            return path;
        };
        for (const QString &name : plainFiles) {
            QFile file(place(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        for (const QString &name : linksToADevice)
            QVERIFY(QFile::link(QStringLiteral("/dev/null"), place(name)));
        // Device nodes as the system lists them: character devices, which
        // only a privileged user can make.
        for (const QString &name : deviceNodes)
            if (mknod(QFile::encodeName(place(name)).constData(), S_IFCHR | 0600, makedev(1, 3)) != 0)
                QSKIP("making a device node needs privileges this user does not have");
        // Splits at the first '='. "QT_QUICK_BACKEND=" therefore sets the variable with an empty
        // value.
        if (!environment.isEmpty()) {
            const qsizetype equals = environment.indexOf('=');
            qputenv(environment.left(equals).constData(), environment.mid(equals + 1));
        }

        // Starts from a choice that is not software, so a row that ends in software proves
        // chooseRenderer made that choice.
        QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
        QVERIFY(!drawsInSoftware());
        // Both calls take the test's folder in place of the system's device folder.
        QCOMPARE(Views::hasGraphicsDevice(devices.path()), device);
        Views::chooseRenderer(devices.path());
        QCOMPARE(drawsInSoftware(), software);
    }

    void theApplicationStartsOnAnXServer_data()
    {
        QTest::addColumn<bool>("device");
        QTest::addColumn<QString>("api");
        QTest::addColumn<QString>("mesa");
        // The API name and the Mesa answer are matched against the child's printed lines.
        QTest::newRow("no graphics device") << false << QStringLiteral("software") << QStringLiteral("no");
        QTest::newRow("a graphics device") << true << QStringLiteral("OpenGL") << QStringLiteral("yes");
    }

    void theApplicationStartsOnAnXServer()
    {
        QFETCH(bool, device);
        QFETCH(QString, api);
        QFETCH(QString, mesa);
        XServer server(QStringLiteral("1280x900x24"));
        // A server that timed out while starting fails the test; any other reason it could not
        // start skips it.
        if (!server.start()) {
            QVERIFY2(!server.timedOut(), qPrintable(server.whyNot()));
            QSKIP(qPrintable(server.whyNot()));
        }
        QTemporaryDir devices;
        QTemporaryDir home;
        QVERIFY(devices.isValid() && home.isValid());
        // The device case uses a dri/renderD128 link to /dev/null, which counts as a device, as
        // the "linked render node" row shows.
        if (device)
            QVERIFY(QDir(devices.path()).mkpath(QStringLiteral("dri"))
                    && QFile::link(QStringLiteral("/dev/null"), devices.filePath(QStringLiteral("dri/renderD128"))));

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("DISPLAY"), server.display());
        // A home and XDG folders of the child's own keep its caches and settings away from the
        // user's.
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral(".cache")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
        // As a user starts it: no renderer chosen, the web engine's own flags.
        for (const char *name : {"QT_QUICK_BACKEND", "QSG_RHI_BACKEND", "QT_XCB_GL_INTEGRATION",
                                 "QTWEBENGINE_CHROMIUM_FLAGS", "QTWEBENGINE_DISABLE_SANDBOX"})
            environment.remove(QString::fromLatin1(name));
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::SeparateChannels);
        // This same executable, started with the flag and the folder, so main() runs
        // startAsTheApplication.
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(startLikeTheApplication), devices.path()});
        QVERIFY(child.waitForStarted(WorkCaps::toolStarts(1).ms()));
        // If the child does not end within two tool starts and two page loads, it is killed, and
        // the check below fails with whatever it printed.
        const bool ended = child.waitForFinished(WorkCaps::toolStarts(2).pageLoads(2).ms());
        if (!ended)
            child.kill();
        const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());
        const QString err = QString::fromLocal8Bit(child.readAllStandardError());
        // Only the last 3000 characters of stderr are kept, which keeps the failure message short.
        const QString all = out + QLatin1Char('\n') + err.right(3000);
        QVERIFY2(ended, qPrintable(all));
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(all));
        QVERIFY2(out.contains(QStringLiteral("environment: as it was")), qPrintable(all));
        QVERIFY2(out.contains(QStringLiteral("window drawn with: ") + api), qPrintable(all));
        QVERIFY2(out.contains(QStringLiteral("image search drawn: yes")), qPrintable(all));
        QVERIFY2(out.contains(QStringLiteral("Mesa loaded: ") + mesa), qPrintable(all));
        // Qt's messages about OpenGL contexts go to stderr, so any such text there fails the test.
        QVERIFY2(!err.contains(QStringLiteral("OpenGL context")), qPrintable(all));
    }

    void aMissingDeviceFolderIsNoDevice()
    {
        QTemporaryDir parent;
        QVERIFY(parent.isValid());
        const QString missing = parent.filePath(QStringLiteral("dev"));
        // A folder that does not exist counts as no device, and software is chosen.
        QVERIFY(!Views::hasGraphicsDevice(missing));
        QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
        Views::chooseRenderer(missing);
        QVERIFY(drawsInSoftware());
    }
};

int main(int argc, char **argv)
{
    // The child's path needs argv[2]; with fewer arguments the flag would be handed to QtTest
    // instead.
    if (argc > 2 && std::strcmp(argv[1], startLikeTheApplication) == 0)
        return startAsTheApplication(argc, argv, QString::fromLocal8Bit(argv[2]));
    QCoreApplication app(argc, argv);
    RendererTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_renderer.moc"
