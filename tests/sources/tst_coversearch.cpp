/*
 * Drives the cover search end to end against a loopback HTTP server that stands in for the
 * recording search, the cover archive and the store endpoint, with a fake clock in place of real
 * waiting. init points the service endpoints at the server and installs a handler that answers
 * every cover path with 'jpeg:' plus the path, or with an override from the current row, so each
 * returned image names where it came from. The search helper turns the covers, or the thrown
 * error, into a string list, and coverRequests reads back the cover fetches in order. This lets
 * each row assert both which covers were kept and which addresses were asked. The remaining slots
 * check the query text, the fields copied into each cover, the image size limit, the handling of
 * failed searches and the release ordering on its own.
 */
#include <QtTest>

#include "CatalogueFixtures.h"
#include "FakeTime.h"
#include "LoopbackServer.h"
#include "sources/CatalogueAnswers.h"
#include "sources/Catalogue.h"
#include "sources/CoverOrdering.h"
#include "sources/Seams.h"
#include "sources/WebRequest.h"

using namespace ArtworkService;
using Fixture::Recording;
using Fixture::Release;
using Response = LoopbackServer::Response;

Q_DECLARE_METATYPE(QList<Fixture::Recording>)
using Overrides = QHash<QString, QByteArray>; // CAA path -> body ("404" answers 404)
Q_DECLARE_METATYPE(Overrides)

namespace {

// The message expected whenever no release yields a usable cover.
const QString noMatch = QStringLiteral("No confident album-art match was found.");

// Builds tags with only artist, title, album and genre set; every other field keeps its default.
TrackInfo track(const QString &artist, const QString &title, const QString &album = {}, const QString &genre = {})
{
    TrackInfo t;
    t.artist = artist;
    t.title = title;
    t.album = album;
    t.genre = genre;
    return t;
}

// Cover-archive paths for the group's and the release's front image. The handler echoes a path
// back as its body, so these paths double as the expected cover contents.
QString group(const QString &id) { return "/release-group/" + id + "/front-500"; }
QString release(const QString &id) { return "/release/" + id + "/front-500"; }

// A perfect match for "Anna Lee - Night Drive".
Recording perfect(const QList<Release> &releases, int score = 100)
{
    // The default score of 100 and the exact title and artist of the searched track make this the
    // strongest candidate in any row.
    return Recording{.id = "rec1", .title = "Night Drive", .artist = "Anna Lee", .score = score,
                     .releases = releases};
}

} // namespace

class CoverSearchTest : public QObject
{
    Q_OBJECT

    LoopbackServer server;
    // Per-row replacement bodies for cover paths, read by the handler installed in init.
    Overrides overrides;
    std::unique_ptr<FakeTime> time;

    // The covers' origins (each image is "jpeg:" + its path), or "!" + the failure.
    QStringList search(const TrackInfo &t)
    {
        QStringList out;
        try {
            // Every body from the handler starts with 'jpeg:', so mid(5) drops those five
            // characters and leaves the path or the override text.
            for (const CoverMatch &c : findCovers(t))
                out << QString::fromUtf8(c.data).mid(5);
        } catch (const TunelarchError &e) {
            // A failure is recorded with a leading '!', so rows can expect it in the same list as
            // covers.
            out << "!" + e.message();
        }
        return out;
    }

    QStringList coverRequests() const
    {
        QStringList out;
        // Keeps only the /release-group/ and /release/ fetches, in the order the server saw them,
        // and leaves out the recording search.
        for (const auto &r : server.requests())
            if (r.path.startsWith("/release"))
                out << r.path;
        return out;
    }

private slots:
    void init()
    {
        // Seams are reset before the endpoints are set, so nothing configured by an earlier test
        // remains.
        Seams::reset();
        Seams::setEndpoints({server.base("musicbrainz.org.localhost"), server.base("coverartarchive.org.localhost"),
                             server.base("itunes.apple.com.localhost")});
        time = std::make_unique<FakeTime>();
        server.clearRules();
        server.clearLog();
        overrides.clear();
        // Cover paths are answered here. Returning nullopt for other paths leaves the recording
        // search to the rules each test sets with on.
        server.setHandler([this](const LoopbackServer::Request &r) -> std::optional<Response> {
            if (!r.path.startsWith("/release"))
                return std::nullopt;
            const QByteArray body = overrides.value(r.path, "jpeg:" + r.path.toUtf8());
            // An override of exactly '404' answers with that status instead of a body.
            if (body == "404")
                return LoopbackServer::status(404);
            return LoopbackServer::bytes(body);
        });
    }
    void cleanup()
    {
        // The handler captures this, so it is cleared before the fixture's state is torn down.
        server.setHandler({});
        time.reset();
        Seams::reset();
    }

