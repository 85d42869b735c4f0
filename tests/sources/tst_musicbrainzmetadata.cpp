/*
 * Tests musicBrainzMetadata against a loopback server that stands in for the MusicBrainz search
 * and release-group endpoints. The tests check the query built from the tags or the file name,
 * which release is chosen among the recordings found, which fields and genre end up in the match,
 * and that any broken answer yields no match. Each test sets server rules, calls
 * musicBrainzMetadata once or twice, and then inspects the returned match and the server's request
 * log. init clears the shared server's rules and log before every test, so counts and logs only
 * reflect that test.
 */
#include <QtTest>

#include "CatalogueFixtures.h"
#include "FakeTime.h"
#include "LoopbackServer.h"
#include "ServiceFixtures.h"
#include "sources/Catalogue.h"

using namespace ArtworkService;
using Fixture::Recording;
using Fixture::Release;

// Registering QList<Recording> lets it serve as a QTest data column and be read back with QFETCH
// in choice.
Q_DECLARE_METATYPE(QList<Fixture::Recording>)

namespace {

// Builds a TrackInfo that carries only the three tags used for lookup; the album tag defaults to
// empty.
TrackInfo tags(const QString &artist, const QString &title, const QString &album = {})
{
    TrackInfo t;
    t.artist = artist;
    t.title = title;
    t.album = album;
    return t;
}

// Two recordings of "Anna Lee - Night Drive" told apart only by what a row
// gives them: the first has a length, the second does not.
QList<Recording> lengthPair(qint64 lengthMs, const Release &firstRelease, const Release &secondRelease)
{
    // Recording "b" leaves lengthMs at the fixture default, so its score comes from its release
    // alone; recording "a" adds a length term when a duration is given.
    return {Recording{.id = "a", .title = "Night Drive", .artist = "Anna Lee", .lengthMs = lengthMs,
                      .releases = {firstRelease}},
            Recording{.id = "b", .title = "Night Drive", .artist = "Anna Lee", .releases = {secondRelease}}};
}

} // namespace

// The LoopbackServer lives as long as the test object and is shared by every slot; its rules and
// log are cleared per test instead.
class MusicBrainzMetadataTest : public QObject
{
    Q_OBJECT

    LoopbackServer server;
    // Created fresh in init and destroyed in cleanup before the seams are reset, so no test
    // inherits another's fake clock.
    std::unique_ptr<FakeTime> time;

private slots:
    // Each test starts with reset seams, services aimed at the loopback server, forgotten lookup
    // state, a new FakeTime, no server rules and an empty request log.
    void init()
    {
        Seams::reset();
        pointServicesAt(server);
        forgetLookupState();
        time = std::make_unique<FakeTime>();
        server.clearRules();
        server.clearLog();
    }
    void cleanup()
    {
        time.reset();
        Seams::reset();
    }

    // The rows show that "(Official Video)" and a "feat." credit are dropped from the title, that
    // "Artist - Title" in the file name stands in for empty tags, that the artist term is left out
    // when no artist is known, and that quotes and backslashes are escaped with a backslash.
    void query_data()
    {
        QTest::addColumn<TrackInfo>("track");
        QTest::addColumn<QString>("filename");
        QTest::addColumn<QString>("query");
        QTest::newRow("tags") << tags("Anna Lee", "Night Drive (Official Video)") << "x.mp3"
                              << "recording:\"Night Drive\" AND artist:\"Anna Lee\"";
        QTest::newRow("identity from the file name") << tags("", "") << "Anna Lee - Night Drive (Official Video).mp3"
                                                     << "recording:\"Night Drive\" AND artist:\"Anna Lee\"";
        QTest::newRow("no artist: title term only") << tags("", "Night Drive") << "track.mp3"
                                                    << "recording:\"Night Drive\"";
        QTest::newRow("featured artist left out of the title") << tags("Anna Lee", "Night Drive feat. Tom Ray") << "x.mp3"
                                                               << "recording:\"Night Drive\" AND artist:\"Anna Lee\"";
        QTest::newRow("escaped") << tags("A\\B", "Say \"Hi\"") << "x.mp3"
                                 << "recording:\"Say \\\"Hi\\\"\" AND artist:\"A\\\\B\"";
    }

