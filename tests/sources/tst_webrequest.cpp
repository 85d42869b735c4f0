/*
 * Tests request, the GET layer that fetches a URL with a size limit and a destination rule. The
 * tests cover the headers it sends, retries with pauses of 1.5 s and 3.0 s on 429, 503 and
 * transport errors up to three attempts, and redirect handling. They also cover public-only checks
 * made at connect time, body-size caps, idle and total timeouts, pacing of MusicBrainz requests
 * and failure when libcurl cannot be loaded. A LoopbackServer on localhost answers scripted
 * responses and logs what arrives. init resets seams, installs a FakeTime whose pauses tests read
 * back, and forgets the last MusicBrainz request so pacing starts fresh.
 */
#include <QtTest>

#include "FakeTime.h"
#include "LazyStandIns.h"
#include "LoopbackServer.h"
#include "WorkCaps.h"
#include "records/Records.h"
#include "sources/PublicAddress.h"
#include "sources/Seams.h"
#include "sources/WebRequest.h"

#include <QTcpServer>

#include <curl/curl.h>

#include <thread>

using namespace ArtworkService;
using Clock = std::chrono::steady_clock;
using Response = LoopbackServer::Response;

// Needed so a list of scripted responses can be a QTest data column.
Q_DECLARE_METATYPE(QList<LoopbackServer::Response>)

namespace {

// Under the same lock the pacing uses, sets the last request to the earliest time point, so the
// next MusicBrainz request is not held back, as pacesMusicBrainzRequests expects.
void forgetLastMusicBrainzRequest()
{
    QMutexLocker lock(&musicBrainzRequestLock());
    lastMusicBrainzRequest() = Clock::time_point::min();
}

// Turns the outcome of a request into a string: the message of a thrown error, "transport <curl
// code>" for a TransportError, or "no failure" when it succeeds. Defaults match a plain JSON
// request to any destination.
QString failureOf(const QUrl &url, qint64 limit = jsonBodyLimit, Destinations destinations = Destinations::Any)
{
    try {
        request(url, limit, destinations);
    } catch (const TunelarchError &e) {
        return e.message();
    } catch (const TransportError &e) {
        return QStringLiteral("transport %1").arg(e.code());
    }
    return QStringLiteral("no failure");
}

// Listening on port 0 makes the system pick a free port. Closing it again leaves a port where a
// connect is expected to fail with CURLE_COULDNT_CONNECT.
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

const QString busy = QStringLiteral("The album-art service is temporarily busy. Try again shortly.");
const QString noCover = QStringLiteral("No cover was available for that release.");

} // namespace

class WebRequestTest : public QObject
{
    Q_OBJECT

    LoopbackServer server;
    // Owned here: created in init, deleted in cleanup.
    FakeTime *time = nullptr;

private slots:
    void init()
    {
        Seams::reset();
        server.clearRules();
        server.clearLog();
        time = new FakeTime;
        forgetLastMusicBrainzRequest();
    }
    void cleanup()
    {
        PublicAddress::setLoopbackAllowedForTesting(false);
        Seams::reset();
        delete time;
        time = nullptr;
    }

    // Checks that the request carries nothing beyond Host and User-Agent, in that order; names are
    // lower-cased before comparing.
    void sendsOnlyTheUserAgent()
    {
        server.on("/page", LoopbackServer::text("<html>hello</html>"));
        QCOMPARE(request(server.url("/page")), QByteArray("<html>hello</html>"));
        const auto log = server.requests();
        QCOMPARE(log.size(), 1);
        QCOMPARE(log[0].method, QByteArray("GET"));
        QStringList names;
        for (const auto &[name, value] : log[0].headers)
            names << QString::fromLatin1(name).toLower();
        QCOMPARE(names, (QStringList{"host", "user-agent"}));
        QCOMPARE(log[0].header("User-Agent"), QByteArray("Tunelarch/1.12.0 (https://tunelarch.app)"));
        QVERIFY(userAgent().startsWith("Tunelarch/1.12.0 ("));
    }

