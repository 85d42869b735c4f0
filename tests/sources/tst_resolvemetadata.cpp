/*
 * Tests resolveMetadata, which runs a first recording search with limit 100 to choose an artist,
 * then a second search with limit 50 narrowed to that artist to choose a release. A loopback
 * server stands in for the catalogue. init routes every recording search to firstAnswer when its
 * limit item is "100" and to secondAnswer otherwise, so each test only sets those two answers
 * before calling. resolve folds success and failure into one string, and searches lists the logged
 * searches in order so tests can check how many ran and with what query. FakeTime lets tests read
 * back the pauses taken.
 */
#include <QtTest>

#include "CatalogueFixtures.h"
#include "FakeTime.h"
#include "LoopbackServer.h"
#include "ServiceFixtures.h"
#include "sources/Catalogue.h"
#include "sources/CatalogueAnswers.h"

using namespace ArtworkService;
using Fixture::Recording;
using Fixture::Release;
using Response = LoopbackServer::Response;

// Registers the list type with Qt's meta-type system, which QTest::addColumn and QFETCH need for
// the Recording-list data columns below.
Q_DECLARE_METATYPE(QList<Fixture::Recording>)

namespace {

// Failure texts compared verbatim against the thrown message.
const QString noDescription = QStringLiteral("The selected image had no usable source description.");
const QString noArtist = QStringLiteral("The image source did not identify a reliable artist for this song.");

// Twenty distinct words used to build a 20-word credit, so an exact share of them can appear in
// the context for the affinity-threshold rows.
const QStringList words{"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel", "india", "juliett",
                        "kilo", "lima", "mike", "november", "oscar", "papa", "quebec", "romeo", "sierra", "tango"};

// Every recording made here has the searched title "Night Drive", so title similarity never
// decides a row and only the artist credit and the releases vary.
Recording credited(const QString &id, const QString &artist, const QList<Release> &releases = {})
{
    return Recording{.id = id, .title = "Night Drive", .artist = artist, .releases = releases};
}

} // namespace

class ResolveMetadataTest : public QObject
{
    Q_OBJECT

    LoopbackServer server;
    // Recreated in init and reset in cleanup, so every test starts with an empty record of pauses.
    std::unique_ptr<FakeTime> time;
    // Each test sets these before calling resolveMetadata; init resets both to an empty search
    // result.
    Response firstAnswer, secondAnswer;

    // The release chosen, or "!" + the failure.
    QString resolve(const QString &title, const QString &context)
    {
        // Only this error type is caught. JsonError and other exceptions still propagate, which
        // searchFailuresPassOn relies on when it expects a JsonError from resolveMetadata.
        try {
            return resolveMetadata(title, context).releaseID;
        } catch (const TunelarchError &e) {
            return "!" + e.message();
        }
    }

    // One entry per logged recording search, in request order, as "limit query", for example "100
    // recording:\"Night Drive\"".
    QStringList searches() const
    {
        QStringList out;
        for (const auto &r : server.requests("/ws/2/recording/"))
            out << r.item("limit") + " " + r.item("query");
        return out;
    }

private slots:
    // Clears seams, points services at the loopback server and forgets lookup state before
    // anything else, so one test's searches and pacing cannot leak into the next.
    void init()
    {
        Seams::reset();
        pointServicesAt(server);
        forgetLookupState();
        time = std::make_unique<FakeTime>();
        server.clearRules();
        server.clearLog();
        firstAnswer = secondAnswer = LoopbackServer::json(Fixture::search({}));
        server.setHandler([this](const LoopbackServer::Request &r) -> std::optional<Response> {
            // Returning nullopt leaves other paths, such as the release-group rule in
            // bothSearches, to rules registered with on.
            if (r.path != "/ws/2/recording/")
                return std::nullopt;
            return r.item("limit") == "100" ? firstAnswer : secondAnswer;
        });
    }
    // The handler captures this, so it is cleared before the FakeTime and seams are torn down.
    void cleanup()
    {
        server.setHandler({});
        time.reset();
        Seams::reset();
    }

