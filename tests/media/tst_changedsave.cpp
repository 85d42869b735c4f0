// A file that another program changes while it is being saved is left as
// the other program made it, and of two saves of one file at once at most one
// succeeds.

#include "media/Commit.h"
#include "media/Shell.h"
#include "records/Records.h"

#include "Mp3Fixtures.h"
#include "StandInFfmpeg.h"
#include "WorkCaps.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString changedMessage = QStringLiteral("The file changed while it was being saved; it was left as it is.");

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes, QIODevice::OpenMode mode = QIODevice::WriteOnly)
{
    QFile file(path);
    return file.open(mode) && file.write(bytes) == bytes.size();
}

// What the other program makes of the file's bytes.
QByteArray changed(const QString &kind, QByteArray bytes)
{
    if (kind == "append")
        return bytes + "appended by another program";
    if (kind == "truncate")
        return bytes.left(bytes.size() / 2);
    if (kind.startsWith("rewrite") || kind == "replace keeping size and times") {
        for (qsizetype i = bytes.size() / 2; i < bytes.size() / 2 + 16; ++i)
            bytes[i] = char(bytes[i] ^ 0x55);
        return bytes;
    }
    return bytes + "a new file put in its place";
}

// The other program at work: appends, truncates, rewrites the same file, or
// puts a new file in its place.
bool change(const QString &kind, const QString &path)
{
    const QByteArray before = contents(path);
    const QByteArray after = changed(kind, before);
    if (kind == "append")
        return writeFile(path, after.mid(before.size()), QIODevice::Append);
    if (kind == "truncate")
        return ::truncate(QFile::encodeName(path).constData(), after.size()) == 0;
    if (kind == "rewrite")
        return writeFile(path, after, QIODevice::ReadWrite);
    if (kind == "rewrite keeping the times") {
        // The same size and the same times as before: only the change time
        // tells.
        struct stat info;
        if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !writeFile(path, after, QIODevice::ReadWrite))
            return false;
        const struct timespec times[2] = {info.st_atim, info.st_mtim};
        return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
    }
    if (kind == "replace keeping size and times") {
        // Another file in its place, as big and as old.
        struct stat info;
        const QString other = path + ".other";
        if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !writeFile(other, after))
            return false;
        const struct timespec times[2] = {info.st_atim, info.st_mtim};
        return ::utimensat(AT_FDCWD, QFile::encodeName(other).constData(), times, 0) == 0
            && ::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()) == 0;
    }
    const QString other = path + ".other";
    return writeFile(other, after) && ::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()) == 0;
}

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

// "--save <source> <title> <tool folder>": saves the file in place with a
// new title, with the tools of that folder; prints the failure and exits 1
// when the save fails.
int saveHelper(char **argv)
{
    Shell::setToolFoldersForTesting({QString::fromLocal8Bit(argv[4]) + "/"});
    try {
        ArtworkService::commit(std::nullopt, QUrl::fromLocalFile(QString::fromLocal8Bit(argv[2])),
                               QUrl::fromLocalFile(QString::fromLocal8Bit(argv[2])),
                               TrackInfo{"Artist", QString::fromLocal8Bit(argv[3]), "", "", "", ""}, true);
    } catch (const TunelarchError &error) {
        std::fprintf(stdout, "%s\n", qPrintable(error.message()));
        return 1;
    }
    return 0;
}

// "--save-changed-in-place <kind> <piece> <source> <made>": saves the source,
// a file with a second hard link (so its new bytes go into the file itself,
// in pieces), with a new title; a moment before the piece-th piece of the new
// bytes another program changes it `kind`, and what it made is copied to
// <made>. Prints the save's failure; exits 1 when the save went through.
int saveChangedInPlace(char **argv)
{
    const QString kind = QString::fromLocal8Bit(argv[2]);
    const int piece = QByteArray(argv[3]).toInt();
    const QString source = QFile::decodeName(argv[4]);
    const QString made = QFile::decodeName(argv[5]);
    int pieces = 0;
    bool changedIt = false;
    ArtworkService::setMoveHookForTesting([&](const QString &from, const QString &to) {
        const bool newBytes = to == source && QFileInfo(from).fileName().startsWith(".tunelarch-")
            && !QFileInfo(from).fileName().startsWith(".tunelarch-old-");
        if (!newBytes || ++pieces != piece)
            return 0;
        // Later than the save's last write by more than the system's clock
        // step for file times.
        QThread::msleep(50);
        changedIt = change(kind, source) && writeFile(made, contents(source));
        return changedIt ? 0 : EIO;
    });
    try {
        ArtworkService::commit(std::nullopt, QUrl::fromLocalFile(source), QUrl::fromLocalFile(source),
                               TrackInfo{"New Artist", "New Title", "", "", "", ""}, true);
    } catch (const TunelarchError &error) {
        std::printf("%s\n", error.message().toUtf8().constData());
        return changedIt ? 0 : 2;
    }
    return 1;
}

} // namespace

class ChangedSaveTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    QString original;
    QString large; // written in place in several pieces

    // A tool folder with a stand-in ffmpeg that runs `after` once the real
    // one has written its file ($src is the source), and the real ffprobe.
    bool standIn(const QTemporaryDir &tools, const QString &before, const QString &after)
    {
        const std::optional<QString> ffprobe = Shell::executable("ffprobe");
        if (!ffprobe || !QFile::link(*ffprobe, tools.filePath("ffprobe")))
            return false;
        const QString script = QStringLiteral(
            "src=; prev=; for a; do if [ \"$prev\" = -i ] && [ -z \"$src\" ]; then src=$a; fi; prev=$a; done\n"
            "%1\n\"$real\" \"$@\" || exit 1\n%2").arg(before, after);
        if (!writeStandInFfmpeg(tools.path(), script))
            return false;
        Shell::setToolFoldersForTesting({tools.path() + "/"});
        return true;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        qputenv("TMPDIR", QFile::encodeName(tmp.path()));
        original = tmp.filePath("original.mp3");
        Mp3Fixtures::Spec spec;
        spec.seconds = 2;
        spec.picture = Mp3Fixtures::Picture{500, 500};
        spec.tags = {{"artist", "Old Artist"}, {"title", "Old Title"}};
        QVERIFY(Mp3Fixtures::writeMp3(original, spec));
        large = tmp.filePath("large.mp3");
        spec.seconds = 60;
        spec.encoding.bitrate = 320;
        spec.encoding.channels = 2;
        QVERIFY(Mp3Fixtures::writeMp3(large, spec));
        QVERIFY(QFileInfo(large).size() > 2 * 1024 * 1024);
    }

    void cleanup()
    {
        Shell::setToolFoldersForTesting({});
        ArtworkService::setMoveHookForTesting({});
        const QStringList left = QDir(tmp.path()).entryList({"tunelarch-*"}, QDir::Files | QDir::Hidden);
        QVERIFY2(left.isEmpty(), qPrintable(left.join(", ")));
    }

    void changedDuringTheSave_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("rename");
        QTest::addColumn<int>("step"); // 0: when ffmpeg has written its file; n: before the n-th move
        for (const char *kind : {"append", "truncate", "rewrite", "rewrite keeping the times", "replace",
                                 "replace keeping size and times"}) {
            QTest::addRow("%s, in place, after ffmpeg", kind) << kind << false << 0;
            QTest::addRow("%s, in place, before the new file takes its place", kind) << kind << false << 1;
            QTest::addRow("%s, renamed, after ffmpeg", kind) << kind << true << 0;
            QTest::addRow("%s, renamed, before the new name is made", kind) << kind << true << 1;
            QTest::addRow("%s, renamed, before the old name goes", kind) << kind << true << 2;
        }
    }

    void changedDuringTheSave()
    {
        QFETCH(QString, kind);
        QFETCH(bool, rename);
        QFETCH(int, step);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString source = folder.filePath("Song.mp3");
        QVERIFY(QFile::copy(original, source));
        const QByteArray other = changed(kind, contents(source));
        QTemporaryDir tools;
        QVERIFY(tools.isValid());
        if (step == 0) {
            QVERIFY(standIn(tools, QString(),
                            QStringLiteral("'%1' --change '%2' \"$src\"")
                                .arg(QCoreApplication::applicationFilePath(), kind)));
        } else {
            ArtworkService::setMoveHookForTesting(
                [=, moves = std::make_shared<int>(0)](const QString &, const QString &) {
                    if (++*moves == step && !change(kind, source))
                        return EIO;
                    return 0;
                });
        }
        const QString destination = rename ? folder.filePath("Renamed.mp3") : source;
        try {
            ArtworkService::commit(std::nullopt, QUrl::fromLocalFile(source), QUrl::fromLocalFile(destination),
                                   TrackInfo{"New Artist", "New Title", "", "", "", ""}, true);
            QFAIL("the save succeeded over another program's change");
        } catch (const TunelarchError &error) {
            QCOMPARE(error.message(), changedMessage);
        }
        QCOMPARE(contents(source), other);
        QCOMPARE(entries(folder.path()), QStringList{"Song.mp3"});
    }

    void changedWhileWrittenInPlace_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("piece"); // of the new bytes, before which the other program is at work
        for (const char *kind : {"append", "truncate", "rewrite", "rewrite keeping the times", "replace",
                                 "replace keeping size and times"}) {
            QTest::addRow("%s, before the file is touched", kind) << kind << 1;
            QTest::addRow("%s, while the new bytes are written", kind) << kind << 2;
        }
    }

    void changedWhileWrittenInPlace()
    {
        // A file with a second hard link takes its new bytes itself. Another
        // program at work on it before it is touched: it is left as that
        // program made it. At work on it while the new bytes go in: the save
        // stops, says so, and keeps the old bytes under a visible name beside
        // it, and neither the guard (when the application ends) nor the next
        // start puts them back over the other program's work. Nothing is
        // reported as saved.
        QFETCH(QString, kind);
        QFETCH(int, piece);
        QTemporaryDir folder, work;
        QVERIFY(folder.isValid() && work.isValid());
        const QString source = folder.filePath("Song.mp3");
        const QString other = folder.filePath("Other.mp3");
        QVERIFY(QFile::copy(large, source));
        QVERIFY(::link(QFile::encodeName(source).constData(), QFile::encodeName(other).constData()) == 0);
        const QByteArray before = contents(source);
        const QString made = work.filePath("made.mp3");
        QProcess app;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_CACHE_HOME", work.filePath("cache"));
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(QCoreApplication::applicationFilePath(),
                  {"--save-changed-in-place", kind, QString::number(piece), source, made});
        QVERIFY(app.waitForFinished(WorkCaps::toolStarts(2).savedFiles(1).ms())); // this program, its guard, the save
        const QString said = QString::fromUtf8(app.readAllStandardOutput().trimmed());
        QVERIFY2(app.exitStatus() == QProcess::NormalExit && app.exitCode() == 0, qPrintable(said));
        // The guard has done its work once the application's list is gone.
        QTRY_COMPARE_WITH_TIMEOUT(entries(work.filePath("cache/Tunelarch/working")), QStringList{},
                                  WorkCaps::toolStarts(1).ms());

        const bool replaced = kind.startsWith("replace");
        QVERIFY(QFile::exists(made));
        QCOMPARE(contents(source), contents(made));
        if (piece == 1) {
            QCOMPARE(said, changedMessage);
            QCOMPARE(entries(folder.path()), (QStringList{"Other.mp3", "Song.mp3"}));
            QVERIFY(contents(other) == (replaced ? before : contents(made)));
            return;
        }
        QCOMPARE(said, QStringLiteral("Another program changed \u201CSong.mp3\u201D while it was being saved, so it "
                                      "was not saved and may now hold parts of both versions; its old version is "
                                      "kept as \u201CSong (old copy).mp3\u201D in the same folder."));
        QCOMPARE(entries(folder.path()), (QStringList{"Other.mp3", "Song (old copy).mp3", "Song.mp3"}));
        QVERIFY(contents(folder.filePath("Song (old copy).mp3")) == before);
        if (!replaced)
            QVERIFY(contents(other) == contents(made));
    }

    void twoSavesAtOnce()
    {
        // The first save is inside ffmpeg when the second starts: the second
        // fails at once and the first finishes.
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString source = folder.filePath("Song.mp3");
        QVERIFY(QFile::copy(original, source));
        const QByteArray before = contents(source);
        QTemporaryDir tools;
        QVERIFY(tools.isValid());
        const QString marks = folder.filePath(".marks");
        QVERIFY(QDir().mkpath(marks));
        // Waits (at most a minute) until the test says go.
        QVERIFY(standIn(tools,
                        QStringLiteral("touch '%1/running-'$$\n"
                                       "i=0; while [ ! -e '%1/go' ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done")
                            .arg(marks),
                        QString()));
        const auto start = [&](QProcess &process, const char *title) {
            process.setProgram(QCoreApplication::applicationFilePath());
            process.setArguments({"--save", source, title, tools.path()});
            process.start();
        };
        QProcess first, second;
        start(first, "First Title");
        QTRY_VERIFY_WITH_TIMEOUT(!QDir(marks).entryList({"running-*"}, QDir::Files).isEmpty()
                                     || first.state() == QProcess::NotRunning,
                                 120000);
        QCOMPARE(first.state(), QProcess::Running);
        start(second, "Second Title");
        QVERIFY(second.waitForFinished(120000));
        const QByteArray secondSaid = second.readAllStandardOutput().trimmed();
        QVERIFY(writeFile(marks + "/go", "go"));
        QVERIFY(first.waitForFinished(120000));
        const QByteArray firstSaid = first.readAllStandardOutput().trimmed();

        QCOMPARE(QDir(marks).entryList({"running-*"}, QDir::Files).size(), 1); // the second never reached ffmpeg
        QCOMPARE(second.exitCode(), 1);
        QCOMPARE(QString::fromUtf8(secondSaid), changedMessage);
        QVERIFY2(first.exitCode() == 0, firstSaid.constData());
        QVERIFY(contents(source) != before);
        QCOMPARE(Mp3Fixtures::probe(source).value("format").toObject().value("tags").toObject().value("title").toString(),
                 QStringLiteral("First Title"));
        QDir(marks).removeRecursively();
        QCOMPARE(entries(folder.path()), QStringList{"Song.mp3"});
    }
};

int main(int argc, char **argv)
{
    if (argc >= 4 && qstrcmp(argv[1], "--change") == 0)
        return change(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3])) ? 0 : 1;
    QCoreApplication app(argc, argv);
    if (argc >= 6 && qstrcmp(argv[1], "--save-changed-in-place") == 0)
        return saveChangedInPlace(argv);
    if (argc >= 5 && qstrcmp(argv[1], "--save") == 0)
        return saveHelper(argv);
    ChangedSaveTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_changedsave.moc"
