// Moving a file to the Trash as an ordinary user would: Trash folders that
// cannot be written, a missing ~/.local/share, awkward file names (the
// .trashinfo record read back and its path decoded), and, through the model,
// the failure text, the time limit and a window that stays usable meanwhile.
//
// Root may write where the modes say no, so each move on disk runs in a child
// process of this test that has given up root for the "nobody" user first.

#include "model/TrashMove.h"
#include "model/TunelarchModel.h"

#include "ReviewFixtures.h"
#include "TestHome.h"
#include "WorkCaps.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t nobody = 65534;

// The child (this binary started with "--trash <path>"): gives up root, moves
// the file and prints "<euid>\t<threads>\t1\t" or "<euid>\t<threads>\t0\t<reason>",
// <threads> being how many threads the process has after the move.
int trashInChild(const char *path)
{
    if (::geteuid() == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)
            return 3;
    }
    QString error;
    const bool moved = moveFileToTrash(QFile::decodeName(path), &error);
    const qsizetype threads = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
    std::printf("%d\t%d\t%d\t%s\n", int(::geteuid()), int(threads), moved ? 1 : 0, error.toUtf8().constData());
    return 0;
}

// Hands the whole tree to the child's user.
bool giveTo(const QString &path, uid_t user)
{
    if (::geteuid() != 0)
        return true;
    if (::lchown(QFile::encodeName(path).constData(), user, user) != 0)
        return false;
    if (!QFileInfo(path).isDir() || QFileInfo(path).isSymLink())
        return true;
    const QStringList entries = QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString &entry : entries)
        if (!giveTo(path + "/" + entry, user))
            return false;
    return true;
}

bool setMode(const QString &path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

struct ChildResult {
    bool ran = false;
    uid_t euid = 0;
    int threads = 0;
    bool moved = false;
    QString reason;
    qint64 ms = 0;
};

ChildResult moveInChild(const QString &path, const QProcessEnvironment &environment)
{
    ChildResult out;
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    child.start(QCoreApplication::applicationFilePath(), {"--trash", path});
    // A move that loops for ever never ends: the cap only ends the test.
    if (!child.waitForStarted(60000) || !child.waitForFinished(120000)) {
        child.kill();
        child.waitForFinished(10000);
        return out;
    }
    out.ms = clock.elapsed();
    const QList<QByteArray> fields = child.readAllStandardOutput().chopped(1).split('\t');
    if (child.exitCode() != 0 || fields.size() != 4)
        return out;
    out.ran = true;
    out.euid = uid_t(fields.at(0).toUInt());
    out.threads = fields.at(1).toInt();
    out.moved = fields.at(2) == "1";
    out.reason = QString::fromUtf8(fields.at(3));
    return out;
}

// The Path= of a .trashinfo record, and whether the record is whole.
QByteArray trashInfoPath(const QString &file, bool *wellFormed)
{
    QFile f(file);
    *wellFormed = false;
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> lines = f.readAll().split('\n');
    QByteArray path;
    int paths = 0;
    bool header = !lines.isEmpty() && lines.first() == "[Trash Info]";
    bool date = false;
    for (const QByteArray &line : lines) {
        if (line.startsWith("Path=")) {
            path = line.mid(5);
            ++paths;
        }
        date = date || line.startsWith("DeletionDate=");
    }
    *wellFormed = header && date && paths == 1;
    return path;
}

} // namespace

class TrashTest : public QObject
{
    Q_OBJECT

    CardFiles m_files{QDir::homePath()};

private slots:
    void moveAsAnOrdinaryUser_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("trash"); // "ready", "info read-only", "read-only", "no .local/share"
        QTest::addColumn<bool>("moves");

