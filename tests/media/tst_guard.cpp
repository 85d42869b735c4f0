// The tools' guard when things go wrong: the application killed during a
// save, alone, together with its guard, or after its guard; the guard
// replaced while the application runs; and the next start removing what a
// killed run left, but only what is still the application's own.
//
// The application is this binary started in a stand-in mode; each run has a
// cache folder (the lists of working files) and a temporary folder of its own.

#include "media/ChildProcess.h"
#include "media/Commit.h"
#include "media/ProcessGuard.h"
#include "media/Shell.h"
#include "records/Records.h"

#include "Mp3Fixtures.h"
#include "StandInFfmpeg.h"
#include "TestImages.h"
#include "WorkCaps.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

struct ProcessState {
    bool running = false; // exists and is not a zombie
    pid_t parent = 0;
    pid_t group = 0;
    QByteArray name;
};

ProcessState processState(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = stat.readAll();
    const qsizetype open = text.indexOf('('), close = text.lastIndexOf(')');
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    if (open < 0 || close < 0 || fields.size() < 3)
        return {};
    return {fields.at(0) != "Z" && fields.at(0) != "X", pid_t(fields.at(1).toInt()), pid_t(fields.at(2).toInt()),
            text.mid(open + 1, close - open - 1)};
}

// The living processes for which `match` holds.
QList<pid_t> processesWhere(const std::function<bool(pid_t, const ProcessState &)> &match)
{
    QList<pid_t> out;
    QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        bool number = false;
        const pid_t pid = pid_t(it.next().section('/', -1).toInt(&number));
        if (!number)
            continue;
        const ProcessState state = processState(pid);
        if (state.running && match(pid, state))
            out.append(pid);
    }
    return out;
}

pid_t guardOf(pid_t app)
{
    const QList<pid_t> guards =
        processesWhere([app](pid_t, const ProcessState &s) { return s.parent == app && s.name == "tunelarch-guard"; });
    return guards.size() == 1 ? guards.first() : -1;
}

QList<pid_t> stillRunning(const QList<pid_t> &pids)
{
    QList<pid_t> out;
    for (const pid_t pid : pids)
        if (processState(pid).running)
            out.append(pid);
    return out;
}