    void blankTitleAsksNothing()
    {
        // A title of only whitespace fails before any request is made.
        QCOMPARE(search(track("Anna Lee", " \n ")), QStringList{"!No song title was available to search."});
        QCOMPARE(server.count(), 0);
    }

    void query_data()
    {
        QTest::addColumn<TrackInfo>("tags");
        QTest::addColumn<QString>("query");
        // A bracketed suffix is dropped from the title, and the album tag adds a release clause.
        QTest::newRow("artist and album") << track("Anna Lee", "Night Drive (Live)", "Roads")
                                          << R"(recording:"Night Drive" AND artist:"Anna Lee" AND release:"Roads")";
        // With no artist tag, the featured artist taken from the title is searched as the artist.
        QTest::newRow("featured artist stands in") << track("", "Night Drive (feat. Tom Ray)")
                                                   << R"(recording:"Night Drive" AND artist:"Tom Ray")";
        QTest::newRow("title only") << track("", "Night Drive") << R"(recording:"Night Drive")";
        // Quotes and backslashes inside values are escaped with a backslash, so A\B becomes A\\B
        // in the query.
        QTest::newRow("quotes and backslashes") << track("A\\B", "Say \"Hi\" \\o/")
                                                << "recording:\"Say \\\"Hi\\\" \\\\o/\" AND artist:\"A\\\\B\"";
    }

    void query()
    {
        QFETCH(TrackInfo, tags);
        QFETCH(QString, query);
        server.on("/ws/2/recording/", LoopbackServer::json(Fixture::search({})));
        search(tags);
        const auto log = server.requests("/ws/2/recording/");
        QCOMPARE(log.size(), 1);
        QCOMPARE(log[0].item("query"), query);
        // The raw query also fixes the parameter order and the limit of 50, beside the
        // percent-encoded query itself.
        QCOMPARE(log[0].rawQuery, "query=" + QUrl::toPercentEncoding(query) + "&fmt=json&limit=50");
    }

