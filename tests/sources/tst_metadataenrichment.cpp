/*
 * Tests enrichedMetadata and enrichedTrackInfo against a loopback server that stands in for the
 * iTunes search and MusicBrainz endpoints, a yt-dlp shell script written into a temporary tool
 * folder, and a fake clock. Each test sets route answers, calls a lookup, and checks the returned
 * match. It also checks the order of services asked (read back from the server's request log by
 * path), how often yt-dlp ran, and the shared cache and miss set, read under metadataCacheLock.
 * init clears lookup state, rules, logs and tools before every test, so cached answers and request
 * counts never carry over between tests.
 */
#include <QtTest>

#include "CatalogueFixtures.h"
#include "FakeTime.h"
#include "LoopbackServer.h"
#include "ServiceFixtures.h"
#include "media/Shell.h"
#include "sources/Catalogue.h"
#include "sources/MetadataKeys.h"

#include <QTemporaryDir>

using namespace ArtworkService;
using Fixture::Recording;
using Fixture::Release;

namespace {

// Fills the artist, title, album and genre slots of a TrackInfo and leaves its fourth and sixth
// fields empty.
TrackInfo tags(const QString &artist, const QString &title, const QString &album = {}, const QString &genre = {})
{
    return TrackInfo{artist, title, album, {}, genre, {}};
}

// One result of an iTunes search answer.
QJsonObject song(const QString &track, const QString &artist, const QString &collection = {},
                 std::optional<double> millis = std::nullopt)
{
    // The fixed wrapperType and kind make the entry look like a song. Collection and duration are
    // added only when given, so tests can exercise results where those fields are absent.
    QJsonObject o{{"wrapperType", "track"}, {"kind", "song"}, {"trackName", track}, {"artistName", artist}};
    if (!collection.isEmpty())
        o.insert("collectionName", collection);
    if (millis)
        o.insert("trackTimeMillis", *millis);
    return o;
}

// Wraps the results in the answer object with resultCount equal to the list size, as compact JSON.
QByteArray itunes(const QList<QJsonObject> &results)
{
    QJsonArray list;
    for (const auto &r : results)
        list.append(r);
    return QJsonDocument(QJsonObject{{"resultCount", list.size()}, {"results", list}}).toJson(QJsonDocument::Compact);
}

QByteArray ytEntry()
{
    // The title, artist and track fields all differ, so a test can see which one the lookup used:
    // youTubeStep expects "YT Title", the track field.
    return QJsonDocument(QJsonObject{{"title", "Anna Lee - Night Drive"}, {"artist", "YT Artist"}, {"track", "YT Title"}})
        .toJson();
}

} // namespace

// Holds the fake services, the clock and the tool folder shared by every test; init rebuilds their
// state before each one.
class MetadataEnrichmentTest : public QObject
{
    Q_OBJECT

    LoopbackServer server;
    // Recreated in init and destroyed in cleanup, so each test starts with a fresh clock.
    std::unique_ptr<FakeTime> time;
    // The only tool folder the shell sees during tests; it holds the fake yt-dlp and its runs log.
    QTemporaryDir tools;

    // Maps each logged request to a label in request order. The exact "/ws/2/recording/" check
    // must come before the "/ws/2/" prefix check, or searches would be counted as genre lookups.
    // Any other path counts as "caa".
    QStringList services() const
    {
        QStringList out;
        for (const auto &r : server.requests())
            out << (r.path == "/search" ? "itunes"
                    : r.path == "/ws/2/recording/" ? "mb-search"
                    : r.path.startsWith("/ws/2/") ? "mb-genre"
                                                  : "caa");
        return out;
    }

