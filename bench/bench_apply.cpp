// "Apply changes" over generated MP3 files (new tags, a new cover and a new
// name for each) against the same ffmpeg command lines run one after another
// from a shell loop, with the peak memory of the process. The two take turns
// in rounds of a tenth of the files each, so that a change in the machine's
// load falls on both alike.
//
//     ./build/bench/bench_apply [count]     (200 files by default)

#include "model/TunelarchModel.h"

#include "media/Shell.h"

#include "Mp3Fixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Makes `count` copies of the master in `folder`, creating the folder first (for example "ours/3"
// with its parent), and returns their paths in index order.
QStringList copies(const QString &from, const QString &folder, int count)
{
    QDir().mkpath(folder);
    QStringList out;
    for (int i = 0; i < count; ++i) {
        // The index is padded to three digits with zeros, so index 7 gives "Track 007 - Song.mp3".
        // Names restart at 000 in each folder, which is why every round gets a folder of its own.
        const QString path = QStringLiteral("%1/Track %2 - Song.mp3").arg(folder).arg(i, 3, 10, QLatin1Char('0'));
        QFile::copy(from, path);
        out.append(path);
    }
    return out;
}

// Returns the wall-clock seconds of the whole shell run, including the start of /bin/sh and every
// ffmpeg call in the loop.
double shellLoop(const QString &script, const QStringList &arguments)
{
    QProcess process;
    // Standard input comes from the null device, so no command in the loop can wait on the bench's
    // terminal.
    process.setStandardInputFile(QProcess::nullDevice());
    // Errors from the shell and ffmpeg reach the bench's own standard error. Standard output stays
    // with the process and is not printed.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    // The "sh" after the script becomes $0, so the file paths land in $1, $2, … and the script's
    // bare `for f` walks over them.
    process.start(QStringLiteral("/bin/sh"), QStringList{QStringLiteral("-c"), script, QStringLiteral("sh")} + arguments);
    // A timeout of -1 waits for as long as the loop takes, instead of QProcess's default limit of
    // 30 seconds.
    process.waitForFinished(-1);
    const double seconds = timer.nsecsElapsed() / 1e9;
    // Because of `|| exit 1` in the script, a failing ffmpeg call ends the loop with a nonzero
    // code. The seconds measured so far are still returned.
    if (process.exitCode() != 0)
        std::fprintf(stderr, "shell loop failed\n");
    return seconds;
}

