// A save that only renames the file, through the real commit, against the
// bare copy it is built on:
//
//     ffmpeg -i in -map 0:a -c copy out.mp3
//
// for files with one large frame of binary data (16 and 64 MB by default)
// and for a 60-minute MP3. The two take turns round by round (the one that
// goes first changes each round), each on a fresh copy of the file, so that a
// change in the machine's load falls on both alike; the medians of the rounds
// are compared.
//
// Time: the wall-clock time of the commit call (in a process of its own),
// and of the bare ffmpeg from its start to its end. Memory, in rounds of their
// own: the peak of the process tree. For the bare copy that is ffmpeg's peak
// resident size (wait4). For the commit it is the peak resident size of the
// process that saves plus the largest peak of the tools it starts; beside it
// the part the commit adds to its process (its peak during the call less its
// size before it, which a larger application would hold anyway) plus that
// largest tool, and the sum of all the tools' peaks. The tools' peaks come
// from stand-ins (this program under the tools' names) that run the real
// tool in a child of their own and log its wait4 figure.
//
//     ./build/bench/bench_save [rounds] [frame MB, comma-separated] [minutes]
//     (5, "16,64", 60; 0 leaves a kind of file out)

#include "media/Commit.h"
#include "media/ProcessGuard.h"
#include "media/Shell.h"

#include "Id3Fixtures.h"
#include "Mp3Fixtures.h"
#include "ResidentSize.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <tuple>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

// The peak resident size of this process in KiB (VmHWM), -1 when unknown.
qint64 peakKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

struct Run {
    double seconds = 0;
    qint64 treeKiB = 0; // peak of the process tree as described above
    bool ok = false;
};

// Starts `program` with `arguments`, waits for it; its wall-clock time, peak
// resident size and standard output.
Run spawnAndWait(const QString &program, const QStringList &arguments, QByteArray *output = nullptr)
{
    Run run;
    QList<QByteArray> storage{QFile::encodeName(program)};
    for (const QString &argument : arguments)
        storage.append(argument.toUtf8());
    std::vector<char *> argv;
    for (QByteArray &a : storage)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int pipeFds[2] = {-1, -1};
    if (output && ::pipe(pipeFds) != 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (output) {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    }
    QElapsedTimer timer;
    timer.start();
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (output) {
        ::close(pipeFds[1]);
        if (!failed) {
            char buffer[4096];
            for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR);)
                if (n > 0)
                    output->append(buffer, n);
        }
        ::close(pipeFds[0]);
    }
    if (failed)
        return run;
    int status = 0;
    struct rusage usage {};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.seconds = timer.nsecsElapsed() / 1e9;
    run.treeKiB = usage.ru_maxrss;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// The child's part: one rename-only save; prints its time, its resident size
