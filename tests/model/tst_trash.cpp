// Moving a file to the Trash as an ordinary user would: Trash folders that
// cannot be written, a missing ~/.local/share, awkward file names (the
// .trashinfo record read back and its path decoded), and, through the model,
// the failure text, the time limit and a window that stays usable meanwhile.
//
// Root may write where the modes say no, so each move on disk runs in a child
// process of this test that has given up root for the "nobody" user first.

#include "model/TrashMove.h"
#include "model/TunelarchModel.h"

#include "GioTrash.h"
#include "LazyStandIns.h"
#include "OrdinaryUser.h"
#include "ReviewFixtures.h"
#include "TestHome.h"
#include "WorkCaps.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using OrdinaryUser::giveUpRoot;
using OrdinaryUser::nobody;

// Texts of the child's line, which may hold tabs and line breaks of a file name.
QByteArray field(const QString &text)
{
    return text.toUtf8().toPercentEncoding();
}

// The child (this binary started with "--trash <path>"): gives up root, moves
// the file and prints "<euid>\t<threads>\t<moved>\t<reason>\t<GIO's reason>",
// <threads> being how many threads the process has after the move and <GIO's
// reason> what GIO itself says when asked again (both reasons percent-encoded).
int trashInChild(const char *path)
{
    if (!giveUpRoot())
        return 3;
    QString error;
    const bool moved = moveFileToTrash(QFile::decodeName(path), &error);
    const qsizetype threads = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
    const QString gio = moved ? QString() : gioTrashRefusal(QFile::decodeName(path));
    std::printf("%d\t%d\t%d\t%s\t%s\n", int(::geteuid()), int(threads), moved ? 1 : 0, field(error).constData(),
                field(gio).constData());
    return 0;
}

// The child started with "--trash-through-model <path> [<stand-in>]": gives
// up root, has a model move the file to the Trash as the window's question
// does, and prints "<euid>\t<kept>\t<moved>\t<the status line>\t<GIO's
// reason>" like trashInChild(). With a stand-in ("missing", "lacking") GIO is
// opened from it (LazyStandIns.h), and GIO itself is not asked again.
int trashThroughModelInChild(int argc, char **argv)
{
    const bool standIn = argc == 4;
    if (standIn)
        LazyLibrary::standInForTesting(LazyStandIns::gio, LazyStandIns::file(argv[3]));
    if (!giveUpRoot())
        return 3;
    QCoreApplication app(argc, argv);
    const QString path = QFile::decodeName(argv[2]);
    TunelarchModel model;
    ArtworkCandidate card{.sourceURL = QUrl::fromLocalFile(path), .title = QStringLiteral("Song")};
    model.artworkCandidatesModel()->setCards({card});
    model.moveToTrash(card.id);
    model.answerTrashConfirmation(card.id, true);
    // The move's own time limit ends it.
    if (!QTest::qWaitFor([&] { return !model.trashMoveRunning(); },
                         int(TunelarchModel::trashTimeLimitMs) + WorkCaps::inProcessMs()))
        return 4;
    const bool kept = model.artworkCandidatesModel()->contains(card.id);
    const bool moved = model.status().startsWith(QStringLiteral("Moved "));
    const QString gio = moved || standIn ? QString() : gioTrashRefusal(path);
    std::printf("%d\t%d\t%d\t%s\t%s\n", int(::geteuid()), kept ? 1 : 0, moved ? 1 : 0, field(model.status()).constData(),
                field(gio).constData());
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
    int threads = 0; // through the model: 1 when the card is still in the list
    bool moved = false;
    QString reason;  // through the model: the status line
    QString gio;     // GIO's own reason when asked again; empty when the file moved
    qint64 ms = 0;
};