    // Each row scripts the answers to successive attempts and expects the result, the pauses taken
    // and the number of requests that arrived.
    void answers_data()
    {
        QTest::addColumn<QList<Response>>("script");
        QTest::addColumn<QString>("outcome"); // the body, or "!" + the failure
        QTest::addColumn<QList<double>>("pauses");
        QTest::addColumn<int>("requests");

        using S = LoopbackServer;
        QTest::newRow("200 body") << QList{S::json("{}")} << "{}" << QList<double>{} << 1;
        QTest::newRow("200 empty body") << QList{S::status(200)} << "" << QList<double>{} << 1;
        QTest::newRow("204") << QList{S::status(204)} << "" << QList<double>{} << 1;
        // 503 and 429 are retried after 1.5 s and then 3.0 s. A third busy answer ends the call
        // with the busy message and no further pause.
        QTest::newRow("503 503 200") << QList{S::status(503), S::status(503), S::text("third")} << "third"
                                     << QList<double>{1.5, 3.0} << 3;
        QTest::newRow("429 200") << QList{S::status(429), S::text("second")} << "second"
                                 << QList<double>{1.5} << 2;
        QTest::newRow("429 429 429") << QList{S::status(429)} << "!" + busy << QList<double>{1.5, 3.0} << 3;
        QTest::newRow("503 429 503") << QList{S::status(503), S::status(429), S::status(503)} << "!" + busy
                                     << QList<double>{1.5, 3.0} << 3;
        // Other error statuses, including 500, fail at once with the no-cover message.
        QTest::newRow("404 at once") << QList{S::status(404, "missing")} << "!" + noCover << QList<double>{} << 1;
        QTest::newRow("500 at once") << QList{S::status(500)} << "!" + noCover << QList<double>{} << 1;
        QTest::newRow("503 then 404") << QList{S::status(503), S::status(404)} << "!" + noCover
                                      << QList<double>{1.5} << 2;
        QTest::newRow("redirect without location") << QList{S::status(302)} << "!" + noCover
                                                   << QList<double>{} << 1;
    }

    // Failures are shown as "!" plus the message, to match the outcome column.
    void answers()
    {
        QFETCH(QList<Response>, script);
        QFETCH(QString, outcome);
        QFETCH(QList<double>, pauses);
        QFETCH(int, requests);
        server.enqueue("/answer", script);
        QString got;
        try {
            got = QString::fromUtf8(request(server.url("/answer")));
        } catch (const TunelarchError &e) {
            got = "!" + e.message();
        }
        QCOMPARE(got, outcome);
        QCOMPARE(time->pauses(), pauses);
        QCOMPARE(server.count("/answer"), requests);
    }

    // A relative redirect is followed with the same User-Agent. A redirect to another local host
    // name with a query also arrives, carrying the new Host header.
    void followsRedirectsBetweenWebAddressesOnly()
    {
        server.on("/moved", LoopbackServer::redirect("/final", 301));
        server.on("/final", LoopbackServer::text("arrived"));
        QCOMPARE(request(server.url("/moved")), QByteArray("arrived"));
        QCOMPARE(server.count("/final"), 1);
        QCOMPARE(server.requests("/final")[0].header("User-Agent"), userAgent().toUtf8());

        // To another host name of the same machine, with a query.
        server.on("/away", LoopbackServer::redirect(server.base("other.localhost") + "/final?x=1"));
        QCOMPARE(request(server.url("/away")), QByteArray("arrived"));
        QCOMPARE(server.requests("/final").last().header("Host"),
                 QByteArray("other.localhost:" + QByteArray::number(server.port())));

        // A redirect to a local file is a transport error, retried like any other.
        server.on("/sneaky", LoopbackServer::redirect("file:///etc/hostname"));
        // A file-scheme redirect counts as a transport error, so it uses all three attempts and
        // both pauses.
        QCOMPARE(failureOf(server.url("/sneaky")), QString("transport %1").arg(int(CURLE_UNSUPPORTED_PROTOCOL)));
        QCOMPARE(server.count("/sneaky"), 3);
        QCOMPARE(time->pauses(), (QList<double>{1.5, 3.0}));
    }

    void refusesOtherSchemes()
    {
        // A file URL asked for directly is refused with the same curl code.
        QCOMPARE(failureOf(QUrl("file:///etc/hostname")), QString("transport %1").arg(int(CURLE_UNSUPPORTED_PROTOCOL)));
    }

