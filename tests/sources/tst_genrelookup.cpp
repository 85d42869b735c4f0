/*
 * Checks the genre lookup against catalogue answers served by a loopback server, with a fake clock
 * recording each pause instead of sleeping. Each row gives a release-group id and a recording id,
 * the answers the server plays back, the expected genre, the paths asked in order and the rounded
 * pauses. The group is asked first, and the recording only when the group yields no genre. init
 * resets the seams, points the endpoints at the server and rewinds the shared time of the last
 * catalogue request, so pacing from one test adds no wait to the next.
 */
#include <QtTest>

#include "FakeTime.h"
#include "LoopbackServer.h"
#include "sources/Catalogue.h"
#include "sources/Seams.h"
#include "sources/WebRequest.h"

using namespace ArtworkService;
using Response = LoopbackServer::Response;

namespace {
// Wraps a list of genre objects in an answer with an id and a genres array.
QByteArray genres(const QByteArray &list) { return "{\"id\":\"x\",\"genres\":[" + list + "]}"; }
} // namespace

class GenreLookupTest : public QObject
{
    Q_OBJECT

    LoopbackServer server;

private slots:
    void init()
    {
        Seams::reset();
        Seams::setEndpoints({server.base("musicbrainz.org.localhost"), server.base("coverartarchive.org.localhost"),
                             server.base("itunes.apple.com.localhost")});
        server.clearRules();
        server.clearLog();
        // The last-request time is shared state guarded by its lock, so it is rewound under that
        // lock.
        QMutexLocker lock(&musicBrainzRequestLock());
        lastMusicBrainzRequest() = std::chrono::steady_clock::time_point::min();
    }

    void lookup_data()
    {
        QTest::addColumn<QString>("groupID");
        QTest::addColumn<QString>("recordingID");
        QTest::addColumn<QList<Response>>("groupAnswers");
        QTest::addColumn<Response>("recordingAnswer");
        QTest::addColumn<QString>("genre");
        QTest::addColumn<QStringList>("asked"); // paths, in order
        QTest::addColumn<QList<double>>("pauses");

        using S = LoopbackServer;
        const QString rg = "/ws/2/release-group/rg1", rec = "/ws/2/recording/rec1";
        const Response jazz = S::json(genres(R"({"name":"jazz","count":2})"));
        const Response none = S::json("{}");

        // With both ids empty nothing is asked, and the result is empty.
        QTest::newRow("both empty") << "" << "" << QList<Response>{} << jazz << "" << QStringList{}
                                    << QList<double>{};
        // An empty group id goes straight to the recording, and the genre name comes back
        // capitalised.
        QTest::newRow("only the recording") << "" << "rec1" << QList<Response>{} << jazz << "Jazz"
                                            << QStringList{rec} << QList<double>{1.1};
        // The highest count wins, and a genre found on the group means the recording is never
        // asked.
        QTest::newRow("most votes wins") << "rg1" << "rec1"
                                         << QList{S::json(genres(R"({"name":"rock","count":3},{"name":"pop","count":5})"))}
                                         << jazz << "Pop" << QStringList{rg} << QList<double>{1.1};
        // On equal counts the first genre in the answer is kept.
        QTest::newRow("tie: first in answer") << "rg1" << "rec1"
                                              << QList{S::json(genres(R"({"name":"rock","count":4},{"name":"pop","count":4})"))}
                                              << jazz << "Rock" << QStringList{rg} << QList<double>{1.1};
        // A group answer with no usable genres falls through to the recording, with its own pause.
        QTest::newRow("no genres member") << "rg1" << "rec1" << QList{none} << jazz << "Jazz"
                                          << QStringList{rg, rec} << QList<double>{1.1, 1.1};
        QTest::newRow("empty genres") << "rg1" << "rec1" << QList{S::json(genres(""))} << jazz << "Jazz"
                                      << QStringList{rg, rec} << QList<double>{1.1, 1.1};
        // Names are normalised: each word is capitalised and the rest lower-cased, so 'uk GARAGE'
        // becomes 'Uk Garage'.
        QTest::newRow("words capitalised") << "rg1" << "" << QList{S::json(genres(R"({"name":"drum and bass","count":1})"))}
                                           << jazz << "Drum And Bass" << QStringList{rg} << QList<double>{1.1};
        QTest::newRow("letter case evened") << "rg1" << "" << QList{S::json(genres(R"({"name":"uk GARAGE","count":1})"))}
                                            << jazz << "Uk Garage" << QStringList{rg} << QList<double>{1.1};
        // Spaces are trimmed and runs collapsed, so ' hip  hop ' becomes 'Hip Hop'.
        QTest::newRow("runs of spaces") << "rg1" << "" << QList{S::json(genres(R"({"name":" hip  hop ","count":1})"))}
                                        << jazz << "Hip Hop" << QStringList{rg} << QList<double>{1.1};
        // When the top-voted genre has an empty name the group counts as having none. The
        // runner-up rock is not used, and the recording is asked instead.
        QTest::newRow("best has no name: runner-up not tried")
            << "rg1" << "rec1" << QList{S::json(genres(R"({"name":"","count":9},{"name":"rock","count":1})"))}
            << none << "" << QStringList{rg, rec} << QList<double>{1.1, 1.1};
        // A count given as a string counts as 0, so b with 1 beats a.
        QTest::newRow("count that is not a number counts 0")
            << "rg1" << "" << QList{S::json(genres(R"({"name":"a","count":"9"},{"name":"b","count":1})"))}
            << jazz << "B" << QStringList{rg} << QList<double>{1.1};
        QTest::newRow("missing counts: first wins")
            << "rg1" << "" << QList{S::json(genres(R"({"name":"a"},{"name":"b"})"))} << jazz << "A"
            << QStringList{rg} << QList<double>{1.1};
        // One non-object element makes the whole genres list unusable, so the recording is asked.
        QTest::newRow("genres with a stray element") << "rg1" << "rec1" << QList{S::json(genres(R"({"name":"a","count":1},3)"))}
                                                     << jazz << "Jazz" << QStringList{rg, rec} << QList<double>{1.1, 1.1};
        // Unparseable bodies, arrays and a 404 each fall through to the recording after a single
        // group request.
        QTest::newRow("not JSON") << "rg1" << "rec1" << QList{S::text("<html>")} << jazz << "Jazz"
                                  << QStringList{rg, rec} << QList<double>{1.1, 1.1};
        QTest::newRow("JSON array") << "rg1" << "rec1" << QList{S::json("[]")} << jazz << "Jazz"
                                    << QStringList{rg, rec} << QList<double>{1.1, 1.1};
        QTest::newRow("group not found") << "rg1" << "rec1" << QList{S::status(404)} << jazz << "Jazz"
                                         << QStringList{rg, rec} << QList<double>{1.1, 1.1};
        // A 503 is retried: the group is asked three times, with pauses of 1.1, 1.5 and 3.0,
        // before the lookup moves to the recording after a 1.1 pause.
        QTest::newRow("group busy three times") << "rg1" << "rec1" << QList{S::status(503)} << jazz << "Jazz"
                                                << QStringList{rg, rg, rg, rec} << QList<double>{1.1, 1.5, 3.0, 1.1};
        QTest::newRow("nothing anywhere") << "rg1" << "rec1" << QList{none} << none << ""
                                          << QStringList{rg, rec} << QList<double>{1.1, 1.1};
    }