    // The search answers with no recordings, so the result is always nullopt; the test checks only
    // the single request that was sent.
    void query()
    {
        QFETCH(TrackInfo, track);
        QFETCH(QString, filename);
        QFETCH(QString, query);
        server.on("/ws/2/recording/", LoopbackServer::json(Fixture::search({})));
        QCOMPARE(musicBrainzMetadata(track, filename, 0), std::nullopt);
        const auto log = server.requests("/ws/2/recording/");
        QCOMPARE(log.size(), 1);
        QCOMPARE(log[0].item("query"), query);
        // Comparing the raw query pins the percent-encoding and the exact order query, fmt=json,
        // limit=50.
        QCOMPARE(log[0].rawQuery, "query=" + QUrl::toPercentEncoding(query) + "&fmt=json&limit=50");
    }

    // With empty tags and an empty file name nothing is searched, so the server sees no request
    // even with a nonzero duration.
    void nothingToSearch()
    {
        QCOMPARE(musicBrainzMetadata(tags("", ""), "", 180), std::nullopt);
        QCOMPARE(server.count(), 0);
    }

    // Each row feeds the found recordings through the search endpoint and names the release id
    // expected in the match.
    void choice_data()
    {
        QTest::addColumn<TrackInfo>("track");
        QTest::addColumn<double>("duration");
        QTest::addColumn<QList<Recording>>("found");
        QTest::addColumn<QString>("chosen"); // release id, or "" for no match

        const TrackInfo anna = tags("Anna Lee", "Night Drive");
        // plain clears both status and type, officialAlbum keeps the fixture defaults for both,
        // and official clears only the type.
        const Release plain{.id = "r1", .title = "Roads", .status = "", .group = "g1", .type = ""};
        const Release officialAlbum{.id = "r2", .title = "Roads", .group = "g2"};
        const Release official{.id = "r2", .title = "Roads", .group = "g2", .type = ""};

        // Title similarity 4/5 passes, 3/4 does not.
        QTest::newRow("title similarity 0.8 passes")
            << tags("Anna Lee", "Night Drive Home Again") << 0.0
            << QList{Recording{.id = "a", .title = "Night Drive X Home Again", .artist = "Anna Lee", .releases = {plain}}}
            << "r1";
        // Together with the row above, this puts the title threshold above 0.75 and at most 0.8.
        QTest::newRow("title similarity 0.75 is passed over")
            << tags("Anna Lee", "Night Drive Home") << 0.0
            << QList{Recording{.id = "a", .title = "Night Drive X Home", .artist = "Anna Lee", .releases = {plain}}}
            << "";
        // Artist similarity 7/10 passes; 2/3 does not.
        QTest::newRow("artist similarity 0.7 passes")
            << tags("One X Two Y Three Z Four Five Six Seven", "Night Drive") << 0.0
            << QList{Recording{.id = "a", .title = "Night Drive", .artist = "One Two Three Four Five Six Seven",
                               .releases = {plain}}}
            << "r1";
        // Together with the 7/10 row, this puts the artist threshold above 2/3 and at most 0.7.
        QTest::newRow("artist similarity 0.67 is passed over")
            << tags("Anna Lee Band", "Night Drive") << 0.0
            << QList{Recording{.id = "a", .title = "Night Drive", .artist = "Anna Lee", .releases = {plain}}} << "";
        // An empty artist tag drops the artist check, so any credit is accepted.
        QTest::newRow("no artist: any credit passes at 0.75")
            << tags("", "Night Drive") << 0.0
            << QList{Recording{.id = "a", .title = "Night Drive", .artist = "Somebody Else", .releases = {plain}}}
            << "r1";

        // Length windows, duration 200 s: the first recording's length term
        // against the second's release facts.
        QTest::newRow("d = 4 gains 0.28") << anna << 200.0 << lengthPair(204000, plain, officialAlbum) << "r1";
        // 195500 ms against 200 s gives d = 4.5, so "a" gets only 0.1, and b's officialAlbum
        // release outscores a's plain release plus 0.1.
        QTest::newRow("d = 4.5 gains only 0.1") << anna << 200.0 << lengthPair(195500, plain, officialAlbum) << "r2";
        // Set beside the next row: official beats plain by more than nothing but by less than 0.1.
        QTest::newRow("d = 15 gains 0.1") << anna << 200.0 << lengthPair(215000, plain, official) << "r1";
        QTest::newRow("d = 15.5 gains nothing") << anna << 200.0 << lengthPair(215500, plain, official) << "r2";
        // At d = 60 there is no gain and no loss, so b's official release wins as it does at d =
        // 15.5.
        QTest::newRow("d = 60 unchanged") << anna << 200.0 << lengthPair(260000, plain, official) << "r2";
        // The 0.2 loss sinks a's officialAlbum below b's release, which has its type cleared.
        QTest::newRow("d = 61 loses 0.2") << anna << 200.0
                                          << lengthPair(261000, officialAlbum, Release{.id = "r3", .title = "Roads",
                                                                                       .group = "g3", .type = ""})
                                          << "r3";
        // A duration of 0 disables the length term even at 900 s, so a's officialAlbum beats r3.
        QTest::newRow("no duration: no length term") << anna << 0.0
                                                     << lengthPair(900000, officialAlbum, Release{.id = "r3", .title = "Roads",
                                                                                                  .group = "g3", .type = ""})
                                                     << "r2";

        // Releases within a single recording compete too: here the album outranks the release
        // typed "Single".
        QTest::newRow("official album beats single")
            << anna << 0.0
            << QList{Recording{.id = "a", .title = "Night Drive", .artist = "Anna Lee",
                               .releases = {Release{.id = "s", .title = "Night Drive", .group = "gs", .type = "Single"},
                                            Release{.id = "al", .title = "Roads", .group = "ga"}}}}
            << "al";
        // A "Compilation" secondary type ranks below a single.
        QTest::newRow("compilation loses to single")
            << anna << 0.0
            << QList{Recording{.id = "a", .title = "Night Drive", .artist = "Anna Lee",
                               .releases = {Release{.id = "c", .title = "Hits", .group = "gc", .secondary = {"Compilation"}},
                                            Release{.id = "s", .title = "Night Drive", .group = "gs", .type = "Single"}}}}
            << "s";
        // Only the album tag separates x from y here, and it selects the release whose title
        // matches it.
        QTest::newRow("album tag picks its release")
            << tags("Anna Lee", "Night Drive", "Late Roads")
            << 0.0
            << QList{Recording{.id = "a", .title = "Night Drive", .artist = "Anna Lee",
                               .releases = {Release{.id = "x", .title = "Other", .group = "gx"},
                                            Release{.id = "y", .title = "Late Roads", .group = "gy"}}}}
            << "y";
        // On a tie, the candidate that appears first in the answer is kept.
        QTest::newRow("equal scores: first in the answer")
            << anna << 0.0
            << QList{Recording{.id = "a", .title = "Night Drive", .artist = "Anna Lee",
                               .releases = {Release{.id = "first", .title = "Roads", .group = "g1"},
                                            Release{.id = "second", .title = "Roads", .group = "g2"}}}}
            << "first";
        // A recording with no releases gives nothing to choose, so there is no match.
        QTest::newRow("recording without releases") << anna << 0.0
                                                    << QList{Recording{.id = "a", .title = "Night Drive", .artist = "Anna Lee"}}
                                                    << "";
        QTest::newRow("no recordings") << anna << 0.0 << QList<Recording>{} << "";
        // No minimum score applies: a lone candidate with score 0 and a compilation release is
        // still chosen.
        QTest::newRow("low score still wins")
            << tags("", "Night Drive") << 0.0
            << QList{Recording{.id = "a", .title = "Night Drive", .score = 0,
                               .releases = {Release{.id = "low", .status = "", .type = "", .secondary = {"Compilation"}}}}}
            << "low";
    }