    // Public-only requests judge each address at connect time, without any
    // check of their own beforehand: whatever reaches 127.0.0.1 here got past
    // the connect-time check.
    void publicOnlyRefusesOtherDestinations_data()
    {
        QTest::addColumn<QString>("start");       // path asked for
        QTest::addColumn<QString>("host");        // host name in the address
        QTest::addColumn<bool>("allowAtFirst");   // loopback allowed until the first request arrives
        QTest::addColumn<int>("code");            // the transport error
        QTest::addColumn<QString>("neverReached");
        QTest::newRow("loopback address") << "/page" << "127.0.0.1" << false << int(CURLE_COULDNT_CONNECT) << "/page";
        QTest::newRow("public-looking name on this machine")
            << "/page" << "covers.example.localhost" << false << int(CURLE_COULDNT_CONNECT) << "/page";
        // The first hop is allowed; by the redirect the same name is refused,
        // as when a name answers with another address the second time.
        QTest::newRow("redirect to a refused address")
            << "/hop" << "127.0.0.1" << true << int(CURLE_COULDNT_CONNECT) << "/page";
        QTest::newRow("redirect to another refused host")
            << "/away" << "127.0.0.1" << true << int(CURLE_COULDNT_CONNECT) << "/page";
        QTest::newRow("redirect to a local file")
            << "/file" << "127.0.0.1" << true << int(CURLE_UNSUPPORTED_PROTOCOL) << "";
    }
    // The handler turns loopback off as soon as any request arrives and returns nullopt so the
    // path rules still answer. When allowAtFirst is set, the first hop gets through and its
    // redirect is refused at connect time; otherwise nothing arrives.
    void publicOnlyRefusesOtherDestinations()
    {
        QFETCH(QString, start);
        QFETCH(QString, host);
        QFETCH(bool, allowAtFirst);
        QFETCH(int, code);
        QFETCH(QString, neverReached);
        server.on("/page", LoopbackServer::text("private"));
        server.on("/hop", LoopbackServer::redirect("/page"));
        server.on("/away", LoopbackServer::redirect(server.base("intranet.localhost") + "/page"));
        server.on("/file", LoopbackServer::redirect("file:///etc/hostname"));
        server.setHandler([](const LoopbackServer::Request &) -> std::optional<Response> {
            PublicAddress::setLoopbackAllowedForTesting(false);
            return std::nullopt;
        });
        PublicAddress::setLoopbackAllowedForTesting(allowAtFirst);

        QCOMPARE(failureOf(server.url(start, host), pageBodyLimit, Destinations::PublicOnly),
                 QString("transport %1").arg(code));
        if (!neverReached.isEmpty())
            QCOMPARE(server.count(neverReached), 0);
        // Refused at once, never tried again.
        QCOMPARE(server.count(), allowAtFirst ? 1 : 0);
        // Refused destinations are not retried, so no pauses are taken.
        QVERIFY(time->pauses().isEmpty());
    }

    // With loopback allowed, a public-only request follows a redirect across host names. Requests
    // for any destination ignore the setting, and a plain connection failure is still retried.
    void publicOnlyFetchesAllowedDestinations()
    {
        PublicAddress::setLoopbackAllowedForTesting(true);
        server.on("/page", LoopbackServer::text("public"));
        server.on("/away", LoopbackServer::redirect(server.base("other.localhost") + "/page"));
        QCOMPARE(request(server.url("/away"), pageBodyLimit, Destinations::PublicOnly), QByteArray("public"));
        QCOMPARE(server.count("/page"), 1);

        // Other requests are not judged at all.
        PublicAddress::setLoopbackAllowedForTesting(false);
        QCOMPARE(request(server.url("/page")), QByteArray("public"));
        QCOMPARE(server.count("/page"), 2);

        // Ordinary failures of a public-only request are still tried three times.
        PublicAddress::setLoopbackAllowedForTesting(true);
        const QUrl closed(QStringLiteral("http://127.0.0.1:%1/x").arg(closedPort()));
        QCOMPARE(failureOf(closed, pageBodyLimit, Destinations::PublicOnly),
                 QString("transport %1").arg(int(CURLE_COULDNT_CONNECT)));
        QCOMPARE(time->pauses(), (QList<double>{1.5, 3.0}));
    }

    // A connection that fails on every attempt ends in a TransportError carrying the curl code and
    // a non-empty message, after both pauses.
    void transportErrorThreeTimesIsTheFailure()
    {
        const QUrl url(QStringLiteral("http://127.0.0.1:%1/x").arg(closedPort()));
        try {
            request(url);
            QFAIL("no failure");
        } catch (const TransportError &e) {
            QCOMPARE(e.code(), int(CURLE_COULDNT_CONNECT));
            QVERIFY(!e.message().isEmpty());
        }
        QCOMPARE(time->pauses(), (QList<double>{1.5, 3.0}));
    }