    void choices_data()
    {
        QTest::addColumn<TrackInfo>("tags");
        QTest::addColumn<QList<Recording>>("found");
        QTest::addColumn<Overrides>("caa");
        QTest::addColumn<QStringList>("covers");
        QTest::addColumn<QStringList>("fetched");

        const TrackInfo plain = track("Anna Lee", "Night Drive");
        const Release album{.id = "r1", .title = "Roads", .group = "g1"};
        const Release single{.id = "r1", .title = "Night Drive", .group = "g1", .type = "Single"};

        // Each release gives its group's cover first, then its own.
        QTest::newRow("both covers of the best release")
            << plain << QList{perfect({album})} << Overrides{} << QStringList{group("g1"), release("r1")}
            << QStringList{group("g1"), release("r1")};
        // A matching album tag raises the score, per the row name, and the release still yields
        // both covers.
        QTest::newRow("album tag: perfect match scores 1.45")
            << track("Anna Lee", "Night Drive", "Roads") << QList{perfect({album})} << Overrides{}
            << QStringList{group("g1"), release("r1")} << QStringList{group("g1"), release("r1")};

        // Searched artist "Anna Lee Band" within the credit "Anna": affinity 1/3.
        auto third = [](int score, const Release &r) {
            return Recording{.id = "rec1", .title = "Night Drive", .artist = "Anna", .score = score, .releases = {r}};
        };
        const TrackInfo band = track("Anna Lee Band", "Night Drive");
        // Per the row names, recording scores 20 and 19 fall on either side of the 0.72 acceptance
        // threshold at this artist affinity. Exactly 0.72 is accepted; 0.719 is refused, so
        // nothing is fetched.
        QTest::newRow("0.72 exactly takes part") << band << QList{third(20, album)} << Overrides{}
                                                 << QStringList{group("g1"), release("r1")}
                                                 << QStringList{group("g1"), release("r1")};
        QTest::newRow("0.719 does not") << band << QList{third(19, album)} << Overrides{} << QStringList{"!" + noMatch}
                                        << QStringList{};
        // Album tag "Roads Home" against the release "Roads": similarity 0.5, threshold 0.95.
        const TrackInfo bandAlbum = track("Anna Lee Band", "Night Drive", "Roads Home");
        // With an album tag the threshold named by the rows is 0.95. Score 25 reaches it and score
        // 24 misses it.
        QTest::newRow("0.95 exactly with an album tag") << bandAlbum << QList{third(25, album)} << Overrides{}
                                                        << QStringList{group("g1"), release("r1")}
                                                        << QStringList{group("g1"), release("r1")};
        QTest::newRow("0.949 with an album tag") << bandAlbum << QList{third(24, album)} << Overrides{}
                                                 << QStringList{"!" + noMatch} << QStringList{};

        Release compilationSingle = single;
        compilationSingle.secondary = {"Compilation"};
        // A single that is also a compilation is still accepted and yields both covers.
        QTest::newRow("single that is a compilation scores 1.0")
            << plain << QList{perfect({compilationSingle})} << Overrides{} << QStringList{group("g1"), release("r1")}
            << QStringList{group("g1"), release("r1")};

        // Only the first release of a group is tried. Even when both of its covers fail, r2 is
        // never fetched, because it shares g1.
        QTest::newRow("two releases of one group: the second is skipped")
            << plain << QList{perfect({album, Release{.id = "r2", .title = "Roads", .group = "g1"}})}
            << Overrides{{group("g1"), "404"}, {release("r1"), "404"}} << QStringList{"!" + noMatch}
            << QStringList{group("g1"), release("r1")};
        // Identical bytes from the group and the release are kept as one cover.
        QTest::newRow("same bytes from group and release: one cover")
            << plain << QList{perfect({album})} << Overrides{{group("g1"), "jpeg:same"}, {release("r1"), "jpeg:same"}}
            << QStringList{"same"} << QStringList{group("g1"), release("r1")};
        // A failed fetch is passed over, and the search moves on to the next address.
        QTest::newRow("failed download is skipped")
            << plain << QList{perfect({album})} << Overrides{{group("g1"), "404"}} << QStringList{release("r1")}
            << QStringList{group("g1"), release("r1")};
        QTest::newRow("every download fails") << plain << QList{perfect({album})}
                                              << Overrides{{group("g1"), "404"}, {release("r1"), "404"}}
                                              << QStringList{"!" + noMatch} << QStringList{group("g1"), release("r1")};
        // Without a group id only the release cover is asked for; without any id nothing is asked,
        // and the search ends with no match.
        QTest::newRow("release without group") << plain << QList{perfect({Release{.id = "r1", .title = "Roads"}})}
                                               << Overrides{} << QStringList{release("r1")}
                                               << QStringList{release("r1")};
        QTest::newRow("release without any id has no address")
            << plain << QList{perfect({Release{.title = "Roads"}})} << Overrides{} << QStringList{"!" + noMatch}
            << QStringList{};
        QTest::newRow("recording without releases") << plain << QList{perfect({})} << Overrides{}
                                                    << QStringList{"!" + noMatch} << QStringList{};
        QTest::newRow("no recordings") << plain << QList<Recording>{} << Overrides{} << QStringList{"!" + noMatch}
                                       << QStringList{};

        // Six covers end the search: the sixth comes from g4, so r4 is never fetched.
        QList<Release> four;
        // Four releases, each in its own group, could give up to eight covers.
        for (int i = 1; i <= 4; ++i)
            four << Release{.id = QString("r%1").arg(i), .title = "Roads", .group = QString("g%1").arg(i)};
        // Because r1 fails, the sixth cover comes from g4. The fetched list still contains r1,
        // because that failed request was made.
        QTest::newRow("stops at six covers")
            << plain << QList{perfect(four)} << Overrides{{release("r1"), "404"}}
            << QStringList{group("g1"), group("g2"), release("r2"), group("g3"), release("r3"), group("g4")}
            << QStringList{group("g1"), release("r1"), group("g2"), release("r2"), group("g3"), release("r3"),
                           group("g4")};

        // Better-scored releases come first whatever the answer's order.
        QTest::newRow("ordered by score")
            << plain
            << QList{Recording{.id = "weak", .title = "Night Drive Home", .artist = "Anna Lee",
                               .releases = {Release{.id = "rw", .title = "Roads", .group = "gw"}}},
                     perfect({album})}
            << Overrides{} << QStringList{group("g1"), release("r1"), group("gw"), release("rw")}
            << QStringList{group("g1"), release("r1"), group("gw"), release("rw")};
        // With close scores and no artist tag, releases sort by date: 2005-03 comes before 2019,
        // and the undated release comes last.
        QTest::newRow("close scores, no artist tag: earlier date first, undated last")
            << track("", "Night Drive")
            << QList{perfect({Release{.id = "r0", .title = "B", .group = "g0"},
                              Release{.id = "r9", .title = "C", .date = "2019", .group = "g9"},
                              Release{.id = "r5", .title = "D", .date = "2005-03", .group = "g5"}})}
            << Overrides{} << QStringList{group("g5"), release("r5"), group("g9"), release("r9"), group("g0"), release("r0")}
            << QStringList{group("g5"), release("r5"), group("g9"), release("r9"), group("g0"), release("r0")};
        // With an artist tag the album title decides. Numbers are compared by value and case is
        // ignored, so 'volume 2' comes before 'Volume 10' despite its later date.
        QTest::newRow("close scores, artist tag: album in file-browser order")
            << plain
            << QList{perfect({Release{.id = "r10", .title = "Volume 10", .date = "2001", .group = "g10"},
                              Release{.id = "r2", .title = "volume 2", .date = "2020", .group = "g2"}})}
            << Overrides{} << QStringList{group("g2"), release("r2"), group("g10"), release("r10")}
            << QStringList{group("g2"), release("r2"), group("g10"), release("r10")};
    }