ChildResult moveInChild(const QString &mode, const QString &path, const QProcessEnvironment &environment,
                        const QString &standIn = {})
{
    ChildResult out;
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    child.start(QCoreApplication::applicationFilePath(),
                standIn.isEmpty() ? QStringList{mode, path} : QStringList{mode, path, standIn});
    // A move that loops for ever never ends: the cap only ends the test.
    if (!child.waitForStarted(60000) || !child.waitForFinished(120000)) {
        child.kill();
        child.waitForFinished(10000);
        return out;
    }
    out.ms = clock.elapsed();
    const QList<QByteArray> fields = child.readAllStandardOutput().chopped(1).split('\t');
    if (child.exitCode() != 0 || fields.size() != 5)
        return out;
    out.ran = true;
    out.euid = uid_t(fields.at(0).toUInt());
    out.threads = fields.at(1).toInt();
    out.moved = fields.at(2) == "1";
    out.reason = QString::fromUtf8(QByteArray::fromPercentEncoding(fields.at(3)));
    out.gio = QString::fromUtf8(QByteArray::fromPercentEncoding(fields.at(4)));
    return out;
}

// A home of its own for one move as the "nobody" user: the file under
// ~/Music and the Trash in one of these states:
//   "ready"                  an empty Trash under XDG_DATA_HOME
//   "no .local/share"        no XDG_DATA_HOME and no ~/.local/share yet
//   "info read-only"         info/ cannot be written
//   "read-only"              neither the Trash nor its folders can be written
//   "files is a plain file"  the Trash's files/ is a file, not a folder
//   "file gone"              a ready Trash, but the file was deleted after it was chosen
//   "folder read-only"       a ready Trash, but the file's folder cannot be written
struct TrashHome {
    QTemporaryDir root;
    QString path;        // the file to move
    QString trashFolder;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();

    bool make(const QString &name, const QString &trash)
    {
        if (!root.isValid())
            return false;
        const QString home = root.filePath("home");
        const QString music = home + "/Music";
        const bool xdgData = trash != "no .local/share";
        const QString data = xdgData ? root.filePath("data") : home + "/.local/share";
        trashFolder = data + "/Trash";
        path = music + "/" + name;
        if (!QDir().mkpath(music))
            return false;
        if (xdgData && !(QDir().mkpath(trashFolder + "/info") && QDir().mkpath(trashFolder + "/files")))
            return false;
        if (trash != "file gone") {
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write("ID3 not really") < 0)
                return false;
        }
        if (trash == "files is a plain file") {
            QFile blocker(trashFolder + "/files");
            if (!QDir(trashFolder).rmdir("files") || !blocker.open(QIODevice::WriteOnly))
                return false;
        }
        if (!setMode(root.path(), 0755) || !giveTo(root.path(), nobody))
            return false;
        if ((trash == "info read-only" || trash == "read-only") && !setMode(trashFolder + "/info", 0555))
            return false;
        if (trash == "read-only" && !(setMode(trashFolder + "/files", 0555) && setMode(trashFolder, 0555)))
            return false;
        if (trash == "folder read-only" && !setMode(music, 0555))
            return false;