    // libcurl missing, or lacking a function: a request fails at once, with
    // no attempt after the first and nothing sent, saying why; nothing of
    // libcurl is called (its stand-in ends the process on any call). Each
    // row runs in a child of this test, which opens libcurl from the
    // stand-in.
    void withoutLibcurl_data()
    {
        LazyStandIns::addRows();
    }

    // Outside the child, the row is rerun in a child process under a time limit and only its
    // result is checked. Inside the child, request and requestOnce must both report the start-up
    // problem, send nothing, take no pause, and leave networkProblem returning the same text.
    void withoutLibcurl()
    {
        QFETCH(QByteArray, standIn);
        if (!LazyStandIns::inChild()) {
            QVERIFY(LazyStandIns::passesInChild(LazyStandIns::curl, standIn, WorkCaps::toolStarts(10).ms()));
            return;
        }
        const QString reason = QStringLiteral("The network layer could not start: ")
            + LazyStandIns::problem(LazyStandIns::curl, standIn, "curl_global_init") + ".";
        server.on("/x", LoopbackServer::text("answer"));
        try {
            request(server.url("/x"));
            QFAIL("no failure");
        } catch (const TransportError &e) {
            QCOMPARE(e.message(), reason);
        }
        QCOMPARE(time->pauses(), QList<double>{});
        const SingleAnswer once = requestOnce(server.url("/x"), jsonBodyLimit, Destinations::Any);
        QVERIFY(once.error.has_value());
        QCOMPARE(once.error->message(), reason);
        QCOMPARE(server.count("/x"), 0);
        QCOMPARE(networkProblem(), reason);
    }

    // An answer that stands idle is a transport time-out and is tried again;
    // one that keeps trickling past the wait gets no more attempts.
    void idleTimeoutAndWaitAreToldApart()
    {
        Seams::setTimeouts({.idleSeconds = 0.4, .waitSeconds = 3.0});
        Response silent;
        silent.stall = true;
        server.on("/silent", silent);
        QElapsedTimer clock;
        clock.start();
        try {
            request(server.url("/silent"));
            QFAIL("no failure");
        } catch (const TransportError &e) {
            QCOMPARE(e.code(), int(CURLE_OPERATION_TIMEDOUT));
            QCOMPARE(e.message(), QString("The request timed out."));
        }
        QCOMPARE(server.count("/silent"), 3);
        QCOMPARE(time->pauses(), (QList<double>{1.5, 3.0}));
        QVERIFY2(clock.elapsed() < 3 * 3000, "each attempt ended on the idle limit, not the wait");

        time->clearPauses();
        Seams::setTimeouts({.idleSeconds = 1.0, .waitSeconds = 1.5});
        Response slow = LoopbackServer::text(QByteArray(100, 'x'));
        slow.trickleMs = 50; // 5 s in all, never idle
        server.on("/slow", slow);
        clock.restart();
        QCOMPARE(failureOf(server.url("/slow")), noCover);
        // Bounds around the 1.5 s wait: at least about 1.45 s and well under the 5 s the body
        // would need.
        QVERIFY(clock.elapsed() >= 1450);
        QVERIFY(clock.elapsed() < 4000);
        QCOMPARE(server.count("/slow"), 1);
        QVERIFY(time->pauses().isEmpty());
    }