// Peak resident set of this process in KiB (VmHWM), 0 when unknown.
qint64 peakKiB()
{
    // A line such as "VmHWM:   123456 kB" becomes " 123456 kB" after mid(6). Trimmed and split on
    // the space, its first field is 123456. Without /proc, the function returns 0.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Test mode moves the standard paths the model may use to separate test locations.
    QStandardPaths::setTestModeEnabled(true);
    // A count that is not a number becomes 0 through toInt.
    const int count = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 200;
    QTemporaryDir dir;
    const QString ffmpeg = *Shell::executable(QStringLiteral("ffmpeg"));

    // Every copy in every round starts from this one master: 30 s of audio, a 600 x 576 picture
    // and three tags.
    Mp3Fixtures::Spec spec;
    spec.seconds = 30;
    spec.picture = Mp3Fixtures::Picture{600, 576};
    spec.tags = {{"artist", "Bench Artist"}, {"title", "Bench Title"}, {"album", "Bench Album"}};
    const QString master = dir.filePath("master.mp3");
    if (!Mp3Fixtures::writeMp3(master, spec))
        return 1;
    // The same cover bytes go into each card's CoverMatch and into cover.jpg for the shell loop,
    // so both sides embed the same image.
    const QByteArray cover = Mp3Fixtures::image(Mp3Fixtures::Picture{800, 800});
    const QString coverFile = dir.filePath("cover.jpg");
    {
        QFile f(coverFile);
        f.open(QIODevice::WriteOnly);
        f.write(cover);
    }
    std::printf("%d files of %lld bytes (30 s, 600 x 576 cover), %s\n", count, QFileInfo(master).size(),
                qPrintable(ffmpeg));
    // This is taken after the fixtures are built, so the final figure shows what the rounds added
    // on top of it.
    const qint64 peakBefore = peakKiB();

    // The master's own tags, given to each card as its original info. The new values on the card
    // differ from them.
    const TrackInfo old{"Bench Artist", "Bench Title", "Bench Album", QString(), QString(), QString()};
    // For each file, ffmpeg writes .tmp.mp3 beside it, with the audio copied, the cover scaled and
    // cropped to 500 x 500, and the new tags. The loop then swaps it in through a backup and names
    // it "<name> (new).mp3". %1 is ffmpeg and %2 is the cover file.
    const QString commitLoop = QStringLiteral(
        "for f; do d=$(dirname \"$f\"); "
        "'%1' -hide_banner -loglevel error -y -i \"$f\" -i '%2' -map 0:a:0 -map 1:v:0 -map_metadata 0 "
        "-metadata title='New Title' -metadata artist='New Artist' -metadata album='New Album' "
        "-metadata album_artist='New AA' -metadata genre=Pop -metadata date=2024 -metadata MUSICBRAINZ_TRACKID=rec "
        "-c:a copy -c:v mjpeg -vf scale=500:500:force_original_aspect_ratio=increase,crop=500:500,format=yuvj420p "
        "-q:v 3 -id3v2_version 3 -metadata:s:v 'title=Album cover' -metadata:s:v 'comment=Cover (front)' "
        "-disposition:v:0 attached_pic \"$d/.tmp.mp3\" </dev/null || exit 1; "
        "mv \"$f\" \"$d/.backup.mp3\" && mv \"$d/.tmp.mp3\" \"${f%.mp3} (new).mp3\" && rm \"$d/.backup.mp3\"; "
        "done").arg(ffmpeg, coverFile);

    TunelarchModel model;
    // Between 1 and 10 rounds. A count of 200 gives 10, a count of 3 gives 3, and a count of 0
    // gives one empty round.
    const int rounds = std::min(10, std::max(1, count));
    double ours = 0;
    double bare = 0;
    qint64 saved = 0;
    int left = 0;
    for (int round = 0; round < rounds; ++round) {
        // Integer bounds split the files so the sizes add up to exactly count. For count 205 and
        // 10 rounds, round 0 covers 0..20 (20 files) and round 1 covers 20..41 (21 files).
        const int first = count * round / rounds;
        const int size = count * (round + 1) / rounds - first;
        const QStringList ourFiles =
            copies(master, dir.filePath(QStringLiteral("ours/%1").arg(round)), size);
        QList<ArtworkCandidate> cards;
        for (int i = 0; i < size; ++i) {
            ArtworkCandidate card{.sourceURL = QUrl::fromLocalFile(ourFiles.at(i))};
            card.covers = {CoverMatch{.data = cover, .recordingID = QStringLiteral("rec")}};
            card.artist = QStringLiteral("New Artist");
            card.title = QStringLiteral("New Title %1").arg(first + i);
            card.album = QStringLiteral("New Album");
            card.albumArtist = QStringLiteral("New AA");
            card.genre = QStringLiteral("Pop");
            card.releaseDate = QStringLiteral("2024");
            // Marked as processed and ready, each card stands for a finished lookup that the apply
            // can save.
            card.originalInfo = old;
            card.processed = true;
            card.lookupState = ArtworkLookupState::ready;
            cards.append(card);
        }
        model.artworkCandidatesModel()->setCards(cards);
        QEventLoop loop;
        // The loop ends on applyFinished, so the timer spans the apply from the call to the
        // signal.
        const QMetaObject::Connection done =
            QObject::connect(&model, &TunelarchModel::applyFinished, &loop, &QEventLoop::quit);
        QElapsedTimer timer;
        timer.start();
        model.applyArtworkChanges();
        loop.exec();
        ours += timer.nsecsElapsed() / 1e9;
        QObject::disconnect(done);
        // Rows with updated set are added up over the rounds. The exit code requires the total to
        // equal count.
        for (const ArtworkResult &row : model.results())
            saved += row.updated ? 1 : 0;
        left += model.artworkCandidatesModel()->count();

        // The bare side runs right after ours in the same round, on its own fresh copies.
        const QStringList bareFiles = copies(master, dir.filePath(QStringLiteral("bare/%1").arg(round)), size);
        bare += shellLoop(commitLoop, bareFiles);
    }

    std::printf("apply: %lld of %d saved in %d rounds, list left with %d cards\n", saved, count, rounds, left);
    // The overhead is the ratio less one, in percent. For example, ours 66 s and bare 60 s gives
    // +10.0 %.
    std::printf("apply  ours %7.2f s   bare %7.2f s   overhead %+6.1f %%\n", ours, bare, (ours / bare - 1.0) * 100.0);
    // VmHWM covers this process only, not the shell or the ffmpeg processes it starts.
    std::printf("peak memory: %lld KiB before the apply, %lld KiB after\n", peakBefore, peakKiB());
    // The bench exits with 0 only when every file was reported saved.
    return saved == count ? 0 : 1;
}