    void choices()
    {
        QFETCH(TrackInfo, tags);
        QFETCH(QList<Recording>, found);
        QFETCH(Overrides, caa);
        QFETCH(QStringList, covers);
        QFETCH(QStringList, fetched);
        // The row's overrides must be in place before the search, because the handler reads them
        // while it runs.
        overrides = caa;
        server.on("/ws/2/recording/", LoopbackServer::json(Fixture::search(found)));
        QCOMPARE(search(tags), covers);
        QCOMPARE(coverRequests(), fetched);
        // Exactly one recording search is made, whatever happens to the covers.
        QCOMPARE(server.count("/ws/2/recording/"), 1);
    }

    void imageSizeLimit_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("taken");
        // A body of exactly the limit is accepted, and one byte more is refused.
        QTest::newRow("15 MiB") << imageBodyLimit << true;
        QTest::newRow("15 MiB and a byte") << imageBodyLimit + 1 << false;
    }

    void imageSizeLimit()
    {
        QFETCH(qint64, size);
        QFETCH(bool, taken);
        // r1 always fails, so the outcome depends only on the size of the group cover.
        overrides = {{group("g1"), QByteArray(size, 'j')}, {release("r1"), "404"}};
        server.on("/ws/2/recording/",
                  LoopbackServer::json(Fixture::search({perfect({Release{.id = "r1", .title = "R", .group = "g1"}})})));
        try {
            const auto covers = findCovers(track("Anna Lee", "Night Drive"));
            // Reaching this point means the search succeeded, which only the row at the limit
            // allows.
            QVERIFY(taken);
            QCOMPARE(covers.size(), 1);
            QCOMPARE(covers[0].data.size(), size);
        } catch (const TunelarchError &e) {
            QVERIFY(!taken);
            QCOMPARE(e.message(), noMatch);
        }
    }

    void coverFields()
    {
        // Three releases with both ids give six covers, a group cover and a release cover for
        // each.
        const QList<Recording> found{
            Recording{.id = "rec1", .title = "Night Drive", .artist = "Anna Lee",
                      .releases = {Release{.id = "r1", .title = "", .date = "2020-05-01", .group = "g1",
                                           .groupTitle = "Roads", .artist = "Various Artists"},
                                   Release{.id = "r2", .group = "g2"}}},
            Recording{.id = "rec2", .title = "Night Drive", .releases = {Release{.id = "r3", .title = "Alone", .group = "g3"}}}};
        server.on("/ws/2/recording/", LoopbackServer::json(Fixture::search(found)));
        // The genre comes from the searched tags, since the answers carry none.
        const auto covers = findCovers(track("", "Night Drive", "", "Synthpop"));
        QCOMPARE(covers.size(), 6);
        const CoverMatch &first = covers[0];
        QCOMPARE(first.sourceContext, QString());
        QCOMPARE(first.artist, QString("Anna Lee"));
        QCOMPARE(first.title, QString("Night Drive"));
        QCOMPARE(first.album, QString("Roads")); // the group's title stands in
        QCOMPARE(first.albumArtist, QString("Various Artists"));
        QCOMPARE(first.genre, QString("Synthpop"));
        QCOMPARE(first.releaseDate, QString("2020-05-01"));
        QCOMPARE(first.recordingID, QString("rec1"));
        QCOMPARE(first.releaseID, QString("r1"));
        QCOMPARE(first.releaseGroupID, QString("g1"));
        auto byRelease = [&](const QString &id) {
            for (const CoverMatch &c : covers)
                if (c.releaseID == id)
                    return c;
            return CoverMatch{};
        };
        // A release with neither its own title nor a group title is labelled 'Unknown release'.
        QCOMPARE(byRelease("r2").album, QString("Unknown release"));
        QCOMPARE(byRelease("r2").albumArtist, QString("Anna Lee")); // the recording's credit
        QCOMPARE(byRelease("r3").artist, QString());                // no credit, empty artist tag
        QCOMPARE(byRelease("r3").albumArtist, QString());
    }

    void featuredArtistIsNotTheCoverArtist()
    {
        server.on("/ws/2/recording/",
                  LoopbackServer::json(Fixture::search({Recording{
                      .id = "rec1", .title = "Night Drive", .releases = {Release{.id = "r1", .title = "R", .group = "g1", .type = "Single"}}}})));
        // The featured artist helps the search but is not written as the cover's artist when the
        // recording has no credit.
        const auto covers = findCovers(track("", "Night Drive (feat. Tom Ray)"));
        QCOMPARE(covers.first().artist, QString());
    }

    void failuresOfTheSearchPassOn()
    {
        // A body that is not JSON raises JsonError out of findCovers.
        server.on("/ws/2/recording/", LoopbackServer::text("<html>not json</html>"));
        QVERIFY_THROWS_EXCEPTION(JsonError, findCovers(track("Anna Lee", "Night Drive")));

        // JSON without recordings, or with a stray non-object among them, ends with no match
        // rather than an error.
        server.on("/ws/2/recording/", LoopbackServer::json(R"({"error":"nothing"})"));
        QCOMPARE(search(track("Anna Lee", "Night Drive")), QStringList{"!" + noMatch});

        server.on("/ws/2/recording/", LoopbackServer::json(R"({"recordings":[{"title":"Night Drive"}, 7]})"));
        QCOMPARE(search(track("Anna Lee", "Night Drive")), QStringList{"!" + noMatch});

        // A failed search request reports that no cover was available, and no cover is fetched.
        server.on("/ws/2/recording/", LoopbackServer::status(400));
        QCOMPARE(search(track("Anna Lee", "Night Drive")), QStringList{"!No cover was available for that release."});
        QCOMPARE(coverRequests(), QStringList{});
    }

    // The order itself, on hand-made scores.
    void ordering_data()
    {
        QTest::addColumn<QList<double>>("scores");
        QTest::addColumn<QStringList>("dates");
        QTest::addColumn<QStringList>("albums");
        QTest::addColumn<bool>("artistTagEmpty");
        QTest::addColumn<QList<int>>("order");

        // Indices in the expected order refer to the input rows; here row 1 with 0.9 comes before
        // row 0 with 0.8.
        QTest::newRow("higher score first") << QList{0.8, 0.9} << QStringList{"", ""} << QStringList{"a", "b"} << true
                                            << QList{1, 0};
        // Scores of 0.9000 and 0.9005 count as close, so the date decides and 2010 comes before
        // 2020.
        QTest::newRow("0.9000 and 0.9005: earlier date") << QList{0.9, 0.9005} << QStringList{"2020", "2010"}
                                                         << QStringList{"a", "b"} << true << QList{1, 0};
        // An empty date sorts as year 9999, after even 2999, so the 0.9000 entry dated 2999 comes
        // before the undated 0.9005 one.
        QTest::newRow("undated sorts as 9999") << QList{0.9005, 0.9} << QStringList{"", "2999"}
                                               << QStringList{"a", "b"} << true << QList{1, 0};
        // On the same date the album decides, with numbers compared by value, so Volume 2 comes
        // before Volume 10.
        QTest::newRow("same date: album") << QList{0.9, 0.9} << QStringList{"2010", "2010"}
                                          << QStringList{"Volume 10", "Volume 2"} << true << QList{1, 0};
        // With an artist tag the date is skipped and the album decides, whatever the years.
        QTest::newRow("artist tag: album, not date") << QList{0.9, 0.9005} << QStringList{"2010", "2020"}
                                                     << QStringList{"Volume 10", "volume 2"} << false << QList{1, 0};
        // Complete ties keep the input order, so the sort is stable.
        QTest::newRow("ties keep their order") << QList{0.5, 0.5, 0.5} << QStringList{"", "", ""}
                                               << QStringList{"x", "x", "x"} << false << QList{0, 1, 2};
    }

    void ordering()
    {
        QFETCH(QList<double>, scores);
        QFETCH(QStringList, dates);
        QFETCH(QStringList, albums);
        QFETCH(bool, artistTagEmpty);
        QFETCH(QList<int>, order);
        QList<ScoredRelease> entries;
        for (qsizetype i = 0; i < scores.size(); ++i)
            entries << ScoredRelease{.score = scores[i], .album = albums[i], .date = dates[i],
                                     .recordingID = QString::number(i)};
        QList<int> got;
        for (const ScoredRelease &e : orderedReleases(entries, artistTagEmpty))
            got << e.recordingID.toInt();
        QCOMPARE(got, order);
    }

    // A chain of scores each within 0.001 of the next is no strict weak
    // ordering; the sort must still keep every entry exactly once.
    void orderingSurvivesAChainOfCloseScores()
    {
        QList<ScoredRelease> entries;
        // Scores step by 0.0009 through 37 values, so each neighbour is within 0.001 of the next
        // while the ends of the chain are far apart. Dates and albums are spread out to vary the
        // tie-breaks.
        for (int i = 0; i < 500; ++i)
            entries << ScoredRelease{.score = 0.9 + (i % 37) * 0.0009, .album = QString("Album %1").arg((i * 7919) % 500),
                                     .date = QString::number(2000 + (i * 31) % 25), .recordingID = QString::number(i)};
        const auto ordered = orderedReleases(entries, true);
        // Matching the input size with 500 distinct ids shows that no entry was dropped or
        // duplicated.
        QCOMPARE(ordered.size(), entries.size());
        QSet<QString> ids;
        for (const auto &e : ordered)
            ids.insert(e.recordingID);
        QCOMPARE(ids.size(), entries.size());
    }
};

QTEST_GUILESS_MAIN(CoverSearchTest)
#include "tst_coversearch.moc"
