#include "media/ChildProcess.h"
#include "media/ProcessGuard.h"
#include "media/Shell.h"
#include "records/Records.h"

#include "ChildProcesses.h"
#include "ResidentSize.h"
#include "WorkCaps.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtConcurrent>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <future>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

QString sh()
{
    return QStringLiteral("/bin/sh");
}

QStringList script(const QString &text, const QStringList &extra = {})
{
    return QStringList{QStringLiteral("-c"), text, QStringLiteral("sh")} + extra;
}

void writeExecutable(const QString &path, bool executable)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\necho here\n");
    file.close();
    QFile::Permissions p = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    if (executable)
        p |= QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
    QVERIFY(file.setPermissions(p));
}

// /proc/<pid>/stat fields after the command name: state, parent, group. A
// thread of this process is read by its id the same way.
struct ProcessState {
    bool running = false; // exists and is not a zombie
    pid_t parent = 0;
    pid_t group = 0;
    char state = 0; // 'R', 'S', 'Z', ...
};

ProcessState processState(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 3)
        return {};
    return {fields.at(0) != "Z" && fields.at(0) != "X", pid_t(fields.at(1).toInt()), pid_t(fields.at(2).toInt()),
            fields.at(0).isEmpty() ? char(0) : fields.at(0).at(0)};
}

// The stand-in application of the tests below (this binary started with
// "--start-and-wait <file> <tool> <arguments…>"): starts the tool from a
// thread that ends at once, as a worker thread of the application would,
// asks for <file> to be removed should it die, prints the tool's pid and its
// guard's pid, and waits to be killed.
int startAndWait(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 4; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const QString tool = QString::fromLocal8Bit(argv[3]);
    pid_t pid = -1;
    std::thread starter([&] {
        pid = ChildProcess::start(tool, arguments, ChildProcess::currentEnvironment(),
                                  ChildProcess::ErrorOutput::discarded)
                  .pid;
    });
    starter.join();
    ProcessGuard::removeWhenTheAppDies(QString::fromLocal8Bit(argv[2]));
    const pid_t anchor = processState(pid).group;
    std::printf("%d %d\n", int(pid), int(processState(anchor).parent));
    std::fflush(stdout);
    for (;;)
        ::pause();
}

// The stand-in application of theGuardKeepsNoCopyOfTheApplication (this
// binary started with "--guard-after-ballast"): writes 64 MiB of memory,
// then starts its tools' guard, prints the guard's pid and waits to be killed.
int guardAfterBallast()
{
    QByteArray ballast(64 * 1024 * 1024, 'x');
    const pid_t anchor = ProcessGuard::toolGroup();
    std::printf("%d %c\n", int(anchor > 1 ? processState(anchor).parent : -1), ballast.at(ballast.size() / 2));
    std::fflush(stdout);
    for (;;)
        ::pause();
}

} // namespace

class ShellTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup()
    {
        Shell::setToolFoldersForTesting({});
        ChildProcess::setStartedHookForTesting({});
    }

    void linesAndOutput_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("output");

        QTest::newRow("crlf, then a last line without lf")
            << "printf 'one\\r\\ntwo'" << QStringList{"one", "two"} << "one\r\ntwo";
        QTest::newRow("blank line and a last piece of spaces")
            << "printf 'a\\n\\nb\\n   '" << QStringList{"a", "", "b", ""} << "a\n\nb";
        QTest::newRow("standard error only") << "printf 'oops\\n' >&2" << QStringList{"oops"} << "oops";
        QTest::newRow("both streams in writing order")
            << "printf 'o1\\n'; printf 'e1\\n' >&2; printf 'o2\\n'" << QStringList{"o1", "e1", "o2"}
            << "o1\ne1\no2";
        QTest::newRow("a line that is not UTF-8 is skipped, the output is empty")
            << "printf 'ok\\n\\377\\376bad\\nend\\n'" << QStringList{"ok", "end"} << "";
        QTest::newRow("a character split across two reads")
            << "head -c 4095 /dev/zero | tr '\\000' a; printf '\\303'; sleep 0.05; printf '\\251\\n'"
            << QStringList{QString(4095, QLatin1Char('a')) + QStringLiteral("\u00e9")}
            << QString(4095, QLatin1Char('a')) + QStringLiteral("\u00e9");
        QTest::newRow("no output") << "true" << QStringList{} << "";
    }

    void linesAndOutput()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, lines);
        QFETCH(QString, output);
        QStringList seen;
        const QString result = Shell::runStreaming(sh(), script(program), false,
                                                   [&](const QString &line) { seen.append(line); });
        QCOMPARE(seen, lines);
        QCOMPARE(result, output);
    }

    void failures_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("message");

        QTest::newRow("warning, error, empty line")
            << "printf 'warning: careful\\nerror: it broke\\n\\n'; exit 1" << "error: it broke";
        QTest::newRow("no output") << "exit 1" << "The media tool failed.";
        QTest::newRow("error followed by a JSON frame")
            << "printf 'bad.mp3: Invalid data found when processing input\\n{\\n\\n}\\n'; exit 1"
            << "bad.mp3: Invalid data found when processing input";
        QTest::newRow("only JSON punctuation") << "printf '{\\n  ],\\n}\\n'; exit 2" << "The media tool failed.";
        QTest::newRow("the piece is not trimmed") << "printf '  spaced out\\n'; exit 1" << "  spaced out";
        QTest::newRow("output that is not UTF-8") << "printf 'x\\377\\n'; exit 3" << "The media tool failed.";
        QTest::newRow("ended by a signal") << "printf 'going\\n'; kill -9 $$" << "going";
    }

    void failures()
    {
        QFETCH(QString, program);
        QFETCH(QString, message);
        try {
            Shell::run(sh(), script(program));
            QFAIL("the run did not throw");
        } catch (const TunelarchError &error) {
            QCOMPARE(error.message(), message);
        }
    }

    void allowFailureReturnsOutput()
    {
        QStringList seen;
        const QString result = Shell::runStreaming(sh(), script("printf ' out \\n'; exit 1"), true,
                                                   [&](const QString &line) { seen.append(line); });
        QCOMPARE(result, QStringLiteral("out"));
        QCOMPARE(seen, QStringList{"out"});
    }

    void argumentsArriveUnchanged()
    {
        const QStringList arguments{"a b", "'single'", "\"double\"", "-leading", "Ελληνικά 日本語", "tab\there",
                                    "$HOME", "*", "; rm -rf /", "back\\slash"};
        const QString result = Shell::run(sh(), script("for a; do printf '[%s]' \"$a\"; done", arguments));
        QString expected;
        for (const QString &a : arguments)
            expected += QLatin1Char('[') + a + QLatin1Char(']');
        QCOMPARE(result, expected);
    }

    void childEnvironment()
    {
        qputenv("TUNELARCH_SHELL_PROBE", "kept as it is");
        const QString result = Shell::run(sh(), script("printf '%s|%s' \"$PATH\" \"$TUNELARCH_SHELL_PROBE\""));
        const QString expectedPath =
            QDir::homePath() + QStringLiteral("/.local/bin:/usr/local/bin:") + QString::fromLocal8Bit(qgetenv("PATH"));
        QCOMPARE(result, expectedPath + QStringLiteral("|kept as it is"));
        QCOMPARE(Shell::childSearchPath(), expectedPath);
    }

    void standardInputIsTheNullDevice()
    {
        QCOMPARE(Shell::run(sh(), script("readlink /proc/$$/fd/0")), QStringLiteral("/dev/null"));
        // A reader of standard input ends at once instead of waiting for a terminal.
        QCOMPARE(Shell::run(sh(), script("cat; echo done")), QStringLiteral("done"));
    }

    void concurrentRunsInheritNoPipes()
    {
        // Nine runs at once: every child holds its own three descriptors and
        // those this process itself was started with, so none keeps another
        // run's pipe open.
        QStringList inherited{"0", "1", "2"};
        for (const QString &entry : QDir("/proc/self/fd").entryList(QDir::Files | QDir::System)) {
            const int fd = entry.toInt();
            if (fd > 2 && ::fcntl(fd, F_GETFD) == 0)
                inherited.append(entry);
        }
        std::sort(inherited.begin(), inherited.end());
        QList<QFuture<QString>> runs;
        for (int i = 0; i < 9; ++i)
            runs.append(QtConcurrent::run([] {
                return Shell::run(QStringLiteral("/bin/sh"),
                                  script("sleep 0.2; ls /proc/$$/fd"));
            }));
        for (auto &run : runs)
        {
            QStringList fds = run.result().split('\n');
            std::sort(fds.begin(), fds.end());
            QCOMPARE(fds, inherited);
        }
    }

    void linesArriveWhileTheToolRuns()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString flag = dir.filePath("flag");
        QStringList seen;
        QThread *caller = QThread::currentThread();
        bool sameThread = true;
        // The child waits (at most about 3 s) for the handler to react to its first line.
        Shell::runStreaming(sh(),
                            script("echo first; i=0; while [ ! -e \"$1\" ] && [ $i -lt 300 ]; do sleep 0.01; "
                                   "i=$((i+1)); done; if [ -e \"$1\" ]; then echo second; else echo late; fi",
                                   {flag}),
                            false, [&](const QString &line) {
                                sameThread = sameThread && QThread::currentThread() == caller;
                                seen.append(line);
                                if (line == QLatin1String("first")) {
                                    QFile f(flag);
                                    f.open(QIODevice::WriteOnly);
                                }
                            });
        QCOMPARE(seen, (QStringList{"first", "second"}));
        QVERIFY(sameThread);
    }

    void startFailureThrows()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        writeExecutable(dir.filePath("plain"), false);
        for (const QString &path : {dir.filePath("missing"), dir.filePath("plain")}) {
            QStringList seen;
            try {
                Shell::runStreaming(path, {}, true, [&](const QString &line) { seen.append(line); });
                QFAIL("starting a missing or plain file did not throw");
            } catch (const TunelarchError &error) {
                QVERIFY(!error.message().isEmpty());
            }
            QVERIFY(seen.isEmpty());
        }
    }

    void aCancellationNeverWaitsForAStart_data()
    {
        QTest::addColumn<QString>("when");
        QTest::newRow("its tool running") << "running";
        QTest::newRow("its start under way") << "starting";
        QTest::newRow("its start waiting for another start") << "waiting";
        QTest::newRow("a start after it") << "after";
    }

    void aCancellationNeverWaitsForAStart()
    {
        // Cancelling from one thread ends what another thread runs under the
        // cancellation, at whatever point of its start that thread is, and
        // returns at once: it never waits for a start to finish (the main
        // thread cancels, and a start takes a process start and more).
        QFETCH(QString, when);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString marker = dir.filePath("started");
        const QStringList tool = script(QStringLiteral("touch \"$1\"; exec sleep 300"), {marker});
        using namespace std::chrono;
        const milliseconds startCap(WorkCaps::toolStarts(1).ms());

        struct Outcome {
            QString thrown;
            int status = 0;
        };
        struct Row {
            ChildProcess::Cancellation cancellation;
            std::promise<void> gate;
            std::shared_future<void> opened = gate.get_future().share();
            bool gateOpen = false;
            std::promise<void> holding;
            std::atomic<int> made{0};
            std::atomic<pid_t> startingThread{0};
            void openGate()
            {
                if (!std::exchange(gateOpen, true))
                    gate.set_value();
            }
        };
        const auto row = std::make_shared<Row>();
        std::future<void> held = row->holding.get_future();
        std::future<Outcome> run;
        std::future<ChildProcess::Started> other;
        // However the row ends: the starting thread goes on, and the other
        // start's tool is ended.
        const struct Undo {
            std::shared_ptr<Row> row;
            std::future<ChildProcess::Started> &other;
            ~Undo()
            {
                row->openGate();
                ChildProcess::setStartedHookForTesting({});
                if (other.valid()) {
                    const ChildProcess::Started sleeper = other.get();
                    ::kill(sleeper.pid, SIGKILL);
                    ::close(sleeper.outputFd);
                    ChildProcess::waitForExit(sleeper.pid);
                }
            }
        } undo{row, other};

        // The first child made holds the thread that makes every child (and
        // so every other start) until the gate opens.
        if (when == "starting" || when == "waiting")
            ChildProcess::setStartedHookForTesting([row] {
                if (row->made++ > 0)
                    return;
                row->holding.set_value();
                row->opened.wait();
            });
        const auto startUnderCancellation = [row, tool] {
            Outcome out;
            row->startingThread = pid_t(::syscall(SYS_gettid));
            const ChildProcess::Cancellation::Scope scope(&row->cancellation);
            try {
                const ChildProcess::Started child = ChildProcess::start(
                    sh(), tool, ChildProcess::currentEnvironment(), ChildProcess::ErrorOutput::discarded);
                char buffer[256];
                while (ChildProcess::readSome(child.outputFd, buffer, sizeof buffer) > 0) {
                }
                ::close(child.outputFd);
                out.status = ChildProcess::waitForExit(child.pid);
            } catch (const TunelarchError &error) {
                out.thrown = error.message();
            }
            return out;
        };
        // Cancels on a thread of its own, so that a cancel() that waits is
        // seen instead of hanging the test.
        const auto cancelReturnsAtOnce = [row] {
            std::future<void> cancelled = std::async(std::launch::async, [row] { row->cancellation.cancel(); });
            const bool returned = cancelled.wait_for(milliseconds(WorkCaps::inProcessMs())) == std::future_status::ready;
            row->openGate();
            cancelled.wait();
            return returned;
        };

        if (when == "after") {
            row->cancellation.cancel();
            QCOMPARE(startUnderCancellation().thrown, ChildProcess::stoppedMessage());
            QVERIFY(!QFile::exists(marker));
        } else if (when == "running") {
            run = std::async(std::launch::async, startUnderCancellation);
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), WorkCaps::toolStarts(2).ms());
            QVERIFY(cancelReturnsAtOnce());
            QVERIFY(run.wait_for(startCap) == std::future_status::ready);
            const Outcome out = run.get();
            QVERIFY2(out.thrown.isEmpty(), qPrintable(out.thrown));
            QCOMPARE(out.status, -1); // killed
        } else if (when == "starting") {
            run = std::async(std::launch::async, startUnderCancellation);
            QVERIFY(held.wait_for(startCap) == std::future_status::ready);
            QVERIFY2(cancelReturnsAtOnce(), "cancel() waited for the start under way");
            QVERIFY(run.wait_for(startCap) == std::future_status::ready);
            QCOMPARE(run.get().thrown, ChildProcess::stoppedMessage());
        } else {
            // Another start, under no cancellation, holds the starting thread;
            // this one waits for its turn there.
            other = std::async(std::launch::async, [] {
                return ChildProcess::start(QStringLiteral("/bin/sleep"), {QStringLiteral("300")},
                                           ChildProcess::currentEnvironment(), ChildProcess::ErrorOutput::discarded);
            });
            QVERIFY(held.wait_for(startCap) == std::future_status::ready);
            run = std::async(std::launch::async, startUnderCancellation);
            // Asleep: waiting for the starting thread, the one place it waits.
            QTRY_VERIFY_WITH_TIMEOUT(row->startingThread != 0 && processState(row->startingThread).state == 'S',
                                     WorkCaps::inProcessMs());
            QVERIFY2(cancelReturnsAtOnce(), "cancel() waited for another thread's start");
            QVERIFY(run.wait_for(startCap) == std::future_status::ready);
            QCOMPARE(run.get().thrown, ChildProcess::stoppedMessage());
            // Its child was never made; the other start went ahead.
            QVERIFY(other.wait_for(startCap) == std::future_status::ready);
            QCOMPARE(row->made.load(), 1);
            QVERIFY(!QFile::exists(marker));
            const ChildProcess::Started sleeper = other.get();
            QVERIFY(processState(sleeper.pid).running);
            ::kill(sleeper.pid, SIGKILL);
            ::close(sleeper.outputFd);
            ChildProcess::waitForExit(sleeper.pid);
        }
        // Nothing started under the cancellation runs any more, and nothing
        // starts under it now.
        QCOMPARE(childrenRunning("sleep"), 0);
        QCOMPARE(startUnderCancellation().thrown, ChildProcess::stoppedMessage());
    }

    void toolsEndWithTheApplication_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("writes");
        QTest::newRow("sleep") << "/bin/sleep" << QStringList{"300"} << false;
        // A long ffmpeg run writing a hidden working file, as a commit's does.
        QTest::newRow("ffmpeg writing a working file")
            << *Shell::executable("ffmpeg")
            << QStringList{"-nostdin", "-loglevel", "error", "-y", "-re", "-f", "lavfi", "-i",
                           "sine=frequency=440:sample_rate=44100:duration=600", "-c:a", "libmp3lame", "-f", "mp3"}
            << true;
    }

    void toolsEndWithTheApplication()
    {
        // The application is killed (kill -9) while a tool it started from a
        // thread long gone still runs: the tool ends, and so does what keeps
        // watch over it, and the file the tool was writing is removed.
        QFETCH(QString, tool);
        QFETCH(QStringList, arguments);
        QFETCH(bool, writes);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString working = dir.filePath(".tunelarch-working.mp3");
        if (writes)
            arguments.append(working);
        QProcess app;
        app.start(QCoreApplication::applicationFilePath(), QStringList{"--start-and-wait", working, tool} + arguments);
        QVERIFY(app.waitForStarted(WorkCaps::toolStarts(1).ms()));
        QVERIFY(app.waitForReadyRead(WorkCaps::toolStarts(3).ms())); // this program, its guard and tool
        const QList<QByteArray> pids = app.readLine().trimmed().split(' ');
        QCOMPARE(pids.size(), 2);
        const pid_t child = pid_t(pids.at(0).toInt());
        const pid_t guard = pid_t(pids.at(1).toInt());
        QVERIFY(child > 1 && guard > 1);
        QVERIFY(processState(child).running);
        QCOMPARE(processState(child).parent, pid_t(app.processId()));
        QVERIFY(processState(guard).running);
        if (writes)
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(working), WorkCaps::toolStarts(1).ms());
        // The thread that started the tool has ended; the tool goes on.
        QThread::msleep(300);
        QVERIFY(processState(child).running);

        ::kill(pid_t(app.processId()), SIGKILL);
        QVERIFY(app.waitForFinished(WorkCaps::toolStarts(1).ms())); // its end
        QTRY_VERIFY_WITH_TIMEOUT(!processState(child).running, WorkCaps::toolStarts(1).ms());
        QTRY_VERIFY_WITH_TIMEOUT(!processState(guard).running, WorkCaps::toolStarts(1).ms());
        QVERIFY(!QFile::exists(working));
    }

    void theGuardKeepsNoCopyOfTheApplication()
    {
        // The guard lives as long as the application. Were it a fork that
        // went on running the application's image, it would share every page
        // the application had then, and each first write to one afterwards
        // would cost the application a page copy.
        QProcess app;
        app.start(QCoreApplication::applicationFilePath(), QStringList{"--guard-after-ballast"});
        QVERIFY(app.waitForStarted(WorkCaps::toolStarts(1).ms()));
        QVERIFY(app.waitForReadyRead(WorkCaps::toolStarts(3).ms())); // this program, its ballast, its guard
        const QList<QByteArray> fields = app.readLine().trimmed().split(' ');
        QCOMPARE(fields.size(), 2);
        const pid_t guard = pid_t(fields.at(0).toInt());
        QVERIFY(guard > 1);
        QCOMPARE(processState(guard).parent, pid_t(app.processId()));
        QVERIFY(QFileInfo(QStringLiteral("/proc/%1/exe").arg(guard)).symLinkTarget()
                != QFileInfo(QStringLiteral("/proc/%1/exe").arg(app.processId())).symLinkTarget());
        const qint64 appKiB = residentKiB(QString::number(app.processId()));
        const qint64 guardKiB = residentKiB(QString::number(guard));
        QVERIFY2(appKiB > 64 * 1024, qPrintable(QString::number(appKiB)));
        QVERIFY2(guardKiB > 0 && guardKiB < 8 * 1024, qPrintable(QString::number(guardKiB)));

        ::kill(pid_t(app.processId()), SIGKILL);
        QVERIFY(app.waitForFinished(WorkCaps::toolStarts(1).ms())); // its end
        QTRY_VERIFY_WITH_TIMEOUT(!processState(guard).running, WorkCaps::toolStarts(1).ms());
    }

    void fixedToolFolders()
    {
        QCOMPARE(Shell::toolFolders(), (QStringList{QDir::homePath() + "/.local/bin/", "/usr/local/bin/", "/usr/bin/"}));
        // ffprobe is installed system-wide here.
        const auto found = Shell::executable("ffprobe");
        QVERIFY(found.has_value());
        QVERIFY(found->endsWith("/ffprobe"));
        QVERIFY(!Shell::executable("tunelarch-no-such-tool").has_value());
    }

    void executableFollowsFolderOrder()
    {
        QTemporaryDir first, second;
        QVERIFY(first.isValid() && second.isValid());
        Shell::setToolFoldersForTesting({first.path() + "/", second.path() + "/"});
        QVERIFY(!Shell::executable("tool").has_value());

        writeExecutable(second.filePath("tool"), true);
        QCOMPARE(Shell::executable("tool"), std::optional<QString>(second.filePath("tool")));

        // A file that may not be executed is passed over, and so is a folder.
        writeExecutable(first.filePath("tool"), false);
        QCOMPARE(Shell::executable("tool"), std::optional<QString>(second.filePath("tool")));
        QVERIFY(QDir(first.path()).mkdir("tool2"));
        QVERIFY(!Shell::executable("tool2").has_value());

        QVERIFY(QFile(first.filePath("tool")).setPermissions(QFile::ReadOwner | QFile::ExeOwner));
        QCOMPARE(Shell::executable("tool"), std::optional<QString>(first.filePath("tool")));
        QCOMPARE(Shell::run(*Shell::executable("tool"), {}), QStringLiteral("here"));
    }
};

int main(int argc, char **argv)
{
    if (argc >= 4 && qstrcmp(argv[1], "--start-and-wait") == 0)
        return startAndWait(argc, argv);
    if (argc >= 2 && qstrcmp(argv[1], "--guard-after-ballast") == 0)
        return guardAfterBallast();
    QCoreApplication app(argc, argv);
    ShellTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_shell.moc"
