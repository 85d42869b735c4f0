// Which renderer draws the window: Qt Quick's software renderer on a
// computer without a graphics device, Qt's default where there is one, and
// whatever the user asked for through the environment in every case.

#include "views/Views.h"

#include <QDir>
#include <QFile>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <sys/sysmacros.h>

class RendererTest : public QObject {
    Q_OBJECT

    // The adaptation the scene graph will load, which the choice sets ("software"
    // for Qt Quick's own renderer); the graphics API Qt reports is fixed once
    // first read in a process.
    static bool drawsInSoftware() { return QQuickWindow::sceneGraphBackend() == QLatin1String("software"); }

private slots:
    void cleanup()
    {
        QQuickWindow::setSceneGraphBackend(QString());
        qunsetenv("QT_QUICK_BACKEND");
        qunsetenv("QSG_RHI_BACKEND");
    }

    void softwareOnlyWithoutAGraphicsDevice_data()
    {
        QTest::addColumn<QStringList>("regularFiles");
        QTest::addColumn<QStringList>("deviceLinks");
        QTest::addColumn<QStringList>("deviceNodes");
        QTest::addColumn<QByteArray>("environment");
        QTest::addColumn<bool>("software");

        QTest::newRow("no devices") << QStringList() << QStringList() << QStringList() << QByteArray() << true;
        QTest::newRow("only other entries") << QStringList{"by-path", "controlD64x"} << QStringList() << QStringList()
                                            << QByteArray() << true;
        QTest::newRow("render node") << QStringList() << QStringList() << QStringList{"renderD128"} << QByteArray()
                                     << false;
        QTest::newRow("card only") << QStringList() << QStringList() << QStringList{"card0"} << QByteArray() << false;
        QTest::newRow("card and render node") << QStringList() << QStringList() << QStringList{"card1", "renderD129"}
                                              << QByteArray() << false;
        QTest::newRow("linked render node") << QStringList() << QStringList{"renderD128"} << QStringList()
                                            << QByteArray() << false;
        QTest::newRow("listed as plain files") << QStringList{"renderD128"} << QStringList() << QStringList()
                                               << QByteArray() << false;
        QTest::newRow("user chose OpenGL") << QStringList() << QStringList() << QStringList()
                                           << QByteArray("QSG_RHI_BACKEND=opengl") << false;
        QTest::newRow("user chose a backend") << QStringList() << QStringList() << QStringList()
                                              << QByteArray("QT_QUICK_BACKEND=rhi") << false;
        QTest::newRow("empty choice is none") << QStringList() << QStringList() << QStringList()
                                              << QByteArray("QT_QUICK_BACKEND=") << true;
    }

    void softwareOnlyWithoutAGraphicsDevice()
    {
        QFETCH(QStringList, regularFiles);
        QFETCH(QStringList, deviceLinks);
        QFETCH(QStringList, deviceNodes);
        QFETCH(QByteArray, environment);
        QFETCH(bool, software);

        QTemporaryDir devices;
        QVERIFY(devices.isValid());
        for (const QString &name : regularFiles) {
            QFile file(devices.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        for (const QString &name : deviceLinks)
            QVERIFY(QFile::link(QStringLiteral("/dev/null"), devices.filePath(name)));
        // Device nodes as the system lists them: character devices, which
        // only a privileged user can make.
        for (const QString &name : deviceNodes)
            if (mknod(QFile::encodeName(devices.filePath(name)).constData(), S_IFCHR | 0600, makedev(1, 3)) != 0)
                QSKIP("making a device node needs privileges this user does not have");
        if (!environment.isEmpty()) {
            const qsizetype equals = environment.indexOf('=');
            qputenv(environment.left(equals).constData(), environment.mid(equals + 1));
        }

        QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
        QVERIFY(!drawsInSoftware());
        QCOMPARE(Views::hasGraphicsDevice(devices.path()), !regularFiles.filter("renderD").isEmpty()
                                                               || !deviceLinks.isEmpty() || !deviceNodes.isEmpty());
        Views::chooseRenderer(devices.path());
        QCOMPARE(drawsInSoftware(), software);
    }

    void aMissingDeviceFolderIsNoDevice()
    {
        QTemporaryDir parent;
        QVERIFY(parent.isValid());
        const QString missing = parent.filePath(QStringLiteral("dri"));
        QVERIFY(!Views::hasGraphicsDevice(missing));
        QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
        Views::chooseRenderer(missing);
        QVERIFY(drawsInSoftware());
    }
};

QTEST_GUILESS_MAIN(RendererTest)
#include "tst_renderer.moc"