    // The script appends one "run" line to a runs file beside itself, then prints the output
    // through a quoted heredoc, so the JSON is not shell-expanded. The owner-execute permission
    // lets the shell start it.
    void useYtDlp(const QByteArray &output)
    {
        QFile script(tools.filePath("yt-dlp"));
        script.open(QIODevice::WriteOnly);
        script.write("#!/bin/sh\necho run >> \"$(dirname \"$0\")/runs\"\ncat <<'JSON'\n" + output + "\nJSON\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // One line per run. A missing file means the script never ran, so 0.
    int ytRuns() const
    {
        QFile f(tools.filePath("runs"));
        return f.open(QIODevice::ReadOnly) ? int(f.readAll().count('\n')) : 0;
    }

private slots:
    void init()
    {
        Seams::reset();
        pointServicesAt(server);
        forgetLookupState();
        time = std::make_unique<FakeTime>();
        server.clearRules();
        server.clearLog();
        QFile::remove(tools.filePath("yt-dlp"));
        QFile::remove(tools.filePath("runs"));
        Shell::setToolFoldersForTesting({tools.path() + "/"}); // no yt-dlp unless a test puts one there
        // Default answers are empty result lists from both services, so a test that sets no rule
        // of its own sees a plain miss.
        server.on("/search", LoopbackServer::json(itunes({})));
        server.on("/ws/2/recording/", LoopbackServer::json(Fixture::search({})));
    }
    void cleanup()
    {
        // Drops the temporary folder from the tool search path so later tests cannot find its
        // yt-dlp.
        Shell::setToolFoldersForTesting({});
        time.reset();
        Seams::reset();
    }

    void confidentCatalogueAnswerStopsTheChain()
    {
        QJsonObject best = song("Night Drive", "Anna Lee", "Roads", 200000);
        best.insert("collectionArtistName", "Various Artists");
        best.insert("primaryGenreName", "Electronic");
        best.insert("releaseDate", "2020-05-01T07:00:00Z");
        best.insert("collectionId", 1234567890);
        server.on("/search", LoopbackServer::json(itunes({best})));

        // The duration of 200 s matches the result's 200000 ms exactly, which adds to the score.
        const auto match = enrichedMetadata(tags("Anna Lee", "Night Drive"), "x.mp3", "", 200);
        QVERIFY(match);
        QCOMPARE(match->artist, QString("Anna Lee"));
        QCOMPARE(match->title, QString("Night Drive"));
        QCOMPARE(match->album, QString("Roads"));
        QCOMPARE(match->albumArtist, QString("Various Artists"));
        QCOMPARE(match->genre, QString("Electronic"));
        // Only the date part of the release timestamp is kept.
        QCOMPARE(match->releaseDate, QString("2020-05-01"));
        QCOMPARE(match->releaseID, QString("1234567890"));
        QVERIFY(match->recordingID.isEmpty() && match->releaseGroupID.isEmpty());
        // Score 1.1 on the first identity: the second is not searched, MusicBrainz never asked.
        QCOMPARE(services(), QStringList{"itunes"});
        // The first identity sends artist then title, joined by a space and percent-encoded, and
        // asks for at most 50 songs.
        QCOMPARE(server.requests()[0].rawQuery, QByteArray("term=Anna%20Lee%20Night%20Drive&media=music&entity=song&limit=50"));
        QCOMPARE(ytRuns(), 0);

        // Remembered under every key: the next ask makes no request at all.
        server.clearLog();
        // Artist and title are swapped and no duration is given, yet the stored reversed key
        // answers.
        const auto again = enrichedMetadata(tags("Night Drive", "Anna Lee"), "y.mp3", "", 0);
        QVERIFY(again);
        QCOMPARE(again->album, QString("Roads"));
        QCOMPARE(server.count(), 0);
    }

    void catalogueResultFields()
    {
        QJsonObject bare = song("Night Drive", "Anna Lee");
        server.on("/search", LoopbackServer::json(itunes({bare})));
        auto match = enrichedMetadata(tags("Anna Lee", "Night Drive"), "x.mp3", "");
        QVERIFY(match);
        // A result without collectionId still yields a releaseID of "0".
        QCOMPARE(match->releaseID, QString("0"));
        // A missing collectionArtistName falls back to the track artist.
        QCOMPARE(match->albumArtist, QString("Anna Lee"));
        QCOMPARE(match->releaseDate, QString());

        // Clears the match cached by the first call; otherwise the second call would be answered
        // from the cache.
        forgetLookupState();
        bare.insert("collectionArtistName", "");
        bare.insert("releaseDate", "2021");
        server.on("/search", LoopbackServer::json(itunes({bare})));
        match = enrichedMetadata(tags("Anna Lee", "Night Drive"), "x.mp3", "");
        QVERIFY(match);
        // A present but empty collectionArtistName stays empty, unlike an absent one.
        QCOMPARE(match->albumArtist, QString());
        // A date without a time part is kept whole.
        QCOMPARE(match->releaseDate, QString("2021"));
    }

    void catalogueThresholds_data()
    {
        QTest::addColumn<TrackInfo>("track");
        QTest::addColumn<double>("duration");
        QTest::addColumn<QList<QJsonObject>>("results");
        QTest::addColumn<QString>("chosen"); // the chosen collection, "" when the catalogue gave nothing
        QTest::addColumn<int>("searches");   // iTunes requests made

        // Title 3/4, artist 1/2, album 3/4: 0.62 * 0.75 + 0.33 * 0.5 + 0.12 * 0.75 = 0.72.
        QTest::newRow("0.72 accepted") << tags("Anna", "Night Drive Home", "Roads Home Again") << 0.0
                                       << QList{song("Night Drive X Home", "Anna Lee", "Roads X Home Again")} << "Roads X Home Again"
                                       << 2;
        // Only the album differs from the accepted row, and the lower album term pulls the total
        // under 0.72.
        QTest::newRow("below 0.72 refused") << tags("Anna", "Night Drive Home", "Roads Home Again") << 0.0
                                            << QList{song("Night Drive X Home", "Anna Lee", "Roads Elsewhere")} << "" << 2;
        QTest::newRow("title below 0.72 skipped") << tags("Anna Lee", "Night Drive") << 0.0
                                                  << QList{song("Night Drive Home Again", "Anna Lee", "A")} << "" << 2;
        QTest::newRow("artist below 0.5 skipped") << tags("Anna Lee", "Night Drive") << 0.0
                                                  << QList{song("Night Drive", "Anna Ray", "A")} << "" << 2;
        // With no artist only one identity exists, so there is a single search, and the row's bar
        // is 0.65.
        QTest::newRow("no artist: at least 0.65") << tags("", "Night Drive") << 0.0
                                                  << QList{song("Night Drive", "Somebody", "A")} << "A" << 1;
        QTest::newRow("own title compared, not the catalogue title")
            << tags("Anna Lee", "Night Drive (feat. Tom Ray)") << 0.0 << QList{song("Night Drive", "Anna Lee", "A")} << "A"
            << 1;
        // On a tie the earlier result is kept, which is what lets the duration rows below rank
        // results by list order.
        QTest::newRow("equal scores: first") << tags("Anna Lee", "Night Drive") << 0.0
                                             << QList{song("Night Drive", "Anna Lee", "A"), song("Night Drive", "Anna Lee", "B")}
                                             << "A" << 1;
        // The album tag adds a term that lets the later result "Roads" beat the earlier "A".
        QTest::newRow("album tag term") << tags("Anna Lee", "Night Drive", "Roads") << 0.0
                                        << QList{song("Night Drive", "Anna Lee", "A"), song("Night Drive", "Anna Lee", "Roads")}
                                        << "Roads" << 1;
        // Duration terms, told apart by the order of two otherwise equal results.
        QTest::newRow("d = 4 beats d = 4.5") << tags("Anna Lee", "Night Drive") << 200.0
                                             << QList{song("Night Drive", "Anna Lee", "A", 204500),
                                                      song("Night Drive", "Anna Lee", "B", 196000)}
                                             << "B" << 1;
        // A is 215.5 s (d = 15.5) and B is 185 s (d = 15), so B wins again.
        QTest::newRow("d = 15 beats d = 15.5") << tags("Anna Lee", "Night Drive") << 200.0
                                               << QList{song("Night Drive", "Anna Lee", "A", 215500),
                                                        song("Night Drive", "Anna Lee", "B", 185000)}
                                               << "B" << 1;
        // A is 320 s against 200 s (d = 120) and ties with the duration-less B, so list order
        // picks A.
        QTest::newRow("d = 120 costs nothing") << tags("Anna Lee", "Night Drive") << 200.0
                                               << QList{song("Night Drive", "Anna Lee", "A", 320000),
                                                        song("Night Drive", "Anna Lee", "B")}
                                               << "A" << 1;
        // A is 1078 s against 1199 s (d = 121) and loses 0.05, so B wins.
        QTest::newRow("d = 121 costs 0.05 below 1200 s") << tags("Anna Lee", "Night Drive") << 1199.0
                                                         << QList{song("Night Drive", "Anna Lee", "A", 1078000),
                                                                  song("Night Drive", "Anna Lee", "B")}
                                                         << "B" << 1;
        // At a track length of 1200 s, A at 1079 s (d = 121) loses nothing and wins by order.
        QTest::newRow("d = 121 costs nothing at 1200 s") << tags("Anna Lee", "Night Drive") << 1200.0
                                                         << QList{song("Night Drive", "Anna Lee", "A", 1079000),
                                                                  song("Night Drive", "Anna Lee", "B")}
                                                         << "A" << 1;
        // A duration of 0 adds no term, so A wins by order even though the lengths are 900 s and 1
        // s.
        QTest::newRow("no duration: no term") << tags("Anna Lee", "Night Drive") << 0.0
                                              << QList{song("Night Drive", "Anna Lee", "A", 900000),
                                                       song("Night Drive", "Anna Lee", "B", 1000)}
                                              << "A" << 1;
    }

    void catalogueThresholds()
    {
        QFETCH(TrackInfo, track);
        QFETCH(double, duration);
        QFETCH(QList<QJsonObject>, results);
        QFETCH(QString, chosen);
        QFETCH(int, searches);
        server.on("/search", LoopbackServer::json(itunes(results)));
        const auto match = enrichedMetadata(track, "x.mp3", "", duration);
        QCOMPARE(server.count("/search"), searches);
        // An empty chosen value means the catalogue step failed and MusicBrainz must have been
        // asked.
        if (chosen.isEmpty()) {
            QCOMPARE(match, std::nullopt);
            QVERIFY(services().contains("mb-search")); // the chain went on to MusicBrainz
        } else {
            QVERIFY(match);
            QCOMPARE(match->album, chosen);
            QVERIFY(!services().contains("mb-search"));
        }
    }

    void badCatalogueAnswersSkipOnlyThatIdentity()
    {
        // The first identity's answer is broken, the second's is good.
        server.setHandler([](const LoopbackServer::Request &r) -> std::optional<LoopbackServer::Response> {
            if (r.path != "/search")
                return std::nullopt;
            if (r.item("term") == "Anna Lee Night Drive")
                return LoopbackServer::text("<html>busy</html>");
            return LoopbackServer::json(itunes({song("Anna Lee", "Night Drive", "Swapped")}));
        });
        const auto match = enrichedMetadata(tags("Anna Lee", "Night Drive"), "x.mp3", "");
        server.setHandler({});
        QVERIFY(match);
        QCOMPARE(match->album, QString("Swapped"));
        QCOMPARE(server.count("/search"), 2);
    }

    void musicBrainzThenCoverSearch()
    {
        // A credit of "Anna Lee Band" is too far from "Anna Lee" for the
        // metadata match (0.67) but fine for the cover search.
        server.on("/ws/2/recording/",
                  LoopbackServer::json(Fixture::search({Recording{
                      .id = "rec1", .title = "Night Drive", .artist = "Anna Lee Band",
                      .releases = {Release{.id = "r1", .title = "Roads", .date = "2018", .group = "g1"}}}})));
        server.setHandler([](const LoopbackServer::Request &r) -> std::optional<LoopbackServer::Response> {
            if (r.path.startsWith("/release"))
                return LoopbackServer::bytes("jpeg");
            return std::nullopt;
        });
        const auto match = enrichedMetadata(tags("Anna Lee", "Night Drive", "", "Synth"), "x.mp3", "");
        server.setHandler({});
        QVERIFY(match);
        QCOMPARE(match->artist, QString("Anna Lee Band"));
        QCOMPARE(match->album, QString("Roads"));
        // The genre comes from the tags because no genre lookup was made.
        QCOMPARE(match->genre, QString("Synth"));
        QCOMPARE(match->releaseDate, QString("2018"));
        QCOMPARE(match->releaseGroupID, QString("g1"));
        // Both catalogue identities miss, both MusicBrainz identities are searched, then two cover
        // requests follow.
        QCOMPARE(services(), (QStringList{"itunes", "itunes", "mb-search", "mb-search", "caa", "caa"}));
    }

    void musicBrainzMatchIsUsed()
    {
        server.on("/ws/2/recording/",
                  LoopbackServer::json(Fixture::search({Recording{
                      .id = "rec1", .title = "Night Drive", .artist = "Anna Lee",
                      .releases = {Release{.id = "r1", .title = "Roads", .group = "g1"}}}})));
        // The genre is served for release group g1, the group of the matched release.
        server.on("/ws/2/release-group/g1", LoopbackServer::json(Fixture::genres("synthwave")));
        const auto match = enrichedMetadata(tags("Anna Lee", "Night Drive"), "x.mp3", "");
        QVERIFY(match);
        // The lowercase genre from the fixture comes back capitalised.
        QCOMPARE(match->genre, QString("Synthwave"));
        // One MusicBrainz search suffices here because the first identity matches.
        QCOMPARE(services(), (QStringList{"itunes", "itunes", "mb-search", "mb-genre"}));
    }

    void aMissIsRemembered()
    {
        QCOMPARE(enrichedMetadata(tags("Anna Lee", "Night Drive"), "x.mp3", ""), std::nullopt);
        QCOMPARE(services(), (QStringList{"itunes", "itunes", "mb-search", "mb-search"}));
        {
            QMutexLocker lock(&metadataCacheLock());
            // Misses are stored under lowercase "artist|title" keys, in both orders.
            QCOMPARE(metadataMisses(), (QSet<QString>{"anna lee|night drive", "night drive|anna lee"}));
        }
        server.clearLog();
        // The "(Official Video)" suffix does not change the key, so the stored miss answers
        // without any request.
        QCOMPARE(enrichedMetadata(tags("Anna Lee", "Night Drive (Official Video)"), "x.mp3", ""), std::nullopt);
        QCOMPARE(server.count(), 0);

        // A new key is looked up again.
        QVERIFY(!enrichedMetadata(tags("Anna Lee", "Night Drive Home"), "x.mp3", ""));
        QVERIFY(server.count() > 0);
    }

    void cacheUnderTheSecondKeyBeatsAMiss()
    {
        MetadataMatch cached;
        cached.album = "From Cache";
        {
            QMutexLocker lock(&metadataCacheLock());
            // The first key is a miss but the second is cached; the cached match wins, with no
            // request and no yt-dlp run.
            metadataMisses().insert("anna lee|night drive");
            metadataCache().insert("night drive|anna lee", cached);
        }
        const auto match = enrichedMetadata(tags("Anna Lee", "Night Drive"), "x.mp3", "");
        QVERIFY(match);
        QCOMPARE(match->album, QString("From Cache"));
        QCOMPARE(server.count(), 0);
        QCOMPARE(ytRuns(), 0);
    }

    void contextNeitherReadsNorWritesTheCache()
    {
        MetadataMatch cached;
        cached.album = "From Cache";
        {
            QMutexLocker lock(&metadataCacheLock());
            metadataCache().insert("anna lee|night drive", cached);
            metadataMisses().insert("night drive|anna lee");
        }
        server.on("/search", LoopbackServer::json(itunes({song("Night Drive", "Bob", "Bobs"),
                                                          song("Night Drive", "Anna Lee", "Roads")})));
        // Artist-less identity: both results score alike but for the context terms.
        const auto match = enrichedMetadata(tags("", "Night Drive"), "Night Drive.mp3", "Anna Lee - Roads (cover)");
        QVERIFY(match);
        QCOMPARE(match->album, QString("Roads"));
        // A failure with context records no miss either.
        server.on("/search", LoopbackServer::json(itunes({})));
        QVERIFY(!enrichedMetadata(tags("Zed", "Unknown Song"), "x.mp3", "some context"));
        QMutexLocker lock(&metadataCacheLock());
        // Both collections still have their single seeded entry: context lookups neither stored
        // the match nor recorded the failure.
        QCOMPARE(metadataCache().size(), 1);
        QCOMPARE(metadataMisses().size(), 1);
    }

    void noKeyWithoutAnArtist()
    {
        // A key is built only for pairs whose artist has letters; an empty artist or "!!!" yields
        // none.
        QCOMPARE(metadataKeys({{"", "Intro"}, {"Anna Lee", "Intro"}, {"!!!", "Intro"}}), QStringList{"anna lee|intro"});

        server.on("/search", LoopbackServer::json(itunes({song("Intro", "Some Band", "First Album")})));
        QVERIFY(enrichedMetadata(tags("", "Intro"), "Intro.mp3", ""));
        {
            QMutexLocker lock(&metadataCacheLock());
            // The artist-less success has no key, so nothing is cached.
            QVERIFY(metadataCache().isEmpty());
        }
        // Another artist-less "Intro" is looked up on its own.
        server.clearLog();
        server.on("/search", LoopbackServer::json(itunes({})));
        QCOMPARE(enrichedMetadata(tags("", "Intro"), "Intro.mp3", ""), std::nullopt);
        QVERIFY(server.count("/search") > 0);
        QMutexLocker lock(&metadataCacheLock());
        // The artist-less failure is not recorded as a miss either.
        QVERIFY(metadataMisses().isEmpty());
    }

    void youTubeStep_data()
    {
        QTest::addColumn<double>("duration");
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("merged"); // asked for the tags it completes (enrichedTrackInfo)
        QTest::addColumn<int>("runs");
        // yt-dlp runs when a link is given, or without a link when the duration is at least 1200
        // s; at 1199.9 s it is skipped and the iTunes search runs instead.
        QTest::newRow("link, short track") << 200.0 << "https://www.youtube.com/watch?v=abc" << false << 1;
        QTest::newRow("link, short track, merged into the tags")
            << 200.0 << "https://www.youtube.com/watch?v=abc" << true << 1;
        QTest::newRow("no link, 1200 s") << 1200.0 << "" << false << 1;
        QTest::newRow("no link, 1199.9 s") << 1199.9 << "" << false << 0;
    }

    void youTubeStep()
    {
        QFETCH(double, duration);
        QFETCH(QString, link);
        QFETCH(bool, merged);
        QFETCH(int, runs);
        useYtDlp(ytEntry());
        const QString filename = QStringLiteral("Anna Lee - Night Drive.mp3");
        std::optional<QString> title;
        if (merged) {
            // enrichedTrackInfo returns the tags merged with the match, so its title field is
            // checked instead of the match's.
            if (const auto info = enrichedTrackInfo(tags("", ""), filename, "", duration, link))
                title = info->title;
        } else if (const auto match = enrichedMetadata(tags("", ""), filename, "", duration, link)) {
            title = match->title;
        }
        QCOMPARE(ytRuns(), runs);
        if (runs) {
            QCOMPARE(title, std::optional<QString>(QStringLiteral("YT Title")));
            QCOMPARE(server.count(), 0); // nothing asked after YouTube
        } else {
            // When yt-dlp is skipped, the chain falls through to the catalogue search.
            QVERIFY(server.count("/search") > 0);
        }
    }

    void mergingIntoTags()
    {
        MetadataMatch partial;
        partial.artist = "Catalogue Artist";
        partial.album = "Catalogue Album";
        partial.releaseID = "r1";
        {
            QMutexLocker lock(&metadataCacheLock());
            metadataCache().insert("anna lee|night drive", partial);
            // An all-empty cached match, used below to show that merging leaves every tag as it
            // was.
            metadataCache().insert("bob|song", MetadataMatch{});
        }
        const TrackInfo given{"Anna Lee", "Night Drive", "Old Album", "Old AA", "Old Genre", "1999"};
        const auto merged = enrichedTrackInfo(given, "x.mp3", "");
        QVERIFY(merged);
        // Non-empty match fields (artist, album) replace the tags. Empty ones keep the given
        // title, album artist, genre and date, and releaseID has no TrackInfo slot.
        QCOMPARE(*merged, (TrackInfo{"Catalogue Artist", "Night Drive", "Catalogue Album", "Old AA", "Old Genre", "1999"}));

        const TrackInfo bob{"Bob", "Song", "A", "B", "C", "D"};
        QCOMPARE(enrichedTrackInfo(bob, "x.mp3", ""), std::optional<TrackInfo>(bob));
        // With no cached match and empty search answers, merging yields nothing instead of the
        // unchanged tags.
        QCOMPARE(enrichedTrackInfo(TrackInfo{"Zed", "Nothing", {}, {}, {}, {}}, "x.mp3", ""), std::nullopt);
    }
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(MetadataEnrichmentTest)
#include "tst_metadataenrichment.moc"
