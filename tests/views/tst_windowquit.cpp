// Quitting the real window while the local audit of 100 files runs (as after
// a download of 100 files, whose audit starts at once), against quitting the
// same window with no audit: the application is a child process of this test
// that loads the real QML as the application does, starts the audit, and is
// closed as a user closes it; the time runs from the close to the end of the
// process, the engine, the window, the model and the application object all
// gone. No audit tool is left behind, no file is touched, and no card is
// built for the window once it has closed.

#include "ChildProcesses.h"
#include "Mp3Fixtures.h"
#include "TestHome.h"
#include "WorkCaps.h"
#include "WindowQuit.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr int fileCount = 100;

QMap<QString, QByteArray> snapshot(const QString &folder)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        out.insert(path, QCryptographicHash::hash(f.readAll(), QCryptographicHash::Md5).toHex() + ' '
                             + QByteArray::number(QFileInfo(path).lastModified().toMSecsSinceEpoch()));
    }
    return out;
}

} // namespace

class WindowQuitTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        QVERIFY(Mp3Fixtures::writeTrackCopies(m_folder.path(), fileCount));
        // The first start of the web engine and the fonts costs more: one
        // quit of the window before any is measured, in a test function of
        // its own, so that the measured ones stay well within QtTest's limit
        // for a function on a busy machine.
        const WindowQuit::Result first =
            WindowQuit::measure(QCoreApplication::applicationFilePath(), m_folder.path(), WindowQuit::When::listed);
        QVERIFY2(first.ended, qPrintable(first.failure));
    }

    void quitDuringTheAuditTakesNoLongerThanWithout()
    {
        const QMap<QString, QByteArray> before = snapshot(m_folder.path());
        // The window with no audit first, then during the audit.
        const WindowQuit::Result plain =
            WindowQuit::measure(QCoreApplication::applicationFilePath(), m_folder.path(), WindowQuit::When::listed);
        QVERIFY2(plain.ended, qPrintable(plain.failure));
        const WindowQuit::Result auditing = WindowQuit::measure(QCoreApplication::applicationFilePath(), m_folder.path());
        QVERIFY2(auditing.ended, qPrintable(auditing.failure));
        qInfo("quitting took %lld ms with no audit, %lld ms with %d of %d files still to audit "
              "(%d and %d items still being built)",
              plain.quitMs, auditing.quitMs, auditing.outstanding, fileCount, plain.incubating, auditing.incubating);
        QVERIFY2(auditing.outstanding > fileCount / 2, qPrintable(QString::number(auditing.outstanding)));
        QCOMPARE(auditing.toolsLeft, 0);
        // Nothing more is built for a window that has gone.
        QCOMPARE(plain.builtSinceClose, 0);
        QCOMPARE(auditing.builtSinceClose, 0);
        // Ending the audit's running probes is the one thing the audit may
        // add: each is told to stop and ends at once.
        QVERIFY2(auditing.quitMs <= plain.quitMs + WorkCaps::toolStartMs,
                 qPrintable(QStringLiteral("%1 ms against %2 ms").arg(auditing.quitMs).arg(plain.quitMs)));
        QCOMPARE(snapshot(m_folder.path()), before);
    }
};

int main(int argc, char **argv)
{
    if (WindowQuit::isChild(argc, argv))
        return WindowQuit::runChild(argc, argv);
    TestHome home;
    QCoreApplication app(argc, argv);
    WindowQuitTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_windowquit.moc"