// before the call and its peak after it.
int saveOnce(const QString &source, const QString &destination, const QString &toolFolder)
{
    QStandardPaths::setTestModeEnabled(true);
    if (!toolFolder.isEmpty())
        Shell::setToolFoldersForTesting({toolFolder + QLatin1Char('/')});
    // As in the application, whose guard runs from the first tool on.
    ProcessGuard::toolGroup();
    const qint64 before = residentKiB();
    QElapsedTimer timer;
    timer.start();
    try {
        ArtworkService::commit(std::nullopt, QUrl::fromLocalFile(source), QUrl::fromLocalFile(destination),
                               TrackInfo{}, false);
    } catch (const TunelarchError &error) {
        std::fprintf(stderr, "save failed: %s\n", qPrintable(error.message()));
        return 1;
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    std::printf("%.4f %lld %lld\n", seconds, before, peakKiB());
    return 0;
}

// The stand-in for ffmpeg and ffprobe in the rounds that measure memory:
// runs the real tool in a child made by fork (a process started by vfork
// inherits the peak of its parent's memory) and adds its peak resident size
// in KiB to the log named by BENCH_SAVE_PEAKS.
int measureTool(const char *name, int argc, char **argv)
{
    const QByteArray real = QByteArray("/usr/bin/") + name;
    const pid_t pid = ::fork();
    if (pid < 0)
        return 1;
    if (pid == 0) {
        argv[0] = const_cast<char *>(real.constData());
        ::execv(real.constData(), argv);
        ::_exit(127);
    }
    (void)argc;
    int status = 0;
    struct rusage usage {};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    if (const char *log = std::getenv("BENCH_SAVE_PEAKS")) {
        if (FILE *file = std::fopen(log, "a")) {
            std::fprintf(file, "%s %ld\n", name, usage.ru_maxrss);
            std::fclose(file);
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// The peaks the stand-ins logged since the log was last cleared: the
// largest, and their sum.
QPair<qint64, qint64> loggedPeaks(const QString &log)
{
    QFile file(log);
    qint64 largest = 0, sum = 0;
    if (file.open(QIODevice::ReadOnly))
        for (const QByteArray &line : file.readAll().split('\n'))
            if (const qint64 kib = line.split(' ').value(1).toLongLong(); kib > 0) {
                largest = std::max(largest, kib);
                sum += kib;
            }
    file.close();
    QFile::remove(log);
    return {largest, sum};
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n == 0 ? 0 : n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
}

struct Side {
    double seconds = 0;
    qint64 toolsKiB = 0; // the largest peak of a tool it ran
    qint64 toolsSumKiB = 0;
    qint64 addedKiB = 0; // what the commit added to its own process
    qint64 baselineKiB = 0;
    qint64 processKiB = 0; // the peak of the process that saves
    bool ok = false;
    // The process and its largest tool; for the bare copy, ffmpeg alone.
    qint64 treeKiB() const { return processKiB + toolsKiB; }
    qint64 addedTreeKiB() const { return addedKiB + toolsKiB; }
};

struct Bench {
    QString self, ffmpeg, folder, standIns, log;

    // A rename-only save of a fresh copy of `master` in a process of its own;
    // with `measured` its tools are the stand-ins that log their peaks.
    Side ours(const QString &master, bool measured) const
    {
        Side side;
        const QString source = folder + QStringLiteral("/Song.mp3");
        const QString renamed = folder + QStringLiteral("/Renamed.mp3");
        QFile::remove(renamed);
        QFile::remove(source);
        if (!QFile::copy(master, source))
            return side;
        QFile::remove(log);
        QByteArray printed;
        QStringList arguments{QStringLiteral("--save"), source, renamed};
        if (measured)
            arguments.append(standIns);
        const Run child = spawnAndWait(self, arguments, &printed);
        const QList<QByteArray> fields = printed.trimmed().split(' ');
        side.ok = child.ok && fields.size() == 3 && QFile::exists(renamed) && !QFile::exists(source);
        if (side.ok) {
            side.seconds = fields.at(0).toDouble();
            side.baselineKiB = fields.at(1).toLongLong();
            side.processKiB = fields.at(2).toLongLong();
            side.addedKiB = side.processKiB - side.baselineKiB;
            std::tie(side.toolsKiB, side.toolsSumKiB) = loggedPeaks(log);
        }
        QFile::remove(renamed);
        return side;
    }

    Side bare(const QString &master, bool measured) const
    {
        Side side;
        const QString source = folder + QStringLiteral("/bare.mp3");
        const QString output = folder + QStringLiteral("/bare-out.mp3");
        QFile::remove(output);
        QFile::remove(source);
        if (!QFile::copy(master, source))
            return side;
        QFile::remove(log);
        const Run run = spawnAndWait(measured ? standIns + QStringLiteral("/ffmpeg") : ffmpeg,
                                     {QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"),
                                      QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"),
                                      QStringLiteral("-i"), source, QStringLiteral("-map"), QStringLiteral("0:a"),
                                      QStringLiteral("-c"), QStringLiteral("copy"), output});
        side.ok = run.ok && QFile::exists(output);
        side.seconds = run.seconds;
        std::tie(side.toolsKiB, side.toolsSumKiB) = loggedPeaks(log);
        QFile::remove(output);
        return side;
    }

    // Both ways over one file, `rounds` times; false when a run failed.
    bool compare(const QString &what, const QString &master, int rounds) const
    {
        std::printf("\n%s: %.1f MB\n", qPrintable(what), QFileInfo(master).size() / 1e6);
        std::printf("round   ours s  bare s   ours MB = process + largest tool (added + tool; all tools)   bare MB\n");
        QList<double> oursTime, bareTime, oursMemory, oursAdded, bareMemory;
        bool ok = true;
        for (int round = 0; round < rounds; ++round) {
            Side timedOurs, timedBare, measuredOurs, measuredBare;
            if (round % 2 == 0) {
                timedOurs = ours(master, false);
                timedBare = bare(master, false);
                measuredOurs = ours(master, true);
                measuredBare = bare(master, true);
            } else {
                timedBare = bare(master, false);
                timedOurs = ours(master, false);
                measuredBare = bare(master, true);
                measuredOurs = ours(master, true);
            }
            if (!timedOurs.ok || !timedBare.ok || !measuredOurs.ok || !measuredBare.ok) {
                std::printf("%5d   a run failed\n", round + 1);
                ok = false;
                continue;
            }
            std::printf("%5d  %7.3f %7.3f   %7.1f = %.1f + %.1f (%.1f; %.1f)   %7.1f\n", round + 1,
                        timedOurs.seconds, timedBare.seconds, measuredOurs.treeKiB() / 1024.0,
                        measuredOurs.processKiB / 1024.0, measuredOurs.toolsKiB / 1024.0,
                        measuredOurs.addedTreeKiB() / 1024.0, measuredOurs.toolsSumKiB / 1024.0,
                        measuredBare.treeKiB() / 1024.0);
            oursTime.append(timedOurs.seconds);
            bareTime.append(timedBare.seconds);
            oursMemory.append(measuredOurs.treeKiB() / 1024.0);
            oursAdded.append(measuredOurs.addedTreeKiB() / 1024.0);
            bareMemory.append(measuredBare.treeKiB() / 1024.0);
        }
        std::printf("median %7.3f %7.3f   %7.1f (added + tool %.1f)%37.1f\n", median(oursTime), median(bareTime),
                    median(oursMemory), median(oursAdded), median(bareMemory));
        QList<double> paired;
        for (qsizetype i = 0; i < oursTime.size(); ++i)
            paired.append(oursTime.at(i) / bareTime.at(i));
        std::printf("%s: time %.2fx (median of the rounds' own ratios %.2fx; target 1.2x), peak memory %.2fx "
                    "(what the save adds %.2fx; target 1.5x)\n",
                    qPrintable(what), median(oursTime) / median(bareTime), median(paired),
                    median(oursMemory) / median(bareMemory), median(oursAdded) / median(bareMemory));
        return ok;
    }
};

} // namespace

int main(int argc, char **argv)
{
    const QByteArray name = QByteArray(argv[0]).mid(QByteArray(argv[0]).lastIndexOf('/') + 1);
    if (name == "ffmpeg" || name == "ffprobe")
        return measureTool(name.constData(), argc, argv);
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if ((args.size() == 4 || args.size() == 5) && args.at(1) == QLatin1String("--save"))
        return saveOnce(args.at(2), args.at(3), args.value(4));

    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int rounds = args.size() > 1 ? args.at(1).toInt() : 5;
    QList<int> frameSizes;
    for (const QString &size : (args.size() > 2 ? args.at(2) : QStringLiteral("16,64")).split(QLatin1Char(',')))
        if (size.toInt() > 0)
            frameSizes.append(size.toInt());
    const int minutes = args.size() > 3 ? args.at(3).toInt() : 60;
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    Bench bench;
    bench.ffmpeg = *Shell::executable(QStringLiteral("ffmpeg"));
    bench.self = QCoreApplication::applicationFilePath();
    bench.folder = dir.filePath(QStringLiteral("work"));
    bench.standIns = dir.filePath(QStringLiteral("tools"));
    bench.log = dir.filePath(QStringLiteral("peaks.txt"));
    QDir().mkpath(bench.folder);
    QDir().mkpath(bench.standIns);
    for (const char *tool : {"ffmpeg", "ffprobe"})
        if (!QFile::link(bench.self, bench.standIns + QLatin1Char('/') + QLatin1String(tool)))
            return 1;
    qputenv("BENCH_SAVE_PEAKS", QFile::encodeName(bench.log));
    std::printf("%d rounds, %s, in %s\n", rounds, qPrintable(bench.ffmpeg), qPrintable(dir.path()));
    const QString ffmpeg = bench.ffmpeg;
    // Files with a few text frames, a cover and one large frame of binary
    // data (as some taggers and stores leave behind).
    QList<QPair<int, QString>> large;
    for (const int frameMB : frameSizes) {
        const QString path = dir.filePath(QStringLiteral("large-frame-%1.mp3").arg(frameMB));
        QByteArray data(frameMB * 1024 * 1024, Qt::Uninitialized);
        QRandomGenerator generator(28);
        generator.fillRange(reinterpret_cast<quint32 *>(data.data()), data.size() / 4);
        const QByteArray audio = Id3Fixtures::untaggedAudio(30);
        const QList<Id3Fixtures::RawFrame> frames{
            Id3Fixtures::text("TIT2", {QStringLiteral("Night Drive")}),
            Id3Fixtures::text("TPE1", {QStringLiteral("Anna Lee")}),
            Id3Fixtures::text("TALB", {QStringLiteral("Roads")}),
            Id3Fixtures::picture("image/jpeg", 3, QString(), Mp3Fixtures::image(Mp3Fixtures::Picture{500, 500})),
            Id3Fixtures::RawFrame{"PRIV", QByteArray("www.example.com/store") + '\0' + data}};
        if (audio.isEmpty() || !Id3Fixtures::writeTagged(path, Id3Fixtures::tagV24(frames), audio))
            return 1;
        large.append({frameMB, path});
    }

    // A long file as an encoder leaves it: LAME audio at 128 kbit/s stereo,
    // its tags and a cover. Made from a short piece repeated (without
    // decoding it again), which keeps the fixture quick to build.
    const QString longFile = dir.filePath(QStringLiteral("long.mp3"));
    if (minutes > 0) {
        const QString piece = dir.filePath(QStringLiteral("piece.mp3"));
        const QString cover = dir.filePath(QStringLiteral("cover.jpg"));
        QFile coverFile(cover);
        if (!coverFile.open(QIODevice::WriteOnly)
            || !coverFile.write(Mp3Fixtures::image(Mp3Fixtures::Picture{500, 500})))
            return 1;
        coverFile.close();
        const int cap = WorkCaps::toolStarts(2).pausesMs(minutes * 1000).ms();
        if (Mp3Fixtures::runTool(ffmpeg,
                                 {"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                  "sine=frequency=440:sample_rate=44100:duration=30", "-ac", "2", "-c:a",
                                  "libmp3lame", "-b:a", "128k", piece},
                                 nullptr, cap)
                != 0
            || Mp3Fixtures::runTool(ffmpeg,
                                    {"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-stream_loop",
                                     QString::number(minutes * 2 - 1), "-i", piece, "-i", cover, "-map", "0:a",
                                     "-map", "1:v", "-c", "copy", "-disposition:v:0", "attached_pic", "-metadata",
                                     "title=Long Night Drive", "-metadata", "artist=Anna Lee", "-metadata",
                                     "album=Roads", "-metadata", "genre=Ambient", "-metadata", "date=2021",
                                     "-id3v2_version", "3", longFile},
                                    nullptr, cap)
                != 0)
            return 1;
        QFile::remove(piece);
    }

    bool ok = true;
    for (const auto &[frameMB, path] : large)
        ok = bench.compare(QStringLiteral("rename only, one %1 MB frame").arg(frameMB), path, rounds) && ok;
    ok = (minutes <= 0 || bench.compare(QStringLiteral("rename only, %1 minutes").arg(minutes), longFile, rounds)) && ok;
    return ok ? 0 : 1;
}