    // The file name is fixed at "x.mp3", so only the tags, the duration and the found recordings
    // vary between rows.
    void choice()
    {
        QFETCH(TrackInfo, track);
        QFETCH(double, duration);
        QFETCH(QList<Recording>, found);
        QFETCH(QString, chosen);
        server.on("/ws/2/recording/", LoopbackServer::json(Fixture::search(found)));
        const auto match = musicBrainzMetadata(track, "x.mp3", duration);
        // An empty chosen id means the row expects no match at all.
        if (chosen.isEmpty()) {
            QCOMPARE(match, std::nullopt);
            return;
        }
        QVERIFY(match);
        QCOMPARE(match->releaseID, chosen);
    }

    // The release has no title of its own, so the album comes from the release group's title, and
    // the album artist comes from the release's credit.
    void matchFieldsAndGenre()
    {
        server.on("/ws/2/recording/",
                  LoopbackServer::json(Fixture::search(
                      {Recording{.id = "rec1", .title = "Night Drive", .artist = "",
                                 .releases = {Release{.id = "r1", .title = "", .date = "2019", .group = "g1",
                                                      .groupTitle = "Roads", .artist = "Various Artists"}}},
                       Recording{.id = "rec2", .title = "Night Drive", .artist = "Anna Lee",
                                 .releases = {Release{.id = "r2", .status = "", .type = ""}}}})));
        // The genre comes from the release-group endpoint, and the match holds it in title case.
        server.on("/ws/2/release-group/g1", LoopbackServer::json(Fixture::genres("synth pop", 3)));
        const auto match = musicBrainzMetadata(tags("", "Night Drive"), "x.mp3", 0);
        QVERIFY(match);
        QCOMPARE(match->artist, QString());           // no credit: stays empty
        QCOMPARE(match->title, QString("Night Drive"));
        QCOMPARE(match->album, QString("Roads"));     // the group's title
        QCOMPARE(match->albumArtist, QString("Various Artists"));
        QCOMPARE(match->releaseDate, QString("2019"));
        QCOMPARE(match->recordingID, QString("rec1"));
        QCOMPARE(match->releaseID, QString("r1"));
        QCOMPARE(match->releaseGroupID, QString("g1"));
        QCOMPARE(match->genre, QString("Synth Pop"));
        // Because the group supplied a genre, no request for the recording itself is made.
        QCOMPARE(server.count("/ws/2/recording/rec1"), 0); // the group's genre was enough

        // Without titles the album stays empty, and the album artist is the credit.
        server.on("/ws/2/recording/",
                  LoopbackServer::json(Fixture::search({Recording{.id = "rec2", .title = "Night Drive", .artist = "Anna Lee",
                                                                  .releases = {Release{.id = "r2"}}}})));
        const auto bare = musicBrainzMetadata(tags("Anna Lee", "Night Drive"), "x.mp3", 0);
        QVERIFY(bare);
        QCOMPARE(bare->album, QString());
        QCOMPARE(bare->albumArtist, QString("Anna Lee"));
        // This answer names no release group, so both the genre and the group id stay empty.
        QCOMPARE(bare->genre, QString());
        QCOMPARE(bare->releaseGroupID, QString());
    }

