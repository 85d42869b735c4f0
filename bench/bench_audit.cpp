// Intake and local audit of a folder of MP3 files through the real model,
// against the same ffprobe/ffmpeg command lines run straight from a shell,
// four at a time, over the same files.
//
//     ./build/bench/bench_audit [count] [rounds]
//
// Prints, per round, the wall-clock time of ours and of the bare run, the
// main thread's longest stall while the audit ran, and the peak resident size.

#include "media/Shell.h"
#include "model/TunelarchModel.h"

#include "Mp3Fixtures.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtConcurrent>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

namespace {

long maxRssKiB(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_maxrss;
}

// The audit's probes for one file, as bare command lines: tags, artwork and
// its stream test (only when there is artwork), duration, details, digest.
QString probeScript(const QString &ffprobe, const QString &ffmpeg)
{
    return QStringLiteral(
               "f=\"$1\"; "
               "'%1' -v error -show_entries format_tags=artist,album_artist,title,album,genre,date -of json \"$f\" >/dev/null 2>&1; "
               "n=$('%2' -hide_banner -loglevel error -i \"$f\" -map 0:v:0 -c copy -f image2pipe pipe:1 </dev/null 2>/dev/null | wc -c); "
               "if [ \"$n\" -gt 0 ]; then "
               "'%1' -v error -select_streams v:0 -show_entries stream=codec_name,pix_fmt -of csv=p=0 \"$f\" >/dev/null 2>&1; fi; "
               "'%1' -v error -show_entries format=duration -of default=noprint_wrappers=1:nokey=1 \"$f\" >/dev/null 2>&1; "
               "'%1' -v error -select_streams a:0 -show_entries "
               "stream=codec_name,sample_rate,bits_per_sample,bits_per_raw_sample,bit_rate:format=bit_rate -of json \"$f\" >/dev/null 2>&1; "
               "sha256sum \"$f\" >/dev/null; exit 0")
        .arg(ffprobe, ffmpeg);
}

double bareRun(const QString &script, const QString &folder)
{
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    const QString quoted = QString(script).replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    const QString line = QStringLiteral("find '%1' -name '*.mp3' -print0 | xargs -0 -n1 -P4 sh -c '%2' sh")
                             .arg(folder, quoted);
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), line});
    process.waitForFinished(-1);
    return timer.nsecsElapsed() / 1e9;
}

struct Ours {
    double seconds = 0;
    double longestStallMs = 0;
    qsizetype tracks = 0;
};

Ours auditFolder(const QString &folder)
{
    TunelarchModel model;
    Ours out;
    QElapsedTimer gap;
    QTimer tick;
    tick.setInterval(2);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        out.longestStallMs = std::max(out.longestStallMs, gap.nsecsElapsed() / 1e6);
        gap.restart();
    });
    QEventLoop loop;
    bool started = false;
    QObject::connect(&model, &TunelarchModel::auditActiveChanged, &loop, [&] {
        if (model.auditActive())
            started = true;
        else if (started)
            loop.quit();
    });
    QElapsedTimer timer;
    timer.start();
    gap.start();
    tick.start();
    model.findArtwork({QUrl::fromLocalFile(folder)});
    if (!started && !model.auditActive()) {
        // Nothing to wait for: the audit either never started or already ended.
        QTimer::singleShot(0, &loop, [&] { if (!model.auditActive()) loop.quit(); });
    }
    loop.exec();
    out.seconds = timer.nsecsElapsed() / 1e9;
    tick.stop();
    out.tracks = model.artworkCandidates().size();
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    const int count = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 500;
    const int rounds = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 2;
    const QString ffmpeg = *Shell::executable(QStringLiteral("ffmpeg"));
    const QString ffprobe = *Shell::executable(QStringLiteral("ffprobe"));
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    QTemporaryDir dir;
    // Two masters, made at once; the folder is their copies under distinct names.
    const QString withCover = dir.filePath("cover.mp3");
    const QString bare = dir.filePath("plain.mp3");
    auto makeCover = QtConcurrent::run([&] {
        Mp3Fixtures::Spec spec;
        spec.seconds = 3;
        spec.picture = Mp3Fixtures::Picture{600, 600};
        spec.tags = {{"artist", "Bench Artist"}, {"title", "Bench Title"}, {"album", "Bench Album"}};
        return Mp3Fixtures::writeMp3(withCover, spec);
    });
    auto makePlain = QtConcurrent::run([&] {
        Mp3Fixtures::Spec spec;
        spec.seconds = 3;
        spec.tags = {{"artist", "Bench Artist"}, {"title", "Plain Title"}};
        return Mp3Fixtures::writeMp3(bare, spec);
    });
    if (!makeCover.result() || !makePlain.result())
        return 1;
    const QString folder = dir.filePath("music");
    QDir().mkpath(folder);
    for (int i = 0; i < count; ++i)
        QFile::copy(i % 2 ? bare : withCover,
                    QStringLiteral("%1/Artist %2 - Song %2.mp3").arg(folder).arg(i, 4, 10, QLatin1Char('0')));
    std::printf("%d files of 3 s, half with a 600 x 600 cover; %s\n", count, qPrintable(ffprobe));

    const QString script = probeScript(ffprobe, ffmpeg);
    const long rssBefore = maxRssKiB(RUSAGE_SELF);
    for (int round = 1; round <= rounds; ++round) {
        const Ours ours = auditFolder(folder);
        const double bareSeconds = bareRun(script, folder);
        std::printf("round %d: ours %6.2f s (%lld cards)  bare xargs -P4 %6.2f s  overhead %+6.1f %%  "
                    "longest main-thread stall %6.1f ms\n",
                    round, ours.seconds, qlonglong(ours.tracks), bareSeconds,
                    (ours.seconds / bareSeconds - 1.0) * 100.0, ours.longestStallMs);
    }
    std::printf("peak resident size: %ld KiB (%ld KiB before the audits)\n", maxRssKiB(RUSAGE_SELF), rssBefore);
    return 0;
}
