// Quitting while the local audit of 100 files runs (as after a download of
// 100 files, whose audit starts at once): the audit jobs still waiting are
// dropped, the probes running are ended, no tool is left and no file is
// touched, and the model is gone within the quitting bound.

#include "model/TunelarchModel.h"

#include "ChildProcesses.h"
#include "Mp3Fixtures.h"
#include "TestHome.h"
#include "WorkCaps.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The bound the window must close in. Ending the audit takes milliseconds;
// the rest is margin for a loaded machine.
constexpr qint64 quitBoundMs = 2000;
constexpr int fileCount = 100;

QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

int toolsRunning()
{
    return childrenRunning("ffprobe") + childrenRunning("ffmpeg");
}

// Every file's contents and modification time.
QMap<QString, QByteArray> snapshot(const QString &folder)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat info;
        ::stat(QFile::encodeName(path).constData(), &info);
        out.insert(path, QCryptographicHash::hash(contents(path), QCryptographicHash::Md5).toHex() + ' '
                             + QByteArray::number(qint64(info.st_mtim.tv_sec)) + '.'
                             + QByteArray::number(qint64(info.st_mtim.tv_nsec)));
    }
    return out;
}

} // namespace

class AuditQuitTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        QVERIFY(Mp3Fixtures::writeTrackCopies(m_folder.path(), fileCount));
    }

    void quitDuringTheAudit_data()
    {
        QTest::addColumn<bool>("applicationQuits");
        QTest::newRow("the window goes") << false;
        QTest::newRow("the application quits") << true;
    }

    void quitDuringTheAudit()
    {
        QFETCH(bool, applicationQuits);
        const QMap<QString, QByteArray> before = snapshot(m_folder.path());
        auto model = std::make_unique<TunelarchModel>();
        model->findArtwork({QUrl::fromLocalFile(m_folder.path())});
        QCOMPARE(model->artworkCandidatesModel()->count(), fileCount);
        // The audit is under way: its tools run. Each probe lasts a moment,
        // so one seen running is enough.
        QVERIFY(QTest::qWaitFor([] { return toolsRunning() > 0; }, WorkCaps::auditedFiles(1).ms()));
        QVERIFY(model->auditActive());
        const qsizetype outstanding = model->auditingIDs.size();
        QVERIFY(outstanding > fileCount / 2);

        QElapsedTimer clock;
        clock.start();
        qint64 quitMs = 0;
        if (applicationQuits) {
            // Quitting the event loop, then the window going, as main() does.
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
            QCoreApplication::exec();
            quitMs = clock.elapsed();
            // Ended at once: every audit tool has been killed even before the
            // window goes, though a tool may still be on its way out (the
            // model waits for that when it goes).
            QCOMPARE(childrenNotKilled("ffprobe") + childrenNotKilled("ffmpeg"), 0);
        }
        model.reset();
        const qint64 took = clock.elapsed();
        qInfo("%lld of %d files still to audit; quitting took %lld ms (%lld ms to the end of the event loop)",
              qint64(outstanding), fileCount, took, quitMs);
        QVERIFY2(took < quitBoundMs, qPrintable(QString::number(took) + " ms"));

        // No tool is left, none starts afterwards, and no file was touched.
        QCOMPARE(toolsRunning(), 0);
        QTest::qWait(300);
        QCOMPARE(toolsRunning(), 0);
        QCOMPARE(snapshot(m_folder.path()), before);
    }
};

int main(int argc, char **argv)
{
    TestHome home;
    QCoreApplication app(argc, argv);
    AuditQuitTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_auditquit.moc"