        QTest::newRow("a plain name") << "Song.mp3" << "ready" << true;
        QTest::newRow("line break, %, spaces, accents") << "a\nb%41 c \u00e9.mp3" << "ready" << true;
        QTest::newRow("an awkward name, Trash not there yet") << "Caf\u00e9 100% \u2014 d\u00e9j\u00e0\nvu.mp3"
                                                             << "no .local/share" << true;
        QTest::newRow("info/ not writable") << "Song.mp3" << "info read-only" << false;
        QTest::newRow("a read-only Trash") << "Song.mp3" << "read-only" << false;
    }

    void moveAsAnOrdinaryUser()
    {
        QFETCH(QString, name);
        QFETCH(QString, trash);
        QFETCH(bool, moves);

        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString home = root.filePath("home");
        const QString music = home + "/Music";
        QVERIFY(QDir().mkpath(music));
        const bool xdgData = trash != "no .local/share";
        const QString data = xdgData ? root.filePath("data") : home + "/.local/share";
        const QString trashFolder = data + "/Trash";
        if (xdgData) {
            QVERIFY(QDir().mkpath(trashFolder + "/files"));
            QVERIFY(QDir().mkpath(trashFolder + "/info"));
        }
        const QString path = music + "/" + name;
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("ID3 not really");
        }
        QVERIFY(setMode(root.path(), 0755));
        QVERIFY(giveTo(root.path(), nobody));
        if (trash == "info read-only")
            QVERIFY(setMode(trashFolder + "/info", 0555));
        if (trash == "read-only") {
            QVERIFY(setMode(trashFolder + "/info", 0555));
            QVERIFY(setMode(trashFolder + "/files", 0555));
            QVERIFY(setMode(trashFolder, 0555));
        }

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", home);
        if (xdgData)
            environment.insert("XDG_DATA_HOME", data);
        else
            environment.remove("XDG_DATA_HOME");
        // Without a session: no bus, no virtual file system daemon.
        environment.remove("DBUS_SESSION_BUS_ADDRESS");
        environment.remove("XDG_RUNTIME_DIR");

        const ChildResult result = moveInChild(path, environment);
        QVERIFY2(result.ran, "the move did not end");
        qInfo("move took %lld ms (child start included): %s", result.ms, qPrintable(result.reason));
        QVERIFY(result.euid != 0);
        // The local Trash needs no helper thread (nor a daemon on a bus).
        QCOMPARE(result.threads, 1);
        QCOMPARE(result.moved, moves);
        if (!moves) {
            // The file stays, nothing half made is left, and the reason is said.
            QVERIFY(QFile::exists(path));
            QVERIFY(!result.reason.isEmpty());
            QCOMPARE(entries(trashFolder + "/files"), QStringList{});
            QCOMPARE(entries(trashFolder + "/info"), QStringList{});
            return;
        }
        QVERIFY(!QFile::exists(path));
        QCOMPARE(entries(trashFolder + "/files"), QStringList{name});
        QCOMPARE(entries(trashFolder + "/info"), QStringList{name + ".trashinfo"});
        bool wellFormed = false;
        const QByteArray stored = trashInfoPath(trashFolder + "/info/" + name + ".trashinfo", &wellFormed);
        QVERIFY2(wellFormed, stored.constData());
        // Escaped as a URL path: nothing but unreserved characters, '/' and '%XX'.
        for (const char c : stored)
            QVERIFY2(QByteArray("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~/%").contains(c),
                     stored.constData());
        QCOMPARE(QFile::decodeName(QByteArray::fromPercentEncoding(stored)), path);
        if (name.startsWith("a\n"))
            QVERIFY2(stored.endsWith("/a%0Ab%2541%20c%20%C3%A9.mp3"), stored.constData());
    }

    // ---- Through the model ------------------------------------------------------

    void aRefusedMoveSaysWhyAndKeepsTheCard()
    {
        TunelarchModel model;
        const ArtworkCandidate a = m_files.standInCard("gone.mp3");
        model.artworkCandidatesModel()->setCards({a});
        QVERIFY(QFile::remove(a.sourceURL.toLocalFile()));
        model.moveToTrash(a.id);
        model.answerTrashConfirmation(a.id, true);
        QTRY_VERIFY_WITH_TIMEOUT(!model.trashMoveRunning(), int(TunelarchModel::trashTimeLimitMs) + WorkCaps::inProcessMs()); // the move's own limit ends it
        const QString prefix = "Could not move the file to Trash: ";
        QVERIFY2(model.status().startsWith(prefix) && model.status().size() > prefix.size(),
                 qPrintable(model.status()));
        QVERIFY(model.artworkCandidatesModel()->contains(a.id));
    }

    void aStalledMoveEndsAtTheTimeLimit()
    {
        // A Trash on a volume that does not answer: the window goes on
        // working, the move counts as failed at the limit and the card stays;
        // should the move still end later with the file in the Trash, the
        // card goes then.
        TunelarchModel model;
        const ArtworkCandidate a = m_files.standInCard("stalled.mp3"), b = m_files.standInCard("other.mp3");
        model.artworkCandidatesModel()->setCards({a, b});
        auto release = std::make_shared<QSemaphore>();
        auto started = std::make_shared<QSemaphore>();
        model.setTrashMover([release, started](const QString &, QString *) {
            started->release();
            release->acquire();
            return true;
        });
        model.setTrashTimeLimitForTesting(300);
        model.moveToTrash(a.id);
        model.answerTrashConfirmation(a.id, true);
        QVERIFY(started->tryAcquire(1, 60000));
        // The main thread is free: other operations run meanwhile.
        model.removeArtworkCandidate(b.id);
        QCOMPARE(model.status(), "Removed one MP3 from the batch.");
        QTRY_COMPARE_WITH_TIMEOUT(model.status(),
                                  QStringLiteral("Could not move the file to Trash: The Trash did not answer within 1 second."),
                                  60000);
        QVERIFY(model.artworkCandidatesModel()->contains(a.id));
        QVERIFY(model.trashMoveRunning());
        // A second request for the same file waits for the first to end.
        model.moveToTrash(a.id);
        model.answerTrashConfirmation(a.id, true);
        QCOMPARE(started->available(), 0);

        release->release();
        QTRY_VERIFY_WITH_TIMEOUT(!model.trashMoveRunning(), int(TunelarchModel::trashTimeLimitMs) + WorkCaps::inProcessMs()); // the move's own limit ends it
        QCOMPARE(model.status(), "Moved " + QFileInfo(a.sourceURL.toLocalFile()).fileName() + " to Trash.");
        QVERIFY(!model.artworkCandidatesModel()->contains(a.id));
    }

    void theModelMayGoWhileAMoveRuns()
    {
        auto release = std::make_shared<QSemaphore>();
        auto ended = std::make_shared<QSemaphore>();
        {
            TunelarchModel model;
            const ArtworkCandidate a = m_files.standInCard("late.mp3");
            model.artworkCandidatesModel()->setCards({a});
            model.setTrashMover([release, ended](const QString &, QString *) {
                release->acquire();
                ended->release();
                return false;
            });
            model.moveToTrash(a.id);
            model.answerTrashConfirmation(a.id, true);
        }
        release->release();
        QVERIFY(ended->tryAcquire(1, 60000));
        // Its result finds no model and changes nothing.
        QTest::qWait(100);
    }
};

int main(int argc, char **argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--trash") == 0)
        return trashInChild(argv[2]);
    TestHome home;
    QCoreApplication app(argc, argv);
    TrashTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_trash.moc"