        environment.insert("HOME", home);
        if (xdgData)
            environment.insert("XDG_DATA_HOME", data);
        else
            environment.remove("XDG_DATA_HOME");
        // Without a session: no bus, no virtual file system daemon.
        environment.remove("DBUS_SESSION_BUS_ADDRESS");
        environment.remove("XDG_RUNTIME_DIR");
        return true;
    }
};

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
        QTest::addColumn<QString>("reason"); // when it does not move

        const QString intoTrash = QStringLiteral(
            "You are not allowed to put files into the Trash; \u201CSong.mp3\u201D was left where it is.");
        QTest::newRow("a plain name") << "Song.mp3" << "ready" << true << "";
        QTest::newRow("line break, %, spaces, accents") << "a\nb%41 c \u00e9.mp3" << "ready" << true << "";
        QTest::newRow("an awkward name, Trash not there yet") << "Caf\u00e9 100% \u2014 d\u00e9j\u00e0\nvu.mp3"
                                                             << "no .local/share" << true << "";
        QTest::newRow("info/ not writable") << "Song.mp3" << "info read-only" << false << intoTrash;
        QTest::newRow("a read-only Trash") << "Song.mp3" << "read-only" << false << intoTrash;
        QTest::newRow("a folder the file cannot leave")
            << "Song.mp3" << "folder read-only" << false
            << "You are not allowed to move \u201CSong.mp3\u201D out of its folder; it was left where it is.";
    }

    void moveAsAnOrdinaryUser()
    {
        QFETCH(QString, name);
        QFETCH(QString, trash);
        QFETCH(bool, moves);
        QFETCH(QString, reason);

        TrashHome home;
        QVERIFY(home.make(name, trash));
        const QString &path = home.path;
        const QString &trashFolder = home.trashFolder;

        const ChildResult result = moveInChild("--trash", path, home.environment);
        QVERIFY2(result.ran, "the move did not end");
        qInfo("move took %lld ms (child start included): %s", result.ms, qPrintable(result.reason));
        QVERIFY(result.euid != 0);
        // The local Trash needs no helper thread (nor a daemon on a bus).
        QCOMPARE(result.threads, 1);
        QCOMPARE(result.moved, moves);
        if (!moves) {
            // The file stays, nothing half made is left, and the reason is
            // said in plain words naming the file (GIO's own names the full
            // path and ends with the system's error).
            QVERIFY(QFile::exists(path));
            QVERIFY2(!result.gio.isEmpty(), "GIO moved the file when asked again");
            QVERIFY2(result.gio.contains(path), qPrintable(result.gio));
            QCOMPARE(result.reason, reason);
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

    // A Trash that refuses the file for a reason of the system's (GIO's own
    // reason is the system's error, its text from the C library, after the
    // file's full path): the status line says it in plain words naming the
    // file, and the card and the file stay. As an ordinary user, so that the
    // modes count.
    void aRefusedMoveSaysWhyInPlainWords_data()
    {
        QTest::addColumn<QString>("trash");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("reason");
        const QString intoTrash = QStringLiteral(
            "You are not allowed to put files into the Trash; \u201CSong.mp3\u201D was left where it is.");
        QTest::newRow("the file has gone") << "file gone" << ENOENT
                                           << "\u201CSong.mp3\u201D or its folder is no longer there.";
        QTest::newRow("info/ not writable") << "info read-only" << EACCES << intoTrash;
        QTest::newRow("a read-only Trash") << "read-only" << EACCES << intoTrash;
        QTest::newRow("files/ is a plain file")
            << "files is a plain file" << ENOTDIR
            << "The Trash cannot be used: one of its folders is missing and cannot be made, or is not a folder; "
               "\u201CSong.mp3\u201D was left where it is.";
    }

    void aRefusedMoveSaysWhyInPlainWords()
    {
        QFETCH(QString, trash);
        QFETCH(int, error);
        QFETCH(QString, reason);
        TrashHome home;
        QVERIFY(home.make("Song.mp3", trash));

        const ChildResult result = moveInChild("--trash-through-model", home.path, home.environment);
        QVERIFY2(result.ran, "the move did not end");
        QVERIFY(result.euid != 0);
        QVERIFY(!result.moved);
        QCOMPARE(result.threads, 1); // the card is still in the list
        QCOMPARE(QFile::exists(home.path), trash != "file gone");
        QVERIFY2(result.gio.contains(QString::fromLocal8Bit(std::strerror(error))), qPrintable(result.gio));
        QCOMPARE(result.reason, QStringLiteral("Could not move the file to Trash: ") + reason);
    }

    // GIO missing, or lacking the function that moves a file to the Trash:
    // the status line says so, nothing of GIO is called (the stand-in ends
    // the process on any call), and the card and the file stay.
    void withoutGio_data()
    {
        LazyStandIns::addRows();
    }

    void withoutGio()
    {
        QFETCH(QByteArray, standIn);
        TrashHome home;
        QVERIFY(home.make("Song.mp3", "ready"));
        const ChildResult result = moveInChild("--trash-through-model", home.path, home.environment, QString::fromUtf8(standIn));
        QVERIFY2(result.ran, "the move did not end, or the app called into a library it could not use");
        QVERIFY(!result.moved);
        QCOMPARE(result.threads, 1); // the card is still in the list
        QVERIFY(QFile::exists(home.path));
        QCOMPARE(result.reason, QStringLiteral("Could not move the file to Trash: The Trash cannot be used on this "
                                               "computer: ")
                                    + LazyStandIns::problem(LazyStandIns::gio, standIn, "g_file_trash")
                                    + ".");
        QCOMPARE(entries(home.trashFolder + "/files"), QStringList{});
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
    if ((argc == 3 || argc == 4) && qstrcmp(argv[1], "--trash-through-model") == 0)
        return trashThroughModelInChild(argc, argv);
    TestHome home;
    QCoreApplication app(argc, argv);
    TrashTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_trash.moc"
