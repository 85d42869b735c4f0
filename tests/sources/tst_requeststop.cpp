// Stopping a thread's requests from another thread: whatever the request is
// doing when the stop comes, it ends at once with RequestStopped, and nothing
// more reaches the server.

#include "sources/Seams.h"
#include "sources/WebRequest.h"

#include "LoopbackServer.h"
#include "ServiceFixtures.h"
#include "WorkCaps.h"

#include <QtTest>
#include <QElapsedTimer>

#include <atomic>
#include <memory>
#include <thread>

#include <unistd.h>

using namespace ArtworkService;

namespace {

// Time from setting the stop to the request giving up. Far below a second:
// the transfer is polled every few milliseconds, where a plain libcurl
// perform would see its progress callback only about once a second.
constexpr qint64 stopBoundMs = 500;

// How often a waiting thread looks at its stop, counted rather than timed so
// that the bound can be tight and still hold on a busy machine: every sleep,
// poll or timed lock that ends of its own accord is one voluntary context
// switch of the thread. On average over a window the thread looks at least
// every `longestGapMs` (five times the requests' polling, half of what a ten
// times slower one would give), and once the stop is set it gives up within
// `looksToNotice` more looks.
constexpr qint64 longestGapMs = 100;
constexpr qint64 looksToNotice = 3;

// The voluntary context switches of one of this process's threads so far; -1
// when they cannot be read.
qint64 looksOf(pid_t thread)
{
    QFile status(QStringLiteral("/proc/self/task/%1/status").arg(thread));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("voluntary_ctxt_switches:"))
            return line.mid(int(qstrlen("voluntary_ctxt_switches:"))).trimmed().toLongLong();
    return -1;
}

// Watches a waiting thread for `windowMs`: empty when it looked at its stop
// often enough meanwhile, otherwise what it did.
QString tooFewLooks(pid_t thread, int windowMs)
{
    const qint64 before = looksOf(thread);
    QElapsedTimer window;
    window.start();
    QTest::qWait(windowMs);
    const qint64 looks = looksOf(thread) - before;
    const qint64 spent = window.elapsed();
    if (before >= 0 && looks >= spent / longestGapMs)
        return QString();
    return QStringLiteral("%1 looks at the stop in %2 ms").arg(looks).arg(spent);
}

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
        std::atomic<pid_t> workerThread = 0;
        QString failure;
        qint64 endedMs = 0;
        qint64 looksAtTheEnd = -1;
        const QUrl url = server.url(stage == Stage::musicBrainzTurn || stage == Stage::pacingPause
                                        ? "/ws/2/recording/?query=x"
                                        : "/search?term=x",
                                    host);
        std::thread worker([&] {
            workerThread = gettid();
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
            looksAtTheEnd = looksOf(gettid());
            done = true;
        });

        if (stage == Stage::inFlight || stage == Stage::retryPause)
            QTRY_COMPARE_WITH_TIMEOUT(server.count(), 1, WorkCaps::requests(1).ms());
        QString looksWhileWaiting;
        if (stage != Stage::stoppedBefore) {
            QTRY_VERIFY(workerThread != 0);
            // Waiting by now; the retry comes 1.5 s after the busy answer.
            looksWhileWaiting = tooFewLooks(workerThread, stage == Stage::retryPause ? 400 : 1000);
        }
        const qint64 looksAtTheStop = stage == Stage::stoppedBefore ? -1 : looksOf(workerThread);
        const qint64 stoppedMs = LoopbackServer::clockMs();
        stop->store(true);
        QTRY_VERIFY_WITH_TIMEOUT(done, WorkCaps::inProcessMs());
        worker.join();
        release = true;
        if (holder.joinable())
            holder.join();

        QCOMPARE(failure, QStringLiteral("stopped"));
        QVERIFY2(endedMs - stoppedMs < stopBoundMs, qPrintable(QString::number(endedMs - stoppedMs) + " ms"));
        if (stage != Stage::stoppedBefore) {
            QVERIFY2(looksWhileWaiting.isEmpty(), qPrintable(looksWhileWaiting));
            QVERIFY(looksAtTheStop >= 0 && looksAtTheEnd >= 0);
            QVERIFY2(looksAtTheEnd - looksAtTheStop <= looksToNotice,
                     qPrintable(QString::number(looksAtTheEnd - looksAtTheStop) + " looks after the stop"));
        }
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
        qint64 endedMs = -1;
        bool afterInner = true;
        std::atomic<pid_t> workerThread = 0;
        qint64 looksAtTheEnd = -1;
        std::thread worker([&] {
            workerThread = gettid();
            const RequestStop outerScope(outer);
            {
                const RequestStop innerScope(inner);
                Seams::pause(10.0);
                endedMs = LoopbackServer::clockMs();
                looksAtTheEnd = looksOf(gettid());
            }
            afterInner = requestsStopped();
        });
        QTRY_VERIFY(workerThread != 0);
        const QString looksWhileWaiting = tooFewLooks(workerThread, 1000);
        const qint64 looksAtTheStop = looksOf(workerThread);
        const qint64 stoppedMs = LoopbackServer::clockMs();
        inner->store(true);
        worker.join();
        QVERIFY2(looksWhileWaiting.isEmpty(), qPrintable(looksWhileWaiting));
        // Paused until the stop, and no longer.
        QVERIFY2(endedMs >= stoppedMs && endedMs - stoppedMs < stopBoundMs,
                 qPrintable(QString::number(endedMs - stoppedMs) + " ms"));
        QVERIFY2(looksAtTheEnd - looksAtTheStop <= looksToNotice,
                 qPrintable(QString::number(looksAtTheEnd - looksAtTheStop) + " looks after the stop"));
        QVERIFY(!afterInner); // back under the outer scope, whose flag is not set
    }
};

QTEST_GUILESS_MAIN(RequestStopTest)
#include "tst_requeststop.moc"
