// Compares the local probes and the commit of a file with the same ffmpeg and
// ffprobe command lines run straight from a shell loop, over 100 MP3 files.
//
//     ./build/bench/bench_media [count]
//
// Prints the wall-clock time of each phase and our overhead over the bare runs.

#include "media/Artwork.h"
#include "media/Commit.h"
#include "media/Probes.h"
#include "media/Shell.h"

#include "Mp3Fixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtConcurrent>

#include <cstdio>

namespace {

// Makes `count` copies of the master in `folder` and returns their paths in index order. Index 7
// becomes "Track 007 - Song.mp3".
QStringList copies(const QString &from, const QString &folder, int count)
{
    QDir().mkpath(folder);
    QStringList out;
    for (int i = 0; i < count; ++i) {
        const QString path = QStringLiteral("%1/Track %2 - Song.mp3").arg(folder).arg(i, 3, 10, QLatin1Char('0'));
        QFile::copy(from, path);
        out.append(path);
    }
    return out;
}

// Runs `script` with /bin/sh, the files as its arguments; returns seconds.
double shellLoop(const QString &script, const QStringList &arguments)
{
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    // The "sh" argument becomes $0, so the paths become $1, $2, … for the script's `for f`.
    process.start(QStringLiteral("/bin/sh"), QStringList{QStringLiteral("-c"), script, QStringLiteral("sh")} + arguments);
    process.waitForFinished(-1);
    const double seconds = timer.nsecsElapsed() / 1e9;
    // Standard output was kept by the process, so it can be printed here. Standard error was
    // already forwarded as it came.
    if (process.exitCode() != 0)
        std::fprintf(stderr, "shell loop failed: %s\n", process.readAllStandardOutput().constData());
    return seconds;
}

// Prints one row with its label padded to 28 columns. Ours 12 s against bare 10 s prints an
// overhead of +20.0 %.
void report(const char *what, double ours, double bare)
{
    std::printf("%-28s ours %7.2f s   bare %7.2f s   overhead %+6.1f %%\n", what, ours, bare,
                (ours / bare - 1.0) * 100.0);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 100;
    QTemporaryDir dir;
    // Both full paths go into the shell loops, and the ffmpeg path is printed in the header line.
    const QString ffmpeg = *Shell::executable(QStringLiteral("ffmpeg"));
    const QString ffprobe = *Shell::executable(QStringLiteral("ffprobe"));

    Mp3Fixtures::Spec spec;
    spec.seconds = 30;
    spec.picture = Mp3Fixtures::Picture{600, 576};
    // The purl tag gives the source-link probe and the loop's comment,purl query a value to read.
    spec.tags = {{"artist", "Bench Artist"}, {"title", "Bench Title"}, {"album", "Bench Album"},
                 {"purl", "https://www.youtube.com/watch?v=benchmark01"}};
    const QString master = dir.filePath("master.mp3");
    if (!Mp3Fixtures::writeMp3(master, spec))
        return 1;
    const QByteArray cover = Mp3Fixtures::image(Mp3Fixtures::Picture{800, 800});
    const QString coverFile = dir.filePath("cover.jpg");
    {
        QFile f(coverFile);
        f.open(QIODevice::WriteOnly);
        f.write(cover);
    }
    // Line buffering makes each report line appear as soon as it is printed, even when the output
    // goes to a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("%d files of %lld bytes (30 s, 600 x 576 cover), %s\n", count, QFileInfo(master).size(),
                qPrintable(ffmpeg));

    // Probes: tags, duration, details, source link, artwork, its stream test, digest.
    const QStringList probeFiles = copies(master, dir.filePath("probe"), count);
    // Seven commands per file, matching our seven calls, with all output discarded. The video
    // stream is piped out and then tested for codec and pixel format. Every copy carries a cover,
    // so the stream test has something to read.
    const QString probeLoop = QStringLiteral(
        "for f; do "
        "'%1' -v error -show_entries format_tags=artist,album_artist,title,album,genre,date -of json \"$f\" >/dev/null 2>&1; "
        "'%1' -v error -show_entries format=duration -of default=noprint_wrappers=1:nokey=1 \"$f\" >/dev/null 2>&1; "
        "'%1' -v error -select_streams a:0 -show_entries "
        "stream=codec_name,sample_rate,bits_per_sample,bits_per_raw_sample,bit_rate:format=bit_rate -of json \"$f\" >/dev/null 2>&1; "
        "'%1' -v error -show_entries format_tags=comment,purl -of json \"$f\" >/dev/null 2>&1; "
        "sha256sum \"$f\" >/dev/null; "
        "'%2' -hide_banner -loglevel error -i \"$f\" -map 0:v:0 -c copy -f image2pipe pipe:1 </dev/null 2>/dev/null >/dev/null; "
        "'%1' -v error -select_streams v:0 -show_entries stream=codec_name,pix_fmt -of csv=p=0 \"$f\" >/dev/null 2>&1; "
        "done").arg(ffprobe, ffmpeg);
    // Ours and the bare loop take turns file by file, so both see the same
    // load on a shared machine.
    double oursProbe = 0;
    double bareProbe = 0;
    // One timer serves every file. start() resets it each time.
    QElapsedTimer timer;
    for (const QString &path : probeFiles) {
        timer.start();
        const QUrl url = QUrl::fromLocalFile(path);
        // The artwork read here is passed to artworkHealth, just as the loop tests the stream it
        // has just extracted.
        ArtworkService::readInfo(url);
        ArtworkService::duration(url);
        ArtworkService::mediaDetails(url);
        ArtworkService::youtubeSourceURL(url);
        ArtworkService::fileDigest(url);
        const auto artwork = ArtworkService::embeddedArtwork(url);
        ArtworkService::artworkHealth(url, artwork);
        // Only our seven calls are timed here. The bare figure also includes starting /bin/sh once
        // per file.
        oursProbe += timer.nsecsElapsed() / 1e9;
        bareProbe += shellLoop(probeLoop, {path});
    }
    report("local probes (7 per file)", oursProbe, bareProbe);

    // Commits: new cover, new tags and a new name.
    const QStringList ourFiles = copies(master, dir.filePath("ours"), count);
    const QStringList bareFiles = copies(master, dir.filePath("bare"), count);
    // These values match the -metadata flags in the loop below.
    TrackInfo tags{"New Artist", "New Title", "New Album", "New AA", "Pop", "2024"};
    CoverMatch match;
    match.data = cover;
    // The loop writes the recording id as MUSICBRAINZ_TRACKID=rec.
    match.recordingID = QStringLiteral("rec");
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
    double oursCommit = 0;
    double bareCommit = 0;
    for (int i = 0; i < count; ++i) {
        const QString &path = ourFiles.at(i);
        // Drops ".mp3" (4 characters) and adds " (new).mp3", so "Track 007 - Song.mp3" becomes
        // "Track 007 - Song (new).mp3", the same name the loop's ${f%.mp3} builds.
        const QString renamed = path.left(path.size() - 4) + QStringLiteral(" (new).mp3");
        timer.start();
        ArtworkService::commit(match, QUrl::fromLocalFile(path), QUrl::fromLocalFile(renamed), tags, true);
        oursCommit += timer.nsecsElapsed() / 1e9;
        // The bare copy with the same index is committed right after ours, so both see the same
        // load.
        bareCommit += shellLoop(commitLoop, {bareFiles.at(i)});
    }
    report("commits", oursCommit, bareCommit);
    // The bench returns 0 whatever the probes and commits did.
    return 0;
}