    // Each row is a failing or malformed search answer. In the last one, a single non-object entry
    // makes the whole answer fail, even though the first entry looks usable.
    void failuresGiveNothing_data()
    {
        QTest::addColumn<LoopbackServer::Response>("answer");
        QTest::newRow("not found") << LoopbackServer::status(404);
        QTest::newRow("not JSON") << LoopbackServer::text("<html>");
        QTest::newRow("array") << LoopbackServer::json("[]");
        QTest::newRow("no recordings") << LoopbackServer::json("{}");
        QTest::newRow("recordings with a stray element")
            << LoopbackServer::json("{\"recordings\":[{\"title\":\"Night Drive\",\"releases\":[{\"id\":\"r\"}]},1]}");
    }

    // Every failure comes back as nullopt rather than escaping as an exception.
    void failuresGiveNothing()
    {
        QFETCH(LoopbackServer::Response, answer);
        server.on("/ws/2/recording/", answer);
        QCOMPARE(musicBrainzMetadata(tags("", "Night Drive"), "x.mp3", 0), std::nullopt);
    }
};

// Runs without a GUI application. The moc include is needed because the Q_OBJECT class is declared
// in this .cpp file.
QTEST_GUILESS_MAIN(MusicBrainzMetadataTest)
#include "tst_musicbrainzmetadata.moc"