    // Each row must fail with the no-description message before any request is sent.
    void preconditions_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("context");
        QTest::newRow("empty title") << "" << "Anna Lee - Night Drive";
        QTest::newRow("blank context") << "Night Drive" << " \n\t ";
        QTest::newRow("empty context") << "Night Drive" << "";
    }

    void preconditions()
    {
        QFETCH(QString, title);
        QFETCH(QString, context);
        QCOMPARE(resolve(title, context), "!" + noDescription);
        // A count of zero shows the input check comes before any network traffic.
        QCOMPARE(server.count(), 0);
    }

    // Of the first search's credits, only "Anna Lee" appears in the context. "(Live)" and the page
    // suffixes are dropped from the queried title. The release group's genre "dream pop" is
    // returned as "Dream Pop".
    void bothSearches()
    {
        firstAnswer = LoopbackServer::json(Fixture::search(
            {credited("x", "Bob"), credited("y", "Anna Lee"), credited("z", "")}));
        secondAnswer = LoopbackServer::json(Fixture::search(
            {credited("y", "Anna Lee", {Release{.id = "r1", .title = "Roads", .group = "g1"}})}));
        server.on("/ws/2/release-group/g1", LoopbackServer::json(Fixture::genres("dream pop")));
        const MetadataMatch m = resolveMetadata("Night Drive (Live)", "Anna Lee - Night Drive (Official Video) | Roads");
        QCOMPARE(searches(), (QStringList{"100 recording:\"Night Drive\"",
                                          "50 recording:\"Night Drive\" AND artist:\"Anna Lee\""}));
        const auto log = server.requests("/ws/2/recording/");
        // Pins the exact parameter order and percent-encoding of the first search: query, then
        // fmt=json, then limit=100.
        QCOMPARE(log[0].rawQuery, "query=" + QUrl::toPercentEncoding("recording:\"Night Drive\"") + "&fmt=json&limit=100");
        QCOMPARE(m.releaseID, QString("r1"));
        QCOMPARE(m.artist, QString("Anna Lee"));
        QCOMPARE(m.album, QString("Roads"));
        QCOMPARE(m.genre, QString("Dream Pop"));
        // The pause between the searches, then the genre lookup's own.
        QCOMPARE(time->roundedPauses(), (QList<double>{1.1, 1.1}));
    }

    // Covers how the artist for the second search is chosen from the first search's credits, the
    // context and a featured artist in the title.
    void artistChoice_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("context");
        QTest::addColumn<QList<Recording>>("first");
        QTest::addColumn<QString>("outcome"); // the artist of the second search, or "!" + failure

        QTest::newRow("highest affinity") << "Night Drive" << "night drive by anna lee"
                                          << QList{credited("x", "Bob Ray"), credited("y", "Anna Lee")} << "Anna Lee";
        // "Lee" and "Anna" each lie wholly within "Anna Lee", so both have the same affinity and
        // the earlier recording wins.
        QTest::newRow("equal affinity: earlier recording") << "Night Drive" << "Anna Lee"
                                                           << QList{credited("x", "Lee"), credited("y", "Anna")} << "Lee";
        QTest::newRow("featured artist wins without candidates") << "Night Drive (feat. Tom Ray)" << "some page"
                                                                 << QList<Recording>{} << "Tom Ray";
        QTest::newRow("titles too far apart") << "Night Drive" << "Anna Lee"
                                              << QList{Recording{.id = "x", .title = "Day Walk", .artist = "Anna Lee"}}
                                              << "!" + noArtist;
        QTest::newRow("credit missing") << "Night Drive" << "Anna Lee" << QList{credited("x", "")} << "!" + noArtist;
        QTest::newRow("nobody named") << "Night Drive" << "some page" << QList{credited("x", "Anna Lee")}
                                      << "!" + noArtist;

        // A credit of 20 words, 11 of them in the context: 0.55 exactly.
        const QString credit = words.join(' ');
        // Eleven of the 20 credit words appear in the context, so the affinity is 11 / 20 = 0.55,
        // which is accepted. The next row has 10 / 20 = 0.5, which is refused.
        QTest::newRow("affinity 0.55 accepted") << "Night Drive" << QStringList(words.mid(0, 11)).join(", ")
                                                << QList{credited("x", credit)} << credit;
        QTest::newRow("affinity 0.5 refused") << "Night Drive" << QStringList(words.mid(0, 10)).join(", ")
                                              << QList{credited("x", credit)} << "!" + noArtist;
    }

    // The second answer carries release r1 under an empty credit, so any success reads as "r1".
    // The query log then shows which artist was chosen and whether a second search ran at all.
    void artistChoice()
    {
        QFETCH(QString, title);
        QFETCH(QString, context);
        QFETCH(QList<Recording>, first);
        QFETCH(QString, outcome);
        firstAnswer = LoopbackServer::json(Fixture::search(first));
        secondAnswer = LoopbackServer::json(Fixture::search({credited("s", "", {Release{.id = "r1"}})}));
        const QString result = resolve(title, context);
        const QStringList asked = searches();
        if (outcome.startsWith('!')) {
            QCOMPARE(result, outcome);
            // When no artist is found, no second search is expected.
            QCOMPARE(asked.size(), 1);
            return;
        }
        QCOMPARE(asked.size(), 2);
        // The chosen artist must appear in the second query escaped the same way the catalogue
        // answers escape it.
        QCOMPARE(server.requests("/ws/2/recording/")[1].item("query"),
                 "recording:\"Night Drive\" AND artist:\"" + CatalogueAnswers::escaped(outcome) + "\"");
        QCOMPARE(result, QString("r1"));
    }

    // Covers how one release is picked from the second search's recordings: album named in the
    // context, release type, compilation penalty, artist named in the context over the service
    // score, then earliest.
    void releaseChoice_data()
    {
        QTest::addColumn<QString>("context");
        QTest::addColumn<QList<Recording>>("second");
        QTest::addColumn<QString>("chosen");

        const QString ctx = "Anna Lee - Night Drive from the album Roads";
        QTest::newRow("album named by the context")
            << ctx
            << QList{credited("a", "Anna Lee", {Release{.id = "hw", .title = "Highway", .group = "g1", .type = "Single"},
                                                Release{.id = "rd", .title = "Roads", .group = "g2"}})}
            << "rd";
        QTest::newRow("single beats EP beats album")
            << "Anna Lee"
            << QList{credited("a", "Anna Lee", {Release{.id = "al", .title = "X", .group = "g1"},
                                                Release{.id = "ep", .title = "Y", .group = "g2", .type = "EP"},
                                                Release{.id = "si", .title = "Z", .group = "g3", .type = "Single"}})}
            << "si";
        QTest::newRow("EP beats album")
            << "Anna Lee"
            << QList{credited("a", "Anna Lee", {Release{.id = "al", .title = "X", .group = "g1"},
                                                Release{.id = "ep", .title = "Y", .group = "g2", .type = "EP"}})}
            << "ep";
        // A compilation single loses to a plain EP, even though in the previous rows a single
        // beats an EP.
        QTest::newRow("compilation pays")
            << "Anna Lee"
            << QList{credited("a", "Anna Lee", {Release{.id = "c", .title = "X", .group = "g1", .type = "Single",
                                                        .secondary = {"Compilation"}},
                                                Release{.id = "o", .title = "Y", .group = "g2", .type = "EP"}})}
            << "o";
        // The context names Anna Lee, and that outweighs Bob's score of 100 against her 10.
        QTest::newRow("artist named by the context beats service score")
            << "Anna Lee"
            << QList{Recording{.id = "a", .title = "Night Drive", .artist = "Bob", .score = 100,
                               .releases = {Release{.id = "bob", .group = "g1"}}},
                     Recording{.id = "b", .title = "Night Drive", .artist = "Anna Lee", .score = 10,
                               .releases = {Release{.id = "anna", .group = "g2"}}}}
            << "anna";
        QTest::newRow("empty credit still gives releases")
            << "Anna Lee" << QList{credited("a", "", {Release{.id = "only", .group = "g1"}})} << "only";
        QTest::newRow("equal scores: earliest")
            << "Anna Lee"
            << QList{credited("a", "Anna Lee", {Release{.id = "one", .group = "g1"}, Release{.id = "two", .group = "g2"}})}
            << "one";
        QTest::newRow("title too far apart") << "Anna Lee"
                                             << QList{Recording{.id = "a", .title = "Other Song", .artist = "Anna Lee",
                                                                .releases = {Release{.id = "x"}}}}
                                             << "!" + noArtist;
        // A credited recording with no releases is expected to fail with the no-artist message,
        // not to fall back.
        QTest::newRow("no releases") << "Anna Lee" << QList{credited("a", "Anna Lee")} << "!" + noArtist;
    }

    void releaseChoice()
    {
        QFETCH(QString, context);
        QFETCH(QList<Recording>, second);
        QFETCH(QString, chosen);
        // The first answer always credits Anna Lee, who is in every context, so the second search
        // always runs and only its answer varies.
        firstAnswer = LoopbackServer::json(Fixture::search({credited("f", "Anna Lee")}));
        secondAnswer = LoopbackServer::json(Fixture::search(second));
        QCOMPARE(resolve("Night Drive", context), chosen);
    }

    // The second answer stays the empty default from init, so the release must come from the first
    // search's results after both searches ran.
    void emptySecondSearchFallsBackToTheFirst()
    {
        firstAnswer = LoopbackServer::json(Fixture::search({credited("f", "Anna Lee", {Release{.id = "fromFirst"}})}));
        QCOMPARE(resolve("Night Drive", "Anna Lee"), QString("fromFirst"));
        QCOMPARE(searches().size(), 2);

        // With a featured artist the first search still serves as the fallback.
        server.clearLog();
        // Clearing the log keeps this second call's searches separate from the first call's.
        QCOMPARE(resolve("Night Drive (feat. Tom Ray)", "page"), QString("fromFirst"));
    }

    // Request-layer failures reach the caller. A 404 on the first search ends the call with the
    // no-cover message and no second search.
    void searchFailuresPassOn()
    {
        firstAnswer = LoopbackServer::status(404);
        QCOMPARE(resolve("Night Drive (feat. Tom Ray)", "Tom Ray"), QString("!No cover was available for that release."));
        QCOMPARE(searches().size(), 1);

        firstAnswer = LoopbackServer::text("<html>");
        // A non-JSON body is not caught by resolve, so the JsonError itself escapes
        // resolveMetadata.
        QVERIFY_THROWS_EXCEPTION(JsonError, resolveMetadata("Night Drive", "Anna Lee"));

        firstAnswer = LoopbackServer::json(Fixture::search({credited("f", "Anna Lee", {Release{.id = "r"}})}));
        secondAnswer = LoopbackServer::text("not json");
        QVERIFY_THROWS_EXCEPTION(JsonError, resolveMetadata("Night Drive", "Anna Lee"));
        // A 503 on the second search surfaces as the busy message.
        secondAnswer = LoopbackServer::status(503);
        QCOMPARE(resolve("Night Drive", "Anna Lee"),
                 QString("!The album-art service is temporarily busy. Try again shortly."));

        // An answer that is JSON but no object has no recordings.
        firstAnswer = LoopbackServer::json("[1,2]");
        QCOMPARE(resolve("Night Drive", "Anna Lee"), "!" + noArtist);
    }
};

// Supplies main with a QCoreApplication and no GUI, then runs every private slot as a test.
QTEST_GUILESS_MAIN(ResolveMetadataTest)
#include "tst_resolvemetadata.moc"
