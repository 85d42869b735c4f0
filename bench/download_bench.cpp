// What a download run costs on top of yt-dlp itself, and how long the main
// thread is kept from its event loop while the run goes on.
//
//   build/bench/bench_download [runs]
//
// A loopback page with three audio items (two served, one missing) is
// downloaded as a playlist, once with the bare yt-dlp command lines (the
// playlist-name query and the download) and once through the model's download
// job, finishing included (tags, catalogue lookups against a loopback server,
// cover, rewrite, read-back). A 5 ms QTimer on the main thread records the
// longest gap between its ticks while the job runs.

#include "model/DownloadCommand.h"
#include "model/TunelarchModel.h"

#include "CatalogueFixtures.h"
#include "LoopbackServer.h"
#include "Mp3Fixtures.h"
#include "ServiceFixtures.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

// Builds a 500×500 solid-colour JPEG at quality 90. It is served at the release-group cover route,
// so the job's cover step has a real image to fetch.
QByteArray jpeg()
{
    QImage image(500, 500, QImage::Format_RGB32);
    image.fill(QColor(30, 90, 160));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

// One iTunes-shaped search result; resultCount is taken from the array, so it stays 1.
// trackTimeMillis 2000 agrees with the 2-second MP3 the media routes serve.
QByteArray iTunesAnswer()
{
    QJsonArray results;
    for (const char *title : {"Night Drive"})
        results.append(QJsonObject{{"trackName", title}, {"artistName", "Loop Artist"},
                                   {"collectionName", "Night Album"}, {"primaryGenreName", "Electronic"},
                                   {"releaseDate", "2020-05-01T07:00:00Z"}, {"collectionId", 1234},
                                   {"trackTimeMillis", 2000}});
    return QJsonDocument(QJsonObject{{"resultCount", results.size()}, {"results", results}}).toJson();
}

// One MusicBrainz recording, "rec-1", whose release belongs to group "grp-1". That is the id in
// the cover route registered below.
QByteArray musicBrainzAnswer()
{
    using namespace Fixture;
    QList<Recording> found;
    for (const QString n : {"1"})
        found.append(Recording{.id = "rec-" + n, .title = "Night Drive", .artist = "Loop Artist",
                               .releases = {Release{.id = "rel-1", .title = "Night Album", .date = "2020-05-01",
                                                    .group = "grp-1", .groupTitle = "Night Album",
                                                    .artist = "Loop Artist"}}});
    return search(found);
}

// Times the two yt-dlp command lines back to back, each waited for without a timeout. The result
// is elapsed milliseconds only; neither process's output nor its exit code is read.
qint64 runBare(const QString &ytDlp, const QString &link, const QString &out)
{
    QElapsedTimer clock;
    clock.start();
    QProcess query;
    query.start(ytDlp, DownloadCommand::playlistNameArguments(link, false));
    query.waitForFinished(-1);
    // The folder name is fixed to the page's title instead of being taken from the name query's
    // output.
    const QString target = out + "/Night Drive";
    QDir().mkpath(target);
    QProcess run;
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.setWorkingDirectory(target);
    run.start(ytDlp, DownloadCommand::downloadArguments(link, false));
    run.waitForFinished(-1);
    return clock.elapsed();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Test mode moves Qt's standard locations to test-specific ones, so the model's settings and
    // caches stay apart from the user's.
    QStandardPaths::setTestModeEnabled(true);
    // A missing, zero, negative or non-numeric argument gives one run; for example "abc" parses to
    // 0 and becomes 1.
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 1;
    const QString ytDlp = QStandardPaths::findExecutable("yt-dlp");
    if (ytDlp.isEmpty()) {
        std::fprintf(stderr, "yt-dlp not found\n");
        return 1;
    }

    QTemporaryDir work;
    Mp3Fixtures::Spec spec;
    spec.tags = {{"artist", "Loop Artist"}, {"title", "Song"}};
    spec.seconds = 2;
    // The fixture is a 2-second MP3 tagged with artist and title; if it can't be written, the
    // bench exits with 1.
    if (!Mp3Fixtures::writeMp3(work.filePath("item.mp3"), spec))
        return 1;
    // The file is read once, and the same bytes are served for both registered media routes.
    QFile item(work.filePath("item.mp3"));
    item.open(QIODevice::ReadOnly);
    const QByteArray audio = item.readAll();

    LoopbackServer site;
    // The page links three items, but only one.mp3 and two.mp3 get routes below; three.mp3 has
    // none.
    site.on("/playlist.html",
            LoopbackServer::text("<html><head><title>Night Drive</title></head><body>"
                                 "<audio src=\"/media/one.mp3\"></audio><audio src=\"/media/two.mp3\"></audio>"
                                 "<audio src=\"/media/three.mp3\"></audio></body></html>"));
    site.on("/media/one.mp3", LoopbackServer::bytes(audio, "audio/mpeg"));
    site.on("/media/two.mp3", LoopbackServer::bytes(audio, "audio/mpeg"));
    LoopbackServer catalogues;
    catalogues.on("/search", LoopbackServer::json(iTunesAnswer()));
    catalogues.on("/ws/2/recording/", LoopbackServer::json(musicBrainzAnswer()));
    catalogues.on("/release-group/grp-1/front-500", LoopbackServer::bytes(jpeg()));
    pointServicesAt(catalogues);
    const QString link = site.url("/playlist.html?list=loopback").toString();

    for (int r = 1; r <= runs; ++r) {
        // Called at the start of every run, before both halves, so each run starts from the same
        // lookup state.
        forgetLookupState();
        // The bare run goes first, into its own bareN folder, so its files never mix with the
        // job's jobN folder.
        const qint64 bare = runBare(ytDlp, link, work.filePath(QStringLiteral("bare%1").arg(r)));

        TunelarchModel model;
        model.setOutputFolder(QUrl::fromLocalFile(work.filePath(QStringLiteral("job%1").arg(r))));
        // sinceTick measures the gap between probe ticks, and clock measures time since the job
        // started. longestAt keeps the clock value at which the longest gap ended.
        QElapsedTimer sinceTick;
        QElapsedTimer clock;
        qint64 longestGap = 0;
        QTimer probe;
        probe.setInterval(5);
        qint64 longestAt = 0;
        // restart() returns the time since the previous tick and starts counting again. The gap
        // therefore includes the 5 ms interval itself: a tick arriving 47 ms after the last one is
        // reported below as a 42 ms stall.
        QObject::connect(&probe, &QTimer::timeout, [&] {
            const qint64 gap = sinceTick.restart();
            if (gap > longestGap) {
                longestGap = gap;
                longestAt = clock.elapsed();
            }
        });
        // Both timers start just before the probe, so the first gap is measured from the job's
        // start.
        clock.start();
        sinceTick.start();
        probe.start();
        // Quitting ends app.exec() below, which is what ends each run. A fresh model and
        // connection are made on every iteration.
        QObject::connect(&model, &TunelarchModel::downloadFinished, &app, &QCoreApplication::quit);
        model.startDownloadJob({link, QUrl(link), model.outputFolder(), false, ytDlp, QUuid::createUuid().toString()});
        // The probe fires only inside this event loop, so every gap it sees is time this loop
        // spent away from its timers.
        app.exec();
        probe.stop();
        const qint64 wall = clock.elapsed();
        const auto t = model.lastJobTimings();
        // "over bare" is wall minus bare and turns negative if the job is faster. "other" is
        // job-thread time outside yt-dlp and finishing. The stall is clamped at 0 after the 5 ms
        // interval is subtracted.
        std::printf("run %d: bare yt-dlp %lld ms; job wall %lld ms (+%lld ms over bare); on the job thread: "
                    "yt-dlp %lld ms, finishing %lld ms, other %lld ms; main thread longest stall %lld ms "
                    "(timer 5 ms, ending %lld ms into the run); status: %s\n",
                    r, (long long)bare, (long long)wall, (long long)(wall - bare), (long long)t.ytDlpMs,
                    (long long)t.finishingMs, (long long)(t.totalMs - t.ytDlpMs - t.finishingMs),
                    (long long)std::max<qint64>(0, longestGap - 5), (long long)longestAt, qPrintable(model.status()));
        if (qEnvironmentVariableIsSet("BENCH_VERBOSE"))
            for (const auto &req : catalogues.requests())
                std::printf("  %s %s\n", req.method.constData(), req.target.constData());
    }
    // Done once, after the last run, since every run uses the same service setup.
    ArtworkService::Seams::reset();
    return 0;
}
