// Every start of the application after the first few takes the window's QML
// from Qt's disk cache, the album-art screen compiled after the first frame
// included: a file the cache refuses (one holding inline components, say) is
// compiled from source again at every start.
//
// The application runs as a child, offscreen, in a home of its own that the
// starts share, and stays up after its first frame long enough for the
// album-art screen to be compiled; the disk cache says what it refuses.

#include "TestHome.h"
#include "WorkCaps.h"

#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

class QmlCacheTest : public QObject {
    Q_OBJECT

    // The window's QML files the cache could not give one start.
    static QStringList refused(const QString &output)
    {
        QStringList files;
        static const QRegularExpression report(
            QStringLiteral("qt\\.qml\\.diskcache: (?:Checksum mismatch for cached version of|Error loading) \"(qrc:/Tunelarch/[^\"]+)\""));
        for (auto it = report.globalMatch(output); it.hasNext();)
            files.append(it.next().captured(1));
        files.removeDuplicates();
        files.sort();
        return files;
    }

private slots:
    void laterStartsCompileNothing()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qt.qml.diskcache.debug=true"));
        // Seconds up after the first frame: the album-art screen is compiled
        // once the first frame is out.
        environment.insert(QStringLiteral("TUNELARCH_FIRST_FRAME_EXIT"), QStringLiteral("3"));
        environment.remove(QStringLiteral("QML_DISABLE_DISK_CACHE"));

        // Qt settles a file's dependencies over a few starts; from then on
        // nothing may be refused again.
        const int starts = 6;
        QList<QStringList> perStart;
        for (int i = 0; i < starts; ++i) {
            QProcess app;
            app.setProcessEnvironment(environment);
            app.setProcessChannelMode(QProcess::MergedChannels);
            app.start(QStringLiteral(TUNELARCH_APP));
            QVERIFY2(app.waitForFinished(WorkCaps::toolStarts(2).pausesMs(3000).ms()), "the application did not end");
            const QString output = QString::fromLocal8Bit(app.readAll());
            QVERIFY2(app.exitStatus() == QProcess::NormalExit && app.exitCode() == 0, qPrintable(output.right(3000)));
            QVERIFY2(output.contains(QStringLiteral("first frame after")), qPrintable(output.right(3000)));
            perStart.append(refused(output));
        }
        // The first start finds no cache at all, the album-art screen's files
        // among them: the reports are read, and that screen was built.
        QVERIFY2(perStart.first().contains(QStringLiteral("qrc:/Tunelarch/Main.qml"))
                     && perStart.first().contains(QStringLiteral("qrc:/Tunelarch/ReviewCard.qml")),
                 qPrintable(perStart.first().join(QLatin1Char(' '))));
        for (int i = starts - 3; i < starts; ++i)
            QVERIFY2(perStart[i].isEmpty(),
                     qPrintable(QStringLiteral("start %1 compiled again: %2").arg(i + 1).arg(perStart[i].join(QLatin1Char(' ')))));
    }
};

int main(int argc, char **argv)
{
    TestHome home;
    QCoreApplication app(argc, argv);
    QmlCacheTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_qmlcache.moc"
