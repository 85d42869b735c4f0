// Stopping a thread's requests from another thread: whatever the request is
// doing when the stop comes, it ends at once with RequestStopped, and nothing
// more reaches the server.

#include "sources/Seams.h"
#include "sources/WebRequest.h"

#include "LoopbackServer.h"
#include "ServiceFixtures.h"

#include <QtTest>
#include <QElapsedTimer>

#include <atomic>
#include <memory>
#include <thread>

using namespace ArtworkService;

namespace {

// Time from setting the stop to the request giving up. Far below a second:
// the transfer is polled every few milliseconds, where a plain libcurl
// perform would see its progress callback only about once a second.
constexpr qint64 stopBoundMs = 500;

enum class Stage { inFlight, retryPause, musicBrainzTurn, pacingPause, stoppedBefore };

} // namespace

Q_DECLARE_METATYPE(Stage)

class RequestStopTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        Seams::reset(); // real pauses and time-outs
        forgetLookupState();
    }
    void cleanup()
    {
        Seams::reset();
        forgetLookupState();
    }

    void endsAtOnce_data()
    {
        QTest::addColumn<Stage>("stage");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("requestsSeen"); // by the server, in all
        QTest::newRow("waiting for an answer that never comes") << Stage::inFlight << "itunes.apple.com.localhost" << 1;
        QTest::newRow("pausing before a retry of a busy answer")
            << Stage::retryPause << "itunes.apple.com.localhost" << 1;
        QTest::newRow("waiting for MusicBrainz's turn")
            << Stage::musicBrainzTurn << "musicbrainz.org.localhost" << 0;
        QTest::newRow("pausing between MusicBrainz requests")
            << Stage::pacingPause << "musicbrainz.org.localhost" << 0;
        QTest::newRow("stopped before it starts") << Stage::stoppedBefore << "itunes.apple.com.localhost" << 0;
    }
    void endsAtOnce()
    {
        QFETCH(Stage, stage);
        QFETCH(QString, host);
        QFETCH(int, requestsSeen);

        LoopbackServer server;
        LoopbackServer::Response never;
        never.stall = true;
        server.on("/search", stage == Stage::retryPause ? LoopbackServer::status(503) : never);
        server.on("/ws/2/recording/", LoopbackServer::json("{}"));

        auto stop = std::make_shared<std::atomic<bool>>(stage == Stage::stoppedBefore);
        // Someone else's MusicBrainz request holds the turn for 10 s.
        std::atomic<bool> release = false;
        std::thread holder;
        if (stage == Stage::musicBrainzTurn) {
            std::atomic<bool> held = false;
            holder = std::thread([&] {
                QMutexLocker lock(&musicBrainzRequestLock());
                held = true;
                QElapsedTimer waited;
                waited.start();
                while (!release && waited.elapsed() < 10000)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            });
            QTRY_VERIFY(held);
        }
        if (stage == Stage::pacingPause) {
            QMutexLocker lock(&musicBrainzRequestLock());
            lastMusicBrainzRequest() = Seams::now() + std::chrono::seconds(9); // the pause would last 10 s
        }

        std::atomic<bool> done = false;
        QString failure;
        qint64 endedMs = 0;
        const QUrl url = server.url(stage == Stage::musicBrainzTurn || stage == Stage::pacingPause
                                        ? "/ws/2/recording/?query=x"
                                        : "/search?term=x",
                                    host);
        std::thread worker([&] {
            const RequestStop scope(stop);
            try {
                request(url);
                failure = QStringLiteral("returned");
            } catch (const RequestStopped &) {
                failure = QStringLiteral("stopped");
            } catch (const std::exception &e) {
                failure = QString::fromUtf8(e.what());
            }
            endedMs = LoopbackServer::clockMs();
            done = true;
        });

        if (stage == Stage::inFlight || stage == Stage::retryPause)
            QTRY_COMPARE(server.count(), 1);
        else if (stage != Stage::stoppedBefore)
            QTest::qWait(300); // long enough to be waiting
        const qint64 stoppedMs = LoopbackServer::clockMs();
        stop->store(true);
        QTRY_VERIFY_WITH_TIMEOUT(done, 15000);
        worker.join();
        release = true;
        if (holder.joinable())
            holder.join();

        QCOMPARE(failure, QStringLiteral("stopped"));
        QVERIFY2(endedMs - stoppedMs < stopBoundMs, qPrintable(QString::number(endedMs - stoppedMs) + " ms"));
        QCOMPARE(server.count(), requestsSeen);
    }

    // The stop belongs to one thread: another thread's requests and pauses go on.
    void otherThreadsGoOn()
    {
        LoopbackServer server;
        server.on("/search", LoopbackServer::json(R"({"results":[]})"));
        auto stop = std::make_shared<std::atomic<bool>>(true);
        const RequestStop scope(stop);
        QVERIFY(requestsStopped());
        QVERIFY_THROWS_EXCEPTION(RequestStopped, request(server.url("/search")));

        QByteArray body;
        bool stoppedThere = true;
        std::thread other([&] {
            stoppedThere = requestsStopped();
            body = request(server.url("/search"));
        });
        other.join();
        QVERIFY(!stoppedThere);
        QCOMPARE(body, QByteArray(R"({"results":[]})"));
        QCOMPARE(server.count(), 1);
    }

    // The lookups' own pauses (between catalogue queries, before a retried
    // tool run) end early too, and scopes nest.
    void pausesEndEarly()
    {
        auto outer = std::make_shared<std::atomic<bool>>(false);
        auto inner = std::make_shared<std::atomic<bool>>(false);
        qint64 pausedMs = -1;
        bool afterInner = true;
        std::thread worker([&] {
            const RequestStop outerScope(outer);
            {
                const RequestStop innerScope(inner);
                QElapsedTimer clock;
                clock.start();
                Seams::pause(10.0);
                pausedMs = clock.elapsed();
            }
            afterInner = requestsStopped();
        });
        QTest::qWait(200);
        inner->store(true);
        worker.join();
        QVERIFY2(pausedMs >= 150 && pausedMs < 200 + stopBoundMs, qPrintable(QString::number(pausedMs)));
        QVERIFY(!afterInner); // back under the outer scope, whose flag is not set
    }
};

QTEST_GUILESS_MAIN(RequestStopTest)
#include "tst_requeststop.moc"