QStringList named(const QString &folder, const QString &pattern)
{
    return QDir(folder).entryList({pattern}, QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

QByteArray md5(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Md5).toHex()
                                       : QByteArray();
}

// ---- The stand-in application ------------------------------------------------

// "--save-and-wait <tool folder> <source> <destination>": saves the source
// under the destination name with a new cover, with the ffmpeg of the tool
// folder, and waits to be killed.
int saveAndWait(char **argv)
{
    Shell::setToolFoldersForTesting({QFile::decodeName(argv[2]) + "/"});
    CoverMatch cover;
    cover.data = solidJpeg(600, 600);
    TrackInfo tags;
    tags.artist = "Artist";
    tags.title = "New Title";
    std::thread([&] {
        try {
            ArtworkService::commit(cover, QUrl::fromLocalFile(QFile::decodeName(argv[3])),
                                   QUrl::fromLocalFile(QFile::decodeName(argv[4])), tags, true);
        } catch (...) {
        }
    }).detach();
    for (;;)
        ::pause();
}

// "--register-and-wait <path>…": registers the working files, says "ready"
// and waits to be killed.
int registerAndWait(int argc, char **argv)
{
    for (int i = 2; i < argc; ++i)
        ProcessGuard::removeWhenTheAppDies(QFile::decodeName(argv[i]));
    std::printf("ready %d\n", int(ProcessGuard::toolGroup()));
    std::fflush(stdout);
    for (;;)
        ::pause();
}

// "--save-in-place <how> <source>": saves the source, a file with a second
// hard link (so its new bytes go into the file itself, beside a safety
// copy), with a new title, after taking away one way (`how`) what keeps its
// old bytes should the application stop halfway: "full guard" (the guard
// holds as many safety copies as it can, of a stand-in file in the folder
// "decoys" beside the source's), "no list" (the cache folder is a file) or
// "full list" (in a private mount namespace: a full disk under the lists).
// Prints what it saw as JSON, with its guard's pid.
int saveInPlace(char **argv)
{
    const QByteArray how = argv[2];
    const QString source = QFile::decodeName(argv[3]);
    QJsonObject report;
    if (how == "full guard") {
        const QString decoys = QFileInfo(source).dir().filePath("../decoys");
        const QString decoy = decoys + "/decoy.bin";
        int held = 0;
        // Far more than any guard holds.
        for (; held < 4096; ++held) {
            const QString copy = decoys + QStringLiteral("/.tunelarch-old-%1.mp3").arg(held);
            if (!QFile::copy(decoy, copy))
                return 2;
            ProcessGuard::removeWhenTheAppDies(copy);
            if (!ProcessGuard::putBackWhenTheAppDies(copy, decoy))
                break;
        }
        report["held"] = held;
    } else if (how == "full list") {
        const QString folder = QFile::decodeName(qgetenv("XDG_CACHE_HOME")) + "/Tunelarch/working";
        if (!QDir().mkpath(folder) || ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=16k,mode=0700") != 0) {
            report["skip"] = QStringLiteral("cannot mount a tmpfs: ") + QString::fromLocal8Bit(std::strerror(errno));
            std::printf("%s\n", QJsonDocument(report).toJson(QJsonDocument::Compact).constData());
            return 0;
        }
        QFile fill(folder + "/filler");
        if (!fill.open(QIODevice::WriteOnly))
            return 2;
        const QByteArray block(4096, 'x');
        while (fill.write(block) == block.size() && fill.flush()) {
        }
    }
    TrackInfo tags;
    tags.artist = "Artist";
    tags.title = "New Title";
    report["error"] = QString();
    try {
        ArtworkService::commit(std::nullopt, QUrl::fromLocalFile(source), QUrl::fromLocalFile(source), tags, true);
    } catch (const TunelarchError &error) {
        report["error"] = error.message();
    }
    report["guard"] = int(guardOf(::getpid()));
    std::printf("%s\n", QJsonDocument(report).toJson(QJsonDocument::Compact).constData());
    return 0;
}

// "--start": what the application does first when it starts; prints the
// number of files removed.
int start()
{
    std::printf("%d\n", ProcessGuard::removeLeftoversOfEarlierRuns());
    return 0;
}

} // namespace

class GuardTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_fixtures;
    QString m_track;

    static QProcessEnvironment environmentFor(const QTemporaryDir &work)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_CACHE_HOME", work.filePath("cache"));
        environment.insert("TMPDIR", work.filePath("tmp"));
        return environment;
    }

    // A new start of the application; the number of files it removed.
    static int startAgain(const QTemporaryDir &work)
    {
        QProcess app;
        app.setProcessEnvironment(environmentFor(work));
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(QCoreApplication::applicationFilePath(), {"--start"});
        if (!app.waitForFinished(120000) || app.exitCode() != 0)
            return -1;
        return app.readAllStandardOutput().trimmed().toInt();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_fixtures.isValid());
        m_track = m_fixtures.filePath("track.mp3");
        Mp3Fixtures::Spec spec;
        spec.tags = {{"artist", "Artist"}, {"title", "Old Title"}};
        spec.seconds = 3;
        QVERIFY(Mp3Fixtures::writeMp3(m_track, spec));
    }

    void killedDuringASave_data()
    {
        QTest::addColumn<QString>("kill");
        // Whether the working files are left for the next start (no guard
        // was there to remove them).
        QTest::addColumn<bool>("leftForTheNextStart");
        QTest::addColumn<bool>("toolHasAChild");
        QTest::newRow("the application alone") << "app" << false << true;
        QTest::newRow("the application and its guard together") << "both" << true << true;
        QTest::newRow("the guard, then the application") << "guard first" << false << true;
        // pkill -9 tunelarch: the tool itself (as ffmpeg, without children
        // of its own) still ends, killed by the kernel with the application.
        QTest::newRow("everything of the application's at once") << "all" << true << false;
    }

    void killedDuringASave()
    {
        // A save has written its hidden working copy beside the track and its
        // cover into the temporary folder, and its ffmpeg (a shell whose
        // child sleeps) still runs, when the application is killed.
        QFETCH(QString, kill);
        QFETCH(bool, leftForTheNextStart);
        QFETCH(bool, toolHasAChild);
        QTemporaryDir work;
        QVERIFY(work.isValid());
        for (const char *sub : {"music", "tmp", "tools", "cache"})
            QVERIFY(QDir().mkpath(work.filePath(sub)));
        const QString music = work.filePath("music"), temp = work.filePath("tmp");
        const QString source = music + "/Old.mp3";
        QVERIFY(QFile::copy(m_track, source));
        const QByteArray before = md5(source);
        QVERIFY(writeStandInFfmpeg(work.filePath("tools"), toolHasAChild ? "\"$real\" \"$@\" || exit 1\nsleep 600"
                                                                         : "\"$real\" \"$@\" || exit 1\nexec sleep 600"));

        QProcess app;
        app.setProcessEnvironment(environmentFor(work));
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(QCoreApplication::applicationFilePath(),
                  {"--save-and-wait", work.filePath("tools"), source, music + "/New.mp3"});
        QVERIFY(app.waitForStarted(60000));
        const pid_t appPid = pid_t(app.processId());
        // The working copy is whole once ffmpeg has ended and its shell
        // sleeps, in the group of the guard's anchor.
        const auto sleeper = [appPid] {
            const pid_t guard = guardOf(appPid);
            const QList<pid_t> anchors =
                processesWhere([guard](pid_t, const ProcessState &s) { return s.parent == guard; });
            if (guard <= 0 || anchors.size() != 1)
                return false;
            const pid_t group = anchors.first();
            return !processesWhere([group](pid_t, const ProcessState &s) {
                        return s.group == group && s.name == "sleep";
                    }).isEmpty();
        };
        QTRY_VERIFY_WITH_TIMEOUT(sleeper(), 120000);
        const pid_t guard = guardOf(appPid);
        const pid_t group =
            processesWhere([guard](pid_t, const ProcessState &s) { return s.parent == guard; }).first();
        const QList<pid_t> tools =
            processesWhere([group](pid_t pid, const ProcessState &s) { return s.group == group && pid != group; });
        QVERIFY(tools.size() >= (toolHasAChild ? 2 : 1)); // sh and sleep, or sleep
        QCOMPARE(named(music, ".tunelarch-*.mp3").size(), 1);
        QCOMPARE(named(temp, "tunelarch-cover-*.jpg").size(), 1);
        // Every working file of the save at this moment: the hidden copy, the
        // cover and the readings of the tags.
        const int working = named(music, ".tunelarch-*").size() + named(temp, "tunelarch-*").size();
        QVERIFY(working >= 2);

        QList<pid_t> keepers{guard, group};
        if (kill == "guard first") {
            ::kill(guard, SIGKILL);
            // A new guard (and its anchor) takes over at once, while the
            // application runs; the save's tools go on.
            // The new guard shows before it has started its anchor, so the
            // two are looked for together.
            pid_t next = -1;
            QList<pid_t> nextAnchors;
            const auto takenOver = [&] {
                next = guardOf(appPid);
                if (next <= 0 || next == guard)
                    return false;
                nextAnchors = processesWhere([next](pid_t, const ProcessState &s) { return s.parent == next; });
                return nextAnchors.size() == 1;
            };
            QVERIFY(QTest::qWaitFor(takenOver, WorkCaps::toolStarts(2).ms()));
            keepers.append(next);
            keepers.append(nextAnchors);
            QCOMPARE(keepers.size(), 4);
            QCOMPARE(stillRunning(tools), tools);
            QVERIFY(processState(group).running);
        }
        if (kill == "all")
            ::kill(group, SIGKILL);
        if (kill == "both" || kill == "all")
            ::kill(guard, SIGKILL);
        ::kill(appPid, SIGKILL);
        QVERIFY(app.waitForFinished(60000));

        // No tool outlives the application, nor does anything of the guard's.
        // Each of them is ended, and the last guard removes what the save left.
        const int endsMs = WorkCaps::toolStarts(int(tools.size() + keepers.size())).ms();
        QTRY_COMPARE_WITH_TIMEOUT(stillRunning(tools), QList<pid_t>{}, endsMs);
        QTRY_COMPARE_WITH_TIMEOUT(stillRunning(keepers), QList<pid_t>{}, endsMs);
        if (!leftForTheNextStart) {
            // A guard was there to remove the working files.
            QTRY_COMPARE_WITH_TIMEOUT(named(music, ".tunelarch-*"), QStringList{}, endsMs);
            QTRY_COMPARE_WITH_TIMEOUT(named(temp, "tunelarch-cover-*"), QStringList{}, endsMs);
        }

        QCOMPARE(startAgain(work), leftForTheNextStart ? working : 0);
        QCOMPARE(named(music, "*"), QStringList{"Old.mp3"});
        QCOMPARE(named(temp, "*"), QStringList{});
        QCOMPARE(md5(source), before);
        // The lists of working files are gone with them.
        QCOMPARE(named(work.filePath("cache/Tunelarch/working"), "*"), QStringList{});
    }

    void theNextStartRemovesOnlyWhatIsStillOurs()
    {
        QTemporaryDir work;
        QVERIFY(work.isValid());
        for (const char *sub : {"cache", "tmp", "plain", "link", "swapped", "elsewhere", "theirs", "live", "victim"})
            QVERIFY(QDir().mkpath(work.filePath(sub)));
        const auto write = [](const QString &path, const QByteArray &bytes) {
            QFile f(path);
            return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
        };
        const QString plain = work.filePath("plain/.tunelarch-1.mp3");
        const QString link = work.filePath("link/.tunelarch-2.mp3");
        const QString swapped = work.filePath("swapped/.tunelarch-3.mp3");
        const QString theirs = work.filePath("theirs/tunelarch-cover-4.jpg");
        const QString live = work.filePath("live/.tunelarch-5.mp3");
        const QString victim = work.filePath("victim/precious.mp3");
        QVERIFY(write(victim, "the user's own file"));
        QVERIFY(write(work.filePath("elsewhere/.tunelarch-3.mp3"), "not a working file of ours"));

        // One run registers its working files, and is killed with its guard.
        QProcess app;
        app.setProcessEnvironment(environmentFor(work));
        app.start(QCoreApplication::applicationFilePath(), {"--register-and-wait", plain, link, swapped, theirs});
        QVERIFY(app.waitForStarted(60000));
        QVERIFY(app.waitForReadyRead(60000));
        QVERIFY(app.readLine().startsWith("ready"));
        // The tools would write the files now.
        for (const QString &path : {plain, swapped, theirs})
            QVERIFY(write(path, "working copy"));
        const pid_t guard = guardOf(pid_t(app.processId()));
        QVERIFY(guard > 0);
        ::kill(guard, SIGKILL);
        ::kill(pid_t(app.processId()), SIGKILL);
        QVERIFY(app.waitForFinished(60000));
        QTRY_VERIFY_WITH_TIMEOUT(!processState(guard).running, WorkCaps::toolStarts(1).ms());

        // Another run still lives and has a working file of its own.
        QProcess running;
        running.setProcessEnvironment(environmentFor(work));
        running.start(QCoreApplication::applicationFilePath(), {"--register-and-wait", live});
        QVERIFY(running.waitForStarted(60000));
        QVERIFY(running.waitForReadyRead(60000));
        QVERIFY(write(live, "working copy of a live run"));

        // Meanwhile others have been at work: a link in place of a working
        // file, a folder swapped for a link to another, a file of someone else.
        QVERIFY(::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(link).constData()) == 0);
        QVERIFY(QDir().rename(work.filePath("swapped"), work.filePath("swapped-before")));
        QVERIFY(::symlink(QFile::encodeName(work.filePath("elsewhere")).constData(),
                          QFile::encodeName(work.filePath("swapped")).constData())
                == 0);
        if (::geteuid() == 0)
            QVERIFY(::chown(QFile::encodeName(theirs).constData(), 65534, 65534) == 0);

        QCOMPARE(startAgain(work), ::geteuid() == 0 ? 1 : 2);
        QVERIFY(!QFile::exists(plain));
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(md5(victim), md5Of("the user's own file"));
        QVERIFY(QFile::exists(work.filePath("elsewhere/.tunelarch-3.mp3")));
        QVERIFY(QFile::exists(work.filePath("swapped-before/.tunelarch-3.mp3")));
        if (::geteuid() == 0)
            QVERIFY(QFile::exists(theirs));
        QVERIFY(QFile::exists(live));
        // The killed run's list is gone; the live run's is still there.
        QCOMPARE(named(work.filePath("cache/Tunelarch/working"), "*.journal").size(), 1);

        // The live run ends as usual: its guard removes its file and its list.
        ::kill(pid_t(running.processId()), SIGKILL);
        QVERIFY(running.waitForFinished(60000));
        // Its guard sees it end, then removes the file and the list.
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(live), WorkCaps::toolStarts(2).ms());
        QTRY_COMPARE_WITH_TIMEOUT(named(work.filePath("cache/Tunelarch/working"), "*"), QStringList{}, WorkCaps::toolStarts(2).ms());
    }

    void aSaveWhoseOldBytesCouldNotComeBackIsRefused_data()
    {
        QTest::addColumn<QString>("how"); // see saveInPlace
        QTest::addColumn<QString>("because");
        QTest::newRow("the guard holds as many safety copies as it can")
            << "full guard" << "its helper that puts files back after a crash could not take this one on";
        QTest::newRow("no list of working files can be kept")
            << "no list" << "it could not keep a note of the save in your cache folder";
        QTest::newRow("the list of working files cannot grow")
            << "full list" << "it could not keep a note of the save in your cache folder (the disk is full)";
    }

    void aSaveWhoseOldBytesCouldNotComeBackIsRefused()
    {
        // A file written in place relies on its safety copy coming back
        // should the application stop halfway: when the guard or the list on
        // disk cannot hold it, the save is refused in plain words before the
        // file is touched, and nothing stays behind.
        QFETCH(QString, how);
        QFETCH(QString, because);
        QTemporaryDir work;
        QVERIFY(work.isValid());
        for (const char *sub : {"music", "tmp", "decoys"})
            QVERIFY(QDir().mkpath(work.filePath(sub)));
        const QString music = work.filePath("music");
        const QString source = music + "/Song.mp3";
        QVERIFY(QFile::copy(m_track, source));
        QVERIFY(::link(QFile::encodeName(source).constData(), QFile::encodeName(music + "/Other.mp3").constData()) == 0);
        const QByteArray before = md5(source);
        const QString decoy = work.filePath("decoys/decoy.bin");
        {
            QFile file(decoy);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("a stand-in file") == 15);
        }
        QProcessEnvironment environment = environmentFor(work);
        QProcess app;
        if (how == "no list") {
            QFile file(work.filePath("cache"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            app.setProgram(QCoreApplication::applicationFilePath());
            app.setArguments({"--save-in-place", how, source});
        } else if (how == "full list") {
            if (::geteuid() != 0)
                QSKIP("A full disk is made with a small tmpfs in a private mount namespace, which needs root.");
            const QString unshare = QStandardPaths::findExecutable("unshare");
            if (unshare.isEmpty())
                QSKIP("unshare (util-linux) is not installed.");
            app.setProgram(unshare);
            app.setArguments({"-m", "--propagation", "private", QCoreApplication::applicationFilePath(),
                              "--save-in-place", how, source});
        } else {
            app.setProgram(QCoreApplication::applicationFilePath());
            app.setArguments({"--save-in-place", how, source});
        }
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start();
        // unshare, this program, its guard, the save.
        QVERIFY(app.waitForFinished(WorkCaps::toolStarts(3).savedFiles(1).ms()));
        const QByteArray out = app.readAllStandardOutput();
        const QJsonObject report = QJsonDocument::fromJson(out.trimmed().split('\n').last()).object();
        if (report.contains("skip"))
            QSKIP(qPrintable(report.value("skip").toString()));
        QVERIFY2(app.exitCode() == 0 && report.contains("error"), out.constData());
        if (how == "full guard")
            QVERIFY2(report.value("held").toInt() > 0, out.constData());
        QCOMPARE(report.value("error").toString(),
                 QStringLiteral("\u201CSong.mp3\u201D was left as it is: the app could not make sure that its old "
                                "version would come back should the app stop halfway through the save, because ")
                     + because + ".");

        // Its guard, once the application has gone, leaves everything as it
        // was: the file, the stand-in and its copies (which it held).
        const pid_t guard = pid_t(report.value("guard").toInt());
        QVERIFY(guard > 0);
        QTRY_VERIFY_WITH_TIMEOUT(!processState(guard).running, WorkCaps::toolStarts(1).ms());
        QCOMPARE(md5(source), before);
        struct stat a, b;
        QVERIFY(::stat(QFile::encodeName(source).constData(), &a) == 0);
        QVERIFY(::stat(QFile::encodeName(music + "/Other.mp3").constData(), &b) == 0);
        QCOMPARE(a.st_ino, b.st_ino);
        QCOMPARE(named(music, "*"), (QStringList{"Other.mp3", "Song.mp3"}));
        QCOMPARE(named(work.filePath("decoys"), "*"), QStringList{"decoy.bin"});
        QCOMPARE(md5(decoy), md5Of("a stand-in file"));
        QCOMPARE(named(work.filePath("tmp"), "*"), QStringList{});
        if (how != "no list") {
            QCOMPARE(startAgain(work), 0);
            QCOMPARE(named(work.filePath("cache/Tunelarch/working"), "*"), QStringList{});
        }
    }

    void aToolThatCannotStartIsReported_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QByteArray>("contents"); // empty: no such file
        QTest::addColumn<bool>("executable");
        QTest::addColumn<int>("error");
        QTest::newRow("no such file") << "missing" << QByteArray() << false << ENOENT;
        QTest::newRow("not executable") << "plain" << QByteArray("#!/bin/sh\n") << false << EACCES;
        QTest::newRow("not a program") << "garbage" << QByteArray("\x01\x02\x03 not a program\n") << true << ENOEXEC;
    }

    void aToolThatCannotStartIsReported()
    {
        // Tools start through the guard program, which then becomes the
        // tool: a tool that cannot start still fails the start, with the
        // system's own words, and leaves no process behind.
        QFETCH(QString, tool);
        QFETCH(QByteArray, contents);
        QFETCH(bool, executable);
        QFETCH(int, error);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(tool);
        if (!contents.isEmpty()) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(contents);
            f.close();
            QVERIFY(f.setPermissions(executable ? QFile::ReadOwner | QFile::ExeOwner : QFile::ReadOwner));
        }
        QString message;
        try {
            ChildProcess::start(path, {}, ChildProcess::currentEnvironment(), ChildProcess::ErrorOutput::discarded);
        } catch (const TunelarchError &e) {
            message = e.message();
        }
        QCOMPARE(message, QString::fromLocal8Bit(std::strerror(error)));
        QTRY_COMPARE_WITH_TIMEOUT(processesWhere([](pid_t, const ProcessState &s) {
                                      return s.parent == ::getpid() && s.name != "tunelarch-guard";
                                  }),
                                  QList<pid_t>{}, 60000);
    }

private:
    static QByteArray md5Of(const QByteArray &bytes)
    {
        return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
    }
};

int main(int argc, char **argv)
{
    if (argc == 5 && qstrcmp(argv[1], "--save-and-wait") == 0) {
        QCoreApplication app(argc, argv);
        return saveAndWait(argv);
    }
    if (argc >= 3 && qstrcmp(argv[1], "--register-and-wait") == 0)
        return registerAndWait(argc, argv);
    if (argc == 2 && qstrcmp(argv[1], "--start") == 0)
        return start();
    if (argc == 4 && qstrcmp(argv[1], "--save-in-place") == 0) {
        QCoreApplication app(argc, argv);
        return saveInPlace(argv);
    }
    QCoreApplication app(argc, argv);
    GuardTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_guard.moc"