    void capsTheBodyWhileItDownloads_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("chunked");
        QTest::addColumn<bool>("taken");
        QTest::newRow("exactly the image limit") << imageBodyLimit << false << true;
        QTest::newRow("one byte over") << imageBodyLimit + 1 << false << false;
        QTest::newRow("chunked, exactly") << imageBodyLimit << true << true;
        QTest::newRow("chunked, one byte over") << imageBodyLimit + 1 << true << false;
    }

    // A body of exactly the limit is accepted and one byte more is refused, whether sent with a
    // length or chunked. Either way only one request is made.
    void capsTheBodyWhileItDownloads()
    {
        QFETCH(qint64, size);
        QFETCH(bool, chunked);
        QFETCH(bool, taken);
        Response big = LoopbackServer::bytes(QByteArray(size, '\xff'));
        big.chunked = chunked;
        server.on("/big.jpg", big);
        if (taken)
            QCOMPARE(request(server.url("/big.jpg"), imageBodyLimit).size(), size);
        else
            QCOMPARE(failureOf(server.url("/big.jpg"), imageBodyLimit), noCover);
        QCOMPARE(server.count("/big.jpg"), 1);
    }

    // The announced length of about 4 GB alone ends the request with the no-cover message, even
    // though the body is only four bytes, and the request is not retried.
    void stopsAtAnAnnouncedOversizeBody()
    {
        Response huge = LoopbackServer::bytes("tiny");
        huge.announcedLength = 4'000'000'000LL;
        server.on("/huge", huge);
        QCOMPARE(failureOf(server.url("/huge"), imageBodyLimit), noCover);
        QCOMPARE(server.count("/huge"), 1);
    }

    // After the first request the clock moves 0.4 s, so the second waits 0.7 s, making the 1.1 s
    // spacing. The third comes at once and waits the full 1.1 s; the host is matched regardless of
    // letter case.
    void pacesMusicBrainzRequests()
    {
        server.on("/ws/2/recording/", LoopbackServer::json("{}"));
        const QUrl mb = server.url("/ws/2/recording/?query=x", "musicbrainz.org.localhost");
        request(mb);
        QVERIFY(time->pauses().isEmpty()); // the first one of the process starts at once
        time->advance(0.4);
        request(mb);
        QCOMPARE(time->pauses().size(), 1);
        QVERIFY(qAbs(time->pauses()[0] - 0.7) < 1e-6);

        // Another letter case of the host is the same service.
        request(server.url("/ws/2/recording/", "MusicBrainz.ORG.localhost"));
        QCOMPARE(time->pauses().size(), 2);
        QVERIFY(qAbs(time->pauses()[1] - 1.1) < 1e-6);

        // A MusicBrainz-looking path on another host is not paced, and takes no lock.
        QMutexLocker held(&musicBrainzRequestLock());
        request(server.url("/ws/2/recording/"));
        QCOMPARE(time->pauses().size(), 2);
    }

    // A 503 then a 404 gives one 1.5 s pause and the no-cover message. The last-request time is
    // then the current time, so the next request waits a full 1.1 s.
    void pacingCountsFromTheEndOfAFailedRequest()
    {
        server.enqueue("/ws/2/release/x", {LoopbackServer::status(503), LoopbackServer::status(404)});
        const QUrl mb = server.url("/ws/2/release/x", "musicbrainz.org.localhost");
        QCOMPARE(failureOf(mb), noCover);
        QCOMPARE(time->pauses(), (QList<double>{1.5}));
        {
            // tryLock succeeding also shows the failed request released the pacing lock.
            QVERIFY(musicBrainzRequestLock().tryLock());
            QVERIFY(lastMusicBrainzRequest() == Seams::now());
            musicBrainzRequestLock().unlock();
        }
        failureOf(mb);
        QCOMPARE(time->pauses().size(), 2);
        QVERIFY(qAbs(time->pauses()[1] - 1.1) < 1e-6); // full pacing after the failure
    }

    // Real time, measured at the server: two threads asking at once.
    void pacingHoldsAcrossThreads()
    {
        // Reset so real time applies; the 150 ms delay keeps the first request in flight while the
        // second thread asks.
        Seams::reset();
        forgetLastMusicBrainzRequest();
        Response slowish = LoopbackServer::json("{}");
        slowish.delayMs = 150;
        server.on("/ws/2/recording/", slowish);
        const QUrl mb = server.url("/ws/2/recording/?query=a", "musicbrainz.org.localhost");
        std::thread a([&] { request(mb); });
        std::thread b([&] { request(mb); });
        a.join();
        b.join();
        const auto log = server.requests();
        QCOMPARE(log.size(), 2);
        QVERIFY(log[0].answeredMs > 0);
        // Measured from the first answer to the second arrival, so spacing must count from the end
        // of the earlier request; 2 ms allow for clock rounding.
        const qint64 gap = log[1].arrivedMs - log[0].answeredMs;
        QVERIFY2(gap >= 1100 - 2, qPrintable(QString("gap %1 ms").arg(gap)));
        QVERIFY2(gap < 3000, qPrintable(QString("gap %1 ms").arg(gap)));
    }
};

// A hand-written main instead of the QTest macro, so LazyStandIns::Arguments can take its
// arguments first. The app and qExec both get the remaining count and values.
int main(int argc, char **argv)
{
    // A row run in a child of its own opens a library from a stand-in before
    // anything asks for it.
    LazyStandIns::Arguments arguments(argc, argv);
    QCoreApplication app(arguments.count(), arguments.values());
    WebRequestTest test;
    return QTest::qExec(&test, arguments.count(), arguments.values());
}
#include "tst_webrequest.moc"