    void lookup()
    {
        QFETCH(QString, groupID);
        QFETCH(QString, recordingID);
        QFETCH(QList<Response>, groupAnswers);
        QFETCH(Response, recordingAnswer);
        QFETCH(QString, genre);
        QFETCH(QStringList, asked);
        QFETCH(QList<double>, pauses);
        // Group answers are queued so that successive requests get successive answers; rows that
        // skip the group queue none.
        if (!groupAnswers.isEmpty())
            server.enqueue("/ws/2/release-group/rg1", groupAnswers);
        server.on("/ws/2/recording/rec1", recordingAnswer);
        FakeTime time;

        QCOMPARE(lookupGenre(groupID, recordingID), genre);

        QStringList paths;
        for (const auto &r : server.requests()) {
            paths << r.path;
            QCOMPARE(r.rawQuery, QByteArray("inc=genres&fmt=json"));
            // Only the first 24 bytes of the Host header are compared, so whatever follows the
            // host name is ignored.
            QCOMPARE(r.header("Host").left(24), QByteArray("musicbrainz.org.localhos"));
        }
        QCOMPARE(paths, asked);
        // The genre pause comes before each lookup; the request pacing adds
        // nothing on top because the pause already spaced the requests.
        QCOMPARE(time.roundedPauses(), pauses);
    }

    void identifierIsOnePathSegment()
    {
        // A slash inside an id is percent-encoded, which keeps the id one path segment, while the
        // server rule matches the decoded path.
        server.on("/ws/2/recording/a/../b", LoopbackServer::json(genres(R"({"name":"x","count":1})")));
        FakeTime time;
        QCOMPARE(lookupGenre("", "a/../b"), QString("X"));
        QCOMPARE(server.requests().value(0).target, QByteArray("/ws/2/recording/a%2F..%2Fb?inc=genres&fmt=json"));

        // An identifier that would read as a folder step is not asked for.
        server.clearLog();
        // An id of '..' is refused with an empty result and no request.
        QCOMPARE(lookupGenre("..", ""), QString());
        QCOMPARE(server.count(), 0);
    }
};

QTEST_GUILESS_MAIN(GenreLookupTest)
#include "tst_genrelookup.moc"
