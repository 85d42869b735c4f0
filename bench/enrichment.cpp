// Metadata enrichment of 20 distinct tracks against a loopback catalogue,
// cold (every source asked as far as each track needs), then warm (every
// answer from the process-wide cache), then cold again on five threads. Real
// pauses and pacing: the wall time of a cold run is bound below by the
// MusicBrainz pacing.
//
//     ./build/bench/bench_enrichment

#include "CatalogueFixtures.h"
#include "LoopbackServer.h"
#include "ServiceFixtures.h"
#include "media/Shell.h"
#include "sources/Catalogue.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <thread>

using namespace ArtworkService;

namespace {

// The duration of 200000 ms is 200 s, which matches the 200 passed to enrichedTrackInfo for every
// track. The album name is the title plus " (Album)".
QByteArray itunesAnswer(const QString &artist, const QString &title)
{
    QJsonObject song{{"trackName", title}, {"artistName", artist}, {"collectionName", title + " (Album)"},
                     {"collectionId", 42}, {"primaryGenreName", "Pop"}, {"releaseDate", "2020-01-01T00:00:00Z"},
                     {"trackTimeMillis", 200000}};
    return QJsonDocument(QJsonObject{{"resultCount", 1}, {"results", QJsonArray{song}}}).toJson(QJsonDocument::Compact);
}

struct Counts {
    int itunes = 0, search = 0, genre = 0, covers = 0;
};

// Order matters here. The exact recording-search path is tested before the "/ws/2/" prefix, so
// searches aren't counted as genre requests; "/ws/2/release-group/g3", for example, counts as
// genre. Any path that isn't "/search" and doesn't start with "/ws/2/" counts as a cover request.
Counts count(const QList<LoopbackServer::Request> &log)
{
    Counts c;
    for (const auto &r : log) {
        if (r.path == "/search")
            ++c.itunes;
        else if (r.path == "/ws/2/recording/")
            ++c.search;
        else if (r.path.startsWith("/ws/2/"))
            ++c.genre;
        else
            ++c.covers;
    }
    return c;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir noTools;
    Shell::setToolFoldersForTesting({noTools.path() + "/"});

    LoopbackServer server;
    pointServicesAt(server);
    forgetLookupState();

    // Even tracks are known to the iTunes catalogue; odd ones only to MusicBrainz.
    server.setHandler([](const LoopbackServer::Request &r) -> std::optional<LoopbackServer::Response> {
        // Only even i can match. For track 4 the term "Artist 4 Song Number 4" returns one song;
        // odd tracks get an empty result.
        if (r.path == "/search") {
            const QString term = r.item("term");
            for (int i = 0; i < 20; i += 2)
                if (term == QString("Artist %1 Song Number %1").arg(i))
                    return LoopbackServer::json(itunesAnswer(QString("Artist %1").arg(i), QString("Song Number %1").arg(i)));
            return LoopbackServer::json(R"({"resultCount":0,"results":[]})");
        }
        if (r.path == "/ws/2/recording/") {
            const QString query = r.item("query");
            // The closing quote inside the searched text matters: the query for "Song Number 11"
            // doesn't contain "\"Song Number 1\"", so track 11 isn't answered as track 1.
            for (int i = 1; i < 20; i += 2)
                if (query.contains(QString("\"Song Number %1\"").arg(i)))
                    return LoopbackServer::json(Fixture::search({Fixture::Recording{
                        .id = QString("rec%1").arg(i), .title = QString("Song Number %1").arg(i),
                        .artist = QString("Artist %1").arg(i),
                        .releases = {Fixture::Release{.id = QString("r%1").arg(i), .title = "Album",
                                                      .group = QString("g%1").arg(i)}}}}));
            return LoopbackServer::json(Fixture::search({}));
        }
        // Every release group gets the same genre answer, whatever its id.
        if (r.path.startsWith("/ws/2/release-group/"))
            return LoopbackServer::json(Fixture::genres("synth pop", 4));
        // Any other path, covers included, is left to the server's own handling.
        return std::nullopt;
    });

    // Only artist and title are set; the other four fields start empty, so enrichment has to fill
    // them.
    QList<TrackInfo> tracks;
    for (int i = 0; i < 20; ++i)
        tracks << TrackInfo{QString("Artist %1").arg(i), QString("Song Number %1").arg(i), {}, {}, {}, {}};

    // No forgetLookupState between passes, so the warm pass runs on whatever the cold pass left
    // behind. Each pass counts only its own requests, because the log is cleared first.
    for (const char *pass : {"cold", "warm"}) {
        server.clearLog();
        int found = 0;
        QElapsedTimer clock;
        clock.start();
        for (const TrackInfo &t : tracks)
            if (enrichedTrackInfo(t, t.artist + " - " + t.title + ".mp3", "", 200))
                ++found;
        const qint64 ms = clock.elapsed();
        const Counts c = count(server.requests());
        std::printf("%s: %d/20 tracks enriched in %lld ms; %d requests (iTunes %d, MusicBrainz search %d, "
                    "genre %d, covers %d)\n",
                    pass, found, static_cast<long long>(ms), int(server.count()), c.itunes, c.search, c.genre,
                    c.covers);
    }

    // Cold again, five tracks at a time as the review workflow searches:
    // the catalogue requests overlap, the MusicBrainz ones stay 1.1 s apart.
    forgetLookupState();
    server.clearLog();
    // next hands out track indices; found is atomic because all five workers increment it.
    std::atomic<int> next{0}, found{0};
    QElapsedTimer clock;
    clock.start();
    std::vector<std::thread> workers;
    for (int w = 0; w < 5; ++w)
        workers.emplace_back([&] {
            // next++ returns the old value, so indices 0 to 19 are each claimed by exactly one
            // worker. A worker stops once it draws 20 or more.
            for (int i = next++; i < tracks.size(); i = next++)
                if (enrichedTrackInfo(tracks[i], tracks[i].artist + " - " + tracks[i].title + ".mp3", "", 200))
                    ++found;
        });
    for (auto &w : workers)
        w.join();
    const Counts c = count(server.requests());
    std::printf("cold, 5 threads: %d/20 tracks enriched in %lld ms; %d requests (iTunes %d, MusicBrainz search %d, "
                "genre %d, covers %d)\n",
                found.load(), static_cast<long long>(clock.elapsed()), int(server.count()), c.itunes, c.search,
                c.genre, c.covers);

    Shell::setToolFoldersForTesting({});
    return 0;
}
