/*
 * Drives the artwork search controller against loopback HTTP servers and checks what it hands
 * back. The test class serves fake results pages and images, builds controllers whose three
 * callbacks record into a Calls, then drives them by page loads, real mouse clicks on the view,
 * scripts run in the page and messages handed straight to userContentController. initTestCase must
 * run first: it allows loopback destinations, points the search host at the main server and
 * installs a handler that picks a page by query. init clears the request logs so each test counts
 * from zero, and cleanup deletes the pages controllers hand over for later deletion. Rows that
 * need a library to be missing rerun themselves in a child process set up by LazyStandIns in main.
 */
#include <QtTest>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QElapsedTimer>
#include <QLabel>
#include <QPainter>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QtWebEngineQuick/QtWebEngineQuick>

#include "ImageSearchPages.h"
#include "LazyStandIns.h"
#include "LoopbackServer.h"
#include "WorkCaps.h"
#include "sources/ArtworkSearchWindowController.h"
#include "sources/ImageSearchHost.h"
#include "sources/PublicAddress.h"
#include "sources/Seams.h"

using Controller = ArtworkSearchWindowController;

// Registering the response type lets it be a QTest data column, as the rows of
// pickedImagesGiveUpInTime_data pass a whole LoopbackServer::Response each.
Q_DECLARE_METATYPE(LoopbackServer::Response)

namespace {

// What the waits below wait for. A page loaded by the web engine, its
// processes started for the first one:
constexpr int pageLoadMs = WorkCaps::toolStarts(4).pageLoads(1).ms();
// an automatic search: the page, its thumbnails and full images, and the
// page's own pause before it collects them;
constexpr int automaticSearchMs = WorkCaps::toolStarts(4).pageLoads(1).requests(20).pausesMs(2000).ms();
// a pick: the clicked result's image, and the next address in line, loaded
// and checked;
constexpr int pickMs = WorkCaps::requests(4).ms();
// the page's answer to a script, or an image of the page loaded.
constexpr int pageAnswerMs = WorkCaps::requests(1).ms();

// Fills a width × height image with colour, paints a square in a darker shade over its middle
// half, and encodes it with Qt's image writer in format. For example, png(200, 200, red) paints a
// 100 × 100 square from (50, 50). Despite its name the function writes any format Qt can encode,
// so cover5 and the JPEG row of validatesImageBytes pass WEBP and JPEG.
QByteArray png(int width, int height, QColor colour, const char *format = "PNG")
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QPainter painter(&image);
    painter.fillRect(width / 4, height / 4, width / 2, height / 2, colour.darker(180));
    // The painter is ended before the image is saved, so nothing is still painting on it while it
    // is encoded.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Every fixture differs in size or colour, so its bytes are unique and a test can tell by plain
// comparison which image came back. dup.png serves cover1's bytes a second time to exercise
// deduplication.
const QByteArray cover1 = png(200, 200, QColor(200, 40, 40));
const QByteArray cover3 = png(160, 160, QColor(40, 200, 40));
const QByteArray cover4 = png(300, 300, QColor(40, 40, 200));
// Encoded as WEBP so that a pick and a batch are shown to accept an image that is not PNG.
const QByteArray cover5 = png(220, 220, QColor(200, 200, 40), "WEBP");
const QByteArray thumb4 = png(120, 120, QColor(40, 40, 120));
// At 40 × 40 it stays under the 90-pixel size below which a click is left to the page, as the
// "image under 90 pixels" row checks.
const QByteArray smallImage = png(40, 40, QColor(90, 90, 90));
// Sized like the logo named in its route, and served there, so the page shows a large non-result
// image whose collection can be counted.
const QByteArray logo = png(272, 92, QColor(250, 250, 250));
// real1, real2 and real2Small are the pictures behind the placeholder thumbnails of
// placeholderSite; real2Small must never be requested by either a click or a batch.
const QByteArray real1 = png(200, 200, QColor(120, 30, 160));
const QByteArray real2 = png(300, 300, QColor(30, 160, 120));
const QByteArray real2Small = png(150, 150, QColor(160, 120, 30));
// The 1 × 1 transparent GIF lazily loading pages show until a picture comes.
const char pixelGif[] = "data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7";

QString dataAddress(const QByteArray &bytes)
{
    // Always labels the bytes as image/png whatever their format; the "any subtype marker" row of
    // loadsAndChecksImages shows the label's subtype is not what decides acceptance.
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
}

// What a page of image-search results looks like to the page script: result
// containers with links naming the full image and its page, a data-address
// thumbnail, an image too small to be a cover, the search's own logo, two
// results with the same bytes, a missing image, a broken one and the query
// field.
QByteArray resultsPage(const QString &base)
{
    // Each imgurl names a full image on the serving site and each imgrefurl the result's page;
    // r1's full image is missing so its thumbnail must stand in, r3 has no link at all, r4 is too
    // small, r6 has a text file for its full image and a 404 thumbnail, and the iframe holds a
    // further linked image.
    QString html = QStringLiteral(R"(<!doctype html><html><head><title>Blue Train - Image search</title></head><body>
<form action="/search"><textarea name="q">Blue Train John Coltrane</textarea></form>
<img id="logo" src="/images/branding/googlelogo/2x/googlelogo_color_272x92dp.png">
<div data-id="r1" id="r1"><a href="/imgres?imgurl=BASE/img/missing.png&imgrefurl=BASE/albums/one" title="Link one"><img src="/img/cover1.png" alt="Blue Train front" width="120" height="120"></a><span>Result one caption</span></div>
<div data-id="r2" id="r2"><a href="/imgres?imgurl=BASE/img/dup.png"><img src="/img/dup.png" alt="Same bytes" width="120" height="120"></a></div>
<div data-id="r3" id="r3"><img src="DATA" alt="Inline thumbnail" width="120" height="120"></div>
<div data-id="r4" id="r4"><a href="/clicked-small"><img src="/img/small.png" alt="Tiny"></a></div>
<div data-id="r5" id="r5"><a href="/imgres?imgurl=BASE/img/cover4.png&imgrefurl=BASE/albums/four"><img src="/img/thumb4.png" alt="Four" width="120" height="120"></a></div>
<div data-id="r6" id="r6"><a href="/imgres?imgurl=BASE/img/broken.txt"><img src="/img/thumb6.png" alt="Broken" width="120" height="120"></a></div>
<div data-id="r7" id="r7"><a href="/imgres?imgurl=BASE/img/cover5.webp"><img src="/img/cover5.webp" alt="Five" width="120" height="120"></a></div>
<iframe id="frame" src="/frame" width="400" height="300"></iframe>
</body></html>)");
    // BASE becomes the serving site's own base, so the full-image addresses point back at
    // whichever server serves this page and their requests are counted there.
    html.replace(QStringLiteral("BASE"), base);
    // DATA becomes cover3 as a data address, giving r3 an inline thumbnail that costs no request;
    // at limit 2 it is the second result taken.
    html.replace(QStringLiteral("DATA"), dataAddress(cover3));
    return html.toUtf8();
}

// A page of many results whose full images are all missing.
QByteArray manyResultsPage(const QString &base, int count)
{
    // Each of the count results names /missing/i as its full image, which none of the registered
    // routes serves, and all share the thumb4 thumbnail, so after falling back to thumbnails the
    // batch holds a single picture.
    QByteArray html = "<!doctype html><html><body>";
    // Results are numbered from 0, so with count 20 the last full image is /missing/19;
    // automaticBatchHoldsAtMostThreeTimesTheLimit reads how far along this run of addresses the
    // controller went.
    for (int i = 0; i < count; ++i)
        html += "<div data-id=\"m" + QByteArray::number(i) + "\"><a href=\"/imgres?imgurl=" + base.toUtf8() + "/missing/"
                + QByteArray::number(i) + "\"><img src=\"/img/thumb4.png\" width=\"100\" height=\"100\"></a></div>";
    return html + "</body></html>";
}

// A page that tells how it is laid out and drawn: its size, visibility and
// how many animation frames it got in one second after its load.
const QByteArray probePage = R"(<!doctype html><html><body><script>
window.frames60 = -1;
window.addEventListener('load', function () {
  var frames = 0;
  var start = performance.now();
  function tick(now) {
    if (now - start < 1000) { frames += 1; requestAnimationFrame(tick); } else { window.frames60 = frames; }
  }
  requestAnimationFrame(tick);
});
window.probe = function () {
  return [innerWidth, innerHeight, document.visibilityState, window.frames60].join(',');
};
</script></body></html>)";

// Records everything the controller passes to its callbacks. makeController's lambdas hold a
// reference to it, so each test declares its Calls before the controller, which is then destroyed
// first.
struct Calls {
    // One entry per onSelection call, in order: the picked image's bytes and the context text
    // built for it.
    QList<QPair<QByteArray, QString>> selections;
    // One entry per onAutomaticResults call; tests expect at most one batch per controller.
    QList<QList<GoogleArtworkResult>> batches;
    // How many times onClose ran; several tests check it stays at exactly one across repeated
    // closes and cancels.
    int closes = 0;

    // The pictures of the first batch handed back, in order.
    QList<QByteArray> firstBatchData() const
    {
        // batches.first() needs at least one batch, so callers first wait until
        // calls.batches.size() is 1.
        QList<QByteArray> out;
        for (const GoogleArtworkResult &result : batches.first())
            out.append(result.data);
        return out;
    }
};

} // namespace

// Holds the two servers for the whole run and one controller, loader, whose page loads once and
// then serves every row of loadsAndChecksImages.
class ImageSearchTest : public QObject
{
    Q_OBJECT

    LoopbackServer *server = nullptr;
    LoopbackServer *elsewhere = nullptr;  // another site a search may be sent to
    // Declared before loader so that, of the two members, loader is destroyed first while the
    // Calls its callbacks write into still exists.
    Calls loaderCalls;
    // Created on the first row of loadsAndChecksImages and reset in cleanupTestCase before the
    // servers are deleted.
    std::unique_ptr<Controller> loader;  // a search whose page has loaded, for loading images

    // Every address the tests build for the main server starts from this base.
    QString base() const { return server->base(); }

    // A limit of 0 makes a manual search and a positive limit an automatic one, as
    // manualSearchSetsTheLimitToZero and keepsTheBridgeFromThePage read back from the page. Each
    // of the three lambdas captures calls by reference.
    std::unique_ptr<Controller> makeController(const QString &query, qint64 limit, Calls &calls)
    {
        return std::make_unique<Controller>(
            query, limit, [&calls](const QByteArray &data, const QString &context) { calls.selections.append({data, context}); },
            [&calls](const QList<GoogleArtworkResult> &results) { calls.batches.append(results); },
            [&calls] { ++calls.closes; });
    }

    static bool waitForLoad(Controller &controller)
    {
        // The spy attaches after the controller began its load; that load only finishes once the
        // event loop runs, so the signal is not missed.
        QSignalSpy loaded(controller.page(), &QWebEnginePage::loadFinished);
        // False when no load finished within pageLoadMs or when the first load to finish reported
        // failure; later loads are ignored.
        return loaded.wait(pageLoadMs) && loaded.first().first().toBool();
    }

    // MainWorld is the page's own script world; tests pass ApplicationWorld to see what the
    // controller injected, which the page itself cannot reach.
    static QVariant evaluate(QWebEnginePage *page, const QString &script, quint32 world = QWebEngineScript::MainWorld)
    {
        QVariant result;
        bool done = false;
        // runJavaScript answers asynchronously, so the callback only sets flags and the wait below
        // spins the event loop until it has run.
        page->runJavaScript(script, world, [&](const QVariant &value) {
            result = value;
            done = true;
        });
        // On a timeout the marker text is returned instead of the result, so the calling
        // comparison fails instead of waiting further.
        if (!QTest::qWaitFor([&] { return done; }, pageAnswerMs))
            return QStringLiteral("<no answer>");
        return result;
    }

    // A click of the user's: a real mouse press and release on the window's
    // web view at the middle of the element (inside `frame`, when given).
    static bool userClick(Controller &controller, const QString &selector, const QString &frame = QString())
    {
        // There is no view when the search has no window, as a hidden automatic search has, or
        // when the web-view module could not be loaded. Mouse events go to the view's focus proxy,
        // the widget that takes input for a Qt WebEngine view.
        QWebEngineView *view = controller.window() ? controller.window()->findChild<QWebEngineView *>() : nullptr;
        if (!view || !view->focusProxy())
            return false;
        // With a frame, the element is looked up in the frame's own document, which the script can
        // reach because the frame is served from the same site as the page.
        const QString document = frame.isEmpty()
            ? QStringLiteral("document")
            : QStringLiteral("document.querySelector('%1').contentDocument").arg(frame);
        // Coordinates inside a frame are relative to the frame's viewport, so the frame's own
        // position in the page is added back; without a frame the offset is zero.
        const QString offset = frame.isEmpty()
            ? QStringLiteral("{left: 0, top: 0}")
            : QStringLiteral("document.querySelector('%1').getBoundingClientRect()").arg(frame);
        // The script scrolls the element to the middle of the viewport and returns its centre. For
        // an element at left 100, top 200, sized 120 × 120 in the main document, it returns [160,
        // 260]. An unmatched selector returns null, which converts to an empty list.
        const QVariantList point = evaluate(controller.page(), QStringLiteral(
            "(function () { var e = %1.querySelector('%2'); if (!e) return null;"
            " e.scrollIntoView({block: 'center'}); var f = %3; var r = e.getBoundingClientRect();"
            " return [f.left + r.left + r.width / 2, f.top + r.top + r.height / 2]; })()")
            .arg(document, selector, offset)).toList();
        // Anything but a two-number answer, including the "<no answer>" text of a timed-out
        // script, means the element could not be placed.
        if (point.size() != 2)
            return false;
        QTest::qWait(100);  // the scroll reaches the screen
        // The point goes to the widget unchanged, in the same units the page reported.
        QTest::mouseClick(view->focusProxy(), Qt::LeftButton, {}, QPoint(point[0].toInt(), point[1].toInt()));
        return true;
    }

    // A shown manual search whose page has loaded and been drawn.
    std::unique_ptr<Controller> shownSearch(const QString &query, Calls &calls)
    {
        // A manual search, with limit 0, that is shown before its load is awaited.
        auto controller = makeController(query, 0, calls);
        controller->show();
        // A failed load returns null, which every caller checks with QVERIFY before going on.
        if (!waitForLoad(*controller))
            return nullptr;
        // The pause lets the loaded page be drawn, so a click that follows lands on rendered
        // content.
        QTest::qWait(300);
        return controller;
    }

    // A site of its own for the lazily loaded results page.
    static std::unique_ptr<LoopbackServer> placeholderSite()
    {
        auto site = std::make_unique<LoopbackServer>();
        site->on("/search", LoopbackServer::text(placeholderResultsPage()));
        site->on("/img/pixel2.png", LoopbackServer::bytes(png(2, 2, Qt::white), "image/png"));
        site->on("/img/real1.png", LoopbackServer::bytes(real1, "image/png"));
        site->on("/img/real2.png", LoopbackServer::bytes(real2, "image/png"));
        site->on("/img/real2-small.png", LoopbackServer::bytes(real2Small, "image/png"));
        // The result pages are served so their request counts show whether a click reached the
        // page and made it navigate.
        for (const char *result : {"/result/p1", "/result/p2", "/result/p3"})
            site->on(result, LoopbackServer::text("<title>result page</title>"));
        return site;
    }

    static QString loadError(QFuture<QByteArray> future, QByteArray *bytes = nullptr)
    {
        // The budget of two requests leaves room for one redirect; a future still running at its
        // end yields the "<unfinished>" marker.
        if (!QTest::qWaitFor([&] { return future.isFinished(); }, WorkCaps::requests(2).ms())) // and a redirect
            return QStringLiteral("<unfinished>");
        try {
            // Qt's future rethrows on result() the exception the load stored, so a failure lands
            // in the handlers below.
            const QByteArray result = future.result();
            if (bytes)
                *bytes = result;
            // An empty string means success, and the bytes have been copied out when the caller
            // asked for them.
            return QString();
        } catch (const TunelarchError &error) {
            // The controller's own errors come back as their message text, which the tests compare
            // word for word.
            return error.message();
        } catch (...) {
            return QStringLiteral("<other>");
        }
    }

private slots:
    void initTestCase()
    {
        // Loopback destinations are otherwise refused, as refusesLoopbackOutsideTests checks, so
        // they are allowed before any controller is made.
        PublicAddress::setLoopbackAllowedForTesting(true);
        server = new LoopbackServer;
        // Every controller made from here on loads its search from the main server, until a test
        // points the host elsewhere and puts it back.
        ImageSearchHost::setSearchBaseForTesting(QUrl(base()));
        // The fixed route for /search; the handler installed below returns no response for
        // ordinary queries, leaving them to this route.
        server->on("/search", LoopbackServer::text(resultsPage(base())));
        // Twenty results, more than either row of the batch-cap test tries, so its stopping point
        // can be read off.
        server->on("/many", LoopbackServer::text(manyResultsPage(base(), 20)));
        server->on("/img/cover1.png", LoopbackServer::bytes(cover1, "image/png"));
        // The same bytes as cover1 under a second address; an automatic batch must keep only one
        // of the two.
        server->on("/img/dup.png", LoopbackServer::bytes(cover1, "image/png"));
        server->on("/img/cover4.png", LoopbackServer::bytes(cover4, "image/png"));
        server->on("/img/thumb4.png", LoopbackServer::bytes(thumb4, "image/png"));
        server->on("/img/cover5.webp", LoopbackServer::bytes(cover5, "image/webp"));
        server->on("/img/small.png", LoopbackServer::bytes(smallImage, "image/png"));
        // Served as text, so the download succeeds but its bytes are no image.
        server->on("/img/broken.txt", LoopbackServer::text("not an image"));
        // r6's thumbnail fails, so r6 has neither a usable full image nor a thumbnail.
        server->on("/img/thumb6.png", LoopbackServer::status(404));
        server->on("/images/branding/googlelogo/2x/googlelogo_color_272x92dp.png", LoopbackServer::bytes(logo, "image/png"));
        // The frame's image is 200 × 200 and linked, so it is left to the page only because it
        // sits in a frame and not because of its size.
        server->on("/frame", LoopbackServer::text(
            "<html><body><a href=\"/frame-link\"><img src=\"/img/thumb4.png\" width=\"200\" height=\"200\"></a></body></html>"));
        // The navigation targets of clicks left to the page; their request counts show whether the
        // page received the click.
        server->on("/clicked-small", LoopbackServer::text("<title>small</title>"));
        server->on("/frame-link", LoopbackServer::text("<title>frame link</title>"));
        server->on("/imgres", LoopbackServer::text("<title>navigated</title>"));
        // The pictures and thumbnails of lazyResultsPage, which the handler serves for the query
        // "lazy".
        server->on("/img/lazy1.png", LoopbackServer::bytes(cover1, "image/png"));
        server->on("/img/lazy2.png", LoopbackServer::bytes(cover4, "image/png"));
        server->on("/img/lazy-thumb1.png", LoopbackServer::bytes(thumb4, "image/png"));
        server->on("/img/lazy-thumb2.png", LoopbackServer::bytes(thumb4, "image/png"));

        elsewhere = new LoopbackServer;
        // Built with the other server's base so that every image of that page is requested from,
        // and counted by, the other server.
        QString otherPage = QString::fromUtf8(resultsPage(elsewhere->base()));
        elsewhere->on("/search", LoopbackServer::text(otherPage.toUtf8()));
        elsewhere->on("/img/thumb4.png", LoopbackServer::bytes(thumb4, "image/png"));
        elsewhere->on("/img/cover1.png", LoopbackServer::bytes(cover1, "image/png"));

        // Searches for these queries get other pages.
        const QString elsewhereSearch = elsewhere->base() + QStringLiteral("/search?q=x");
        const QByteArray results = resultsPage(base());
        // Runs for each request; returning std::nullopt leaves the request to the routes
        // registered with on.
        server->setHandler([results, elsewhereSearch](const LoopbackServer::Request &request)
                               -> std::optional<LoopbackServer::Response> {
            if (request.path != u"/search")
                return std::nullopt;
            // item returns the decoded value of q, so queries with spaces such as "status 404"
            // compare as typed.
            const QString query = request.item(QStringLiteral("q"));
            if (query == u"probe")
                return LoopbackServer::text(probePage);
            if (query == u"lazy")
                return LoopbackServer::text(lazyResultsPage());
            // "status N" serves the ordinary results page under status N: "status 503" gives
            // mid(7) = "503". The page is full of images, so a test can show none of them are
            // taken.
            if (query.startsWith(u"status "))
                return LoopbackServer::text(results, query.mid(7).toInt());
            // A 204 answer has no page at all.
            if (query == u"no content")
                return LoopbackServer::status(204);
            // The search is redirected to the other server, whose page looks like results but is
            // not from the search site.
            if (query == u"elsewhere")
                return LoopbackServer::redirect(elsewhereSearch);
            return std::nullopt;
        });
    }

    void cleanupTestCase()
    {
        // The shared loader goes first, and the posted deletions run, so no page still refers to a
        // server when it is deleted.
        loader.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        delete server;
        server = nullptr;
        delete elsewhere;
        elsewhere = nullptr;
    }

    void init()
    {
        // Request counts in every test are relative to this point.
        server->clearLog();
        elsewhere->clearLog();
    }

    // Controllers hand their pages over for deletion later.
    void cleanup() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    void buildsTheScripts()
    {
        // The script only sets the limit global, and 0 is written out like any other limit.
        QCOMPARE(Controller::limitScript(5), QStringLiteral("window.tunelarchAutomaticLimit = 5;"));
        QCOMPARE(Controller::limitScript(0), QStringLiteral("window.tunelarchAutomaticLimit = 0;"));
        // The selection script must define the image-details function and listen for clicks.
        const QString script = Controller::selectionScript();
        QVERIFY(script.contains(QStringLiteral("function tunelarchImageDetails(image)")));
        QVERIFY(script.contains(QStringLiteral("'click'")));
    }

    void loadsTheSearchAddress()
    {
        Calls calls;
        // The query holds characters that mean something in a query string: &, +, % and spaces.
        auto controller = makeController(QStringLiteral("Blue Train & Co + 100%"), 0, calls);
        QVERIFY(waitForLoad(*controller));
        const QList<LoopbackServer::Request> searches = server->requests(QStringLiteral("/search"));
        QCOMPARE(searches.size(), 1);
        // Each must arrive percent-encoded, with a space as %20 and not +, and with tbm=isch ahead
        // of q. An unescaped & would split the query and a bare + would read back as a space.
        QCOMPARE(searches.first().rawQuery, QByteArray("tbm=isch&q=Blue%20Train%20%26%20Co%20%2B%20100%25"));
        // Decoding on the server side gives back exactly the query the controller was given.
        QCOMPARE(searches.first().item(QStringLiteral("q")), QStringLiteral("Blue Train & Co + 100%"));
    }

    void keepsTheBridgeFromThePage()
    {
        Calls calls;
        auto controller = makeController(QStringLiteral("q"), 3, calls);
        QVERIFY(waitForLoad(*controller));
        // Looks up the handler object, the qt transport, the limit and the details function in one
        // script.
        const QString probe = QStringLiteral(
            "[typeof window.tunelarchArtworkHandler, typeof qt, typeof window.tunelarchAutomaticLimit,"
            " typeof window.tunelarchImageDetails].join(',')");
        // The page's own world sees none of them, so the page cannot post messages or read the
        // limit.
        QCOMPARE(evaluate(controller->page(), probe).toString(), QStringLiteral("undefined,undefined,undefined,undefined"));
        // The injected world holds the handler, the transport and the numeric limit; the details
        // function is not defined there as a global either.
        QCOMPARE(evaluate(controller->page(), probe, QWebEngineScript::ApplicationWorld).toString(),
                 QStringLiteral("object,object,number,undefined"));
        // The limit the controller was built with reaches the page.
        QCOMPARE(evaluate(controller->page(), QStringLiteral("window.tunelarchAutomaticLimit"),
                          QWebEngineScript::ApplicationWorld).toInt(), 3);
    }

    void manualSearchSetsTheLimitToZero()
    {
        Calls calls;
        // A manual search is made with limit 0 and must give the page that same 0.
        auto controller = makeController(QStringLiteral("q"), 0, calls);
        QVERIFY(waitForLoad(*controller));
        QCOMPARE(evaluate(controller->page(), QStringLiteral("window.tunelarchAutomaticLimit"),
                          QWebEngineScript::ApplicationWorld).toInt(), 0);
    }

    void automaticSearchHandsBackDistinctImagesOnce_data()
    {
        // expected lists the batch in order; fullImage4Requests is how often r5's full image was
        // fetched.
        QTest::addColumn<int>("limit");
        QTest::addColumn<QList<QByteArray>>("expected");
        QTest::addColumn<int>("fullImage4Requests");
        // r1: its full image is missing, its thumbnail is cover1; r2 repeats
        // cover1's bytes; r3 is a data address; r4 is too small; r6 is broken.
        QTest::newRow("limit 2 stops after two") << 2 << QList<QByteArray>{cover1, cover3} << 0;
        // At limit 5, r2 repeats cover1, r4 is too small and r6 yields nothing, leaving r1, r3, r5
        // and r7: cover1, cover3, cover4 and cover5. At limit 2 the batch is full after r3, so
        // r5's full image is never requested.
        QTest::newRow("limit 5 takes what there is") << 5 << QList<QByteArray>{cover1, cover3, cover4, cover5} << 1;
    }
    void automaticSearchHandsBackDistinctImagesOnce()
    {
        QFETCH(int, limit);
        QFETCH(QList<QByteArray>, expected);
        QFETCH(int, fullImage4Requests);
        Calls calls;
        auto controller = makeController(QStringLiteral("Blue Train John Coltrane"), limit, calls);
        // The automatic search runs with no window; the test only waits for its one batch.
        QTRY_COMPARE_WITH_TIMEOUT(calls.batches.size(), 1, automaticSearchMs);
        const QList<GoogleArtworkResult> results = calls.batches.first();
        QList<QByteArray> bytes;
        for (const GoogleArtworkResult &result : results)
            bytes.append(result.data);
        QCOMPARE(bytes, expected);
        // r1's missing full image is tried exactly once before its thumbnail is used.
        QCOMPARE(server->count(QStringLiteral("/img/missing.png")), 1);
        QCOMPARE(server->count(QStringLiteral("/img/cover4.png")), fullImage4Requests);
        // The logo is requested once, by the page's own load; the collection fetches it no
        // further.
        QCOMPARE(server->count(QStringLiteral("/images/branding/googlelogo/2x/googlelogo_color_272x92dp.png")), 1);

        // A context joins its parts with " | ": the image's alt text, the link's title, the
        // caption, the result's page, and so on, ending with the query.
        const QString first = results.first().context;
        QVERIFY2(first.startsWith(QStringLiteral("Blue Train front | Link one | Result one caption | ") + base()
                                  + QStringLiteral("/albums/one | ")), qPrintable(first));
        QVERIFY2(first.contains(QStringLiteral(" | Blue Train John Coltrane | ") + base() + QStringLiteral("/search?")),
                 qPrintable(first));
        // The addresses tried come in the order tried, the missing full image before the thumbnail
        // that was taken.
        QVERIFY(first.contains(base() + QStringLiteral("/img/missing.png | ") + base() + QStringLiteral("/img/cover1.png")));
        QVERIFY(first.endsWith(QStringLiteral(" | Blue Train John Coltrane")));
        // r3 has no link or caption, yet its context still begins with its alt text.
        QVERIFY(results.at(1).context.startsWith(QStringLiteral("Inline thumbnail | ")));
        // After the batch, automaticFinished and loading both report true.
        QVERIFY(controller->automaticFinished());
        QVERIFY(controller->loading());

        // The batch has been taken: a second one is dropped, from the page or not.
        QVariantMap again{{QStringLiteral("automatic"), true},
                          {QStringLiteral("results"), QVariantList{QVariantMap{
                               {QStringLiteral("urls"), QStringList{dataAddress(cover4)}}}}}};
        controller->userContentController(again);
        controller->page()->runJavaScript(QStringLiteral("window.tunelarchArtworkHandler.postMessage(%1)")
                                              .arg(QStringLiteral("{automatic: true, results: [{urls: ['/img/cover4.png']}]}")),
                                          QWebEngineScript::ApplicationWorld);
        // Leaves time for the posted message to arrive before the counts are checked.
        QTest::qWait(300);
        QCOMPARE(calls.batches.size(), 1);
        QCOMPARE(calls.selections.size(), 0);
        QCOMPARE(calls.closes, 0);
    }

    void automaticBatchHoldsAtMostThreeTimesTheLimit_data()
    {
        // tried is how many full images of the /many page the batch requests, in page order.
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("tried");
        QTest::newRow("limit 2: twelve") << 2 << 12;
        // With limit 5, /missing/0 to /missing/14 are each requested once and /missing/15 never.
        QTest::newRow("limit 5: fifteen") << 5 << 15;
    }
    void automaticBatchHoldsAtMostThreeTimesTheLimit()
    {
        QFETCH(int, limit);
        QFETCH(int, tried);
        Calls calls;
        auto controller = makeController(QStringLiteral("q"), limit, calls);
        // The controller's own search is replaced by the page of twenty results.
        controller->page()->load(server->url(QStringLiteral("/many")));
        QTRY_COMPARE_WITH_TIMEOUT(calls.batches.size(), 1, automaticSearchMs);
        // Every full image is missing and every thumbnail has the same bytes.
        QCOMPARE(calls.batches.first().size(), 1);
        QCOMPARE(calls.batches.first().first().data, thumb4);
        int missing = 0;
        for (const LoopbackServer::Request &request : server->requests())
            if (request.path.startsWith(QStringLiteral("/missing/")))
                ++missing;
        QCOMPARE(missing, tried);
        // The last address tried is requested once and the one after it never, which pins where
        // the batch stopped.
        QCOMPARE(server->count(QStringLiteral("/missing/%1").arg(tried - 1)), 1);
        QCOMPARE(server->count(QStringLiteral("/missing/%1").arg(tried)), 0);
    }

    void manualPickHandsBackTheClickedImageAndCloses()
    {
        Calls calls;
        auto controller = makeController(QStringLiteral("Blue Train John Coltrane"), 0, calls);
        // The window is shown before the page loads; its title, size and instruction are checked
        // while loading.
        controller->show();
        QWidget *window = controller->window();
        QVERIFY(window);
        QCOMPARE(window->windowTitle(), QStringLiteral("Choose album artwork"));
        QCOMPARE(window->minimumSize(), QSize(640, 500));
        // The window's only label carries the instruction text.
        QCOMPARE(window->findChild<QLabel *>()->text(), QStringLiteral("Click the correct image to select it for this MP3"));
        QVERIFY(waitForLoad(*controller));
        QTest::qWait(300);

        // r5's link names cover4 as its full image, so a pick should hand back cover4 and not the
        // thumbnail.
        QVERIFY(userClick(*controller, QStringLiteral("#r5 img")));
        QTRY_COMPARE_WITH_TIMEOUT(calls.selections.size(), 1, pickMs);
        QCOMPARE(calls.selections.first().first, cover4);
        const QString context = calls.selections.first().second;
        // The context starts with the alt text, the result's page and the link, and ends with the
        // query.
        QVERIFY2(context.startsWith(QStringLiteral("Four | ") + base() + QStringLiteral("/albums/four | ") + base()
                                    + QStringLiteral("/imgres?imgurl=")),
                 qPrintable(context));
        QVERIFY(context.endsWith(QStringLiteral(" | Blue Train John Coltrane")));
        // onClose may run after onSelection, so it is waited for rather than read at once.
        QTRY_COMPARE(calls.closes, 1);
        QVERIFY(!window->isVisible());
        // The controller kept the click from the page, which would otherwise have followed the
        // link to /imgres.
        QCOMPARE(server->count(QStringLiteral("/imgres")), 0);  // the click never reached the page
    }

    // The web-view module missing, or lacking its one function: the window
    // says why in place of the page, and still says it once the page has
    // loaded behind it; an automatic search, which has no view of its own
    // then, still ends. Nothing of the module is called (its stand-in ends
    // the process on any call). Each row runs in a child of this test, which
    // opens the module from the stand-in.
    void withoutTheWebViewModule_data()
    {
        LazyStandIns::addRows();
    }

    void withoutTheWebViewModule()
    {
        QFETCH(QByteArray, standIn);
        // In the parent, the row is rerun in a child process given ten tool starts, a page load
        // and an automatic search to finish.
        if (!LazyStandIns::inChild()) {
            QVERIFY(LazyStandIns::passesInChild(LazyStandIns::webViewModule, standIn,
                                                WorkCaps::toolStarts(10).ms() + pageLoadMs + automaticSearchMs));
            return;
        }
        // The message names the problem with the module's tunelarchMakeWebView, as
        // LazyStandIns::problem spells it out.
        const QString reason = QStringLiteral("The image search cannot be shown: ")
            + LazyStandIns::problem(LazyStandIns::webViewModule, standIn, "tunelarchMakeWebView") + ".";
        Calls calls;
        auto controller = makeController(QStringLiteral("Blue Train John Coltrane"), 0, calls);
        controller->show();
        QVERIFY(controller->window());
        // Without the module the window holds no web view, only the label with the reason.
        QVERIFY(controller->window()->findChildren<QWebEngineView *>().isEmpty());
        QCOMPARE(controller->instruction(), reason);
        QCOMPARE(controller->window()->findChild<QLabel *>()->text(), reason);
        // The page still loads behind the window, and its load must not put back the usual
        // instruction.
        QVERIFY(waitForLoad(*controller));
        QTest::qWait(300);
        QCOMPARE(controller->instruction(), reason);
        QCOMPARE(controller->window()->findChild<QLabel *>()->text(), reason);

        // An automatic search still delivers its batch without any view.
        Calls automatic;
        auto search = makeController(QStringLiteral("Blue Train John Coltrane"), 5, automatic);
        QTRY_COMPARE_WITH_TIMEOUT(automatic.batches.size(), 1, automaticSearchMs);
    }

    // libcurl missing, or lacking a function: a clicked image cannot be
    // fetched, and the window says why rather than to try another image.
    // Nothing of libcurl is called (its stand-in ends the process on any
    // call). Each row runs in a child of this test, which opens libcurl from
    // the stand-in.
    void aPickWithoutLibcurl_data()
    {
        LazyStandIns::addRows();
    }

    void aPickWithoutLibcurl()
    {
        QFETCH(QByteArray, standIn);
        if (!LazyStandIns::inChild()) {
            QVERIFY(LazyStandIns::passesInChild(LazyStandIns::curl, standIn,
                                                WorkCaps::toolStarts(10).ms() + pageLoadMs + pickMs));
            return;
        }
        // The reason names curl_global_init, the first function the network layer asks libcurl
        // for.
        const QString reason = QStringLiteral("The network layer could not start: ")
            + LazyStandIns::problem(LazyStandIns::curl, standIn, "curl_global_init") + ".";
        Calls calls;
        auto controller = makeController(QStringLiteral("Blue Train John Coltrane"), 0, calls);
        controller->show();
        QVERIFY(waitForLoad(*controller));
        QTest::qWait(300);
        // r5 needs a download of its full image, which needs the network layer, unlike a
        // data-address result.
        QVERIFY(userClick(*controller, QStringLiteral("#r5 img")));
        QTRY_COMPARE_WITH_TIMEOUT(controller->instruction(), reason, pickMs);
        QCOMPARE(controller->window()->findChild<QLabel *>()->text(), reason);
        // The pick ends without loading, and with no selection made.
        QVERIFY(!controller->loading());
        QCOMPARE(calls.selections.size(), 0);
        // No request for the full image ever went out.
        QCOMPARE(server->count(QStringLiteral("/img/cover4.png")), 0);
    }

    void failedPickLetsTheUserTryAgain()
    {
        Calls calls;
        // The page shows r6's thumbnail; the controller's own request for it
        // fails, and so does the full image.
        server->enqueue("/img/thumb6.png", {LoopbackServer::bytes(thumb4, "image/png"), LoopbackServer::status(404)});
        auto controller = shownSearch(QStringLiteral("q"), calls);
        QVERIFY(controller);
        // The click is only sent once the page shows r6's thumbnail at its natural 120-pixel
        // width.
        QTRY_COMPARE_WITH_TIMEOUT(
            evaluate(controller->page(), QStringLiteral("document.querySelector('#r6 img').naturalWidth")).toInt(), 120,
            pageAnswerMs);
        QVERIFY(userClick(*controller, QStringLiteral("#r6 img")));
        QTRY_COMPARE_WITH_TIMEOUT(controller->instruction(),
                                  QStringLiteral("That result could not be loaded. Try another image."), pickMs);
        QCOMPARE(controller->window()->findChild<QLabel *>()->text(), controller->instruction());
        // After the failure the window stays open and idle, with no close and no selection.
        QVERIFY(!controller->loading());
        QVERIFY(controller->window()->isVisible());
        QCOMPARE(calls.selections.size(), 0);
        QCOMPARE(calls.closes, 0);

        // r7 names cover5 as its full image, and a second click now picks it.
        QVERIFY(userClick(*controller, QStringLiteral("#r7 img")));
        QTRY_COMPARE_WITH_TIMEOUT(calls.selections.size(), 1, pickMs);
        QCOMPARE(calls.selections.first().first, cover5);
        QTRY_COMPARE(calls.closes, 1);
    }

    void clickWhileLoadingIsDroppedAndKeptFromThePage()
    {
        Calls calls;
        LoopbackServer::Response slow = LoopbackServer::bytes(cover4, "image/png");
        // A 700 ms delay keeps the first pick loading while the second click is made.
        slow.delayMs = 700;
        server->on(QStringLiteral("/img/cover4.png"), slow);
        auto controller = shownSearch(QStringLiteral("q"), calls);
        QVERIFY(controller);
        QVERIFY(userClick(*controller, QStringLiteral("#r5 img")));
        // loading turns true once the click message reaches the controller.
        QTRY_VERIFY_WITH_TIMEOUT(controller->loading(), pageAnswerMs);
        QCOMPARE(controller->instruction(), QStringLiteral("Loading and checking that image\u2026"));
        // This click on r7 must be dropped, both by the controller and from the page.
        QVERIFY(userClick(*controller, QStringLiteral("#r7 img")));
        QTRY_COMPARE_WITH_TIMEOUT(calls.selections.size(), 1, pickMs);
        // The usual route is put back before the checks, so later tests get cover4 at once.
        server->on(QStringLiteral("/img/cover4.png"), LoopbackServer::bytes(cover4, "image/png"));
        QCOMPARE(calls.selections.first().first, cover4);
        // Leaves time for a second selection that must not come.
        QTest::qWait(200);
        QCOMPARE(calls.selections.size(), 1);
        // One request for cover5 means the page loaded r7's thumbnail and the controller fetched
        // nothing for the dropped click.
        QCOMPARE(server->count(QStringLiteral("/img/cover5.webp")), 1);  // the page's own thumbnail only
        QCOMPARE(server->count(QStringLiteral("/imgres")), 0);
    }

    void smallImagesAndFramesLeaveClicksToThePage_data()
    {
        // frame is empty unless the image is inside the iframe; navigation is the link the click
        // should make the page follow.
        QTest::addColumn<QString>("selector");
        QTest::addColumn<QString>("frame");
        QTest::addColumn<QString>("navigation");
        QTest::newRow("image under 90 pixels") << "#r4 img" << "" << "/clicked-small";
        QTest::newRow("image inside a frame") << "img" << "#frame" << "/frame-link";
    }
    void smallImagesAndFramesLeaveClicksToThePage()
    {
        QFETCH(QString, selector);
        QFETCH(QString, frame);
        QFETCH(QString, navigation);
        Calls calls;
        auto controller = shownSearch(QStringLiteral("q"), calls);
        QVERIFY(controller);
        // The frame must be loaded before an image inside it can be located and clicked.
        QTRY_COMPARE_WITH_TIMEOUT(
            evaluate(controller->page(), QStringLiteral("document.getElementById('frame').contentDocument.readyState"))
                .toString(),
            QStringLiteral("complete"), pageLoadMs);
        // r4's image must have loaded, so its small size is known when it is clicked.
        QTRY_VERIFY_WITH_TIMEOUT(
            evaluate(controller->page(), QStringLiteral("document.querySelector('#r4 img').complete")).toBool(),
            pageAnswerMs);
        QVERIFY(userClick(*controller, selector, frame));
        // The page followed the link, so the click went through to it.
        QTRY_COMPARE_WITH_TIMEOUT(server->count(navigation), 1, pageLoadMs);
        // And the controller started no pick.
        QVERIFY(!controller->loading());
        QCOMPARE(calls.selections.size(), 0);
    }

    // The page's own scripts cannot pick: their clicks are not the user's,
    // and they go on to the page as if nothing were listening.
    void clicksOfThePageAreNotPicks_data()
    {
        // Each script clicks an image from the page's own code; the link it sits in leads to
        // /imgres.
        QTest::addColumn<QString>("script");
        // r5's image, clicked with the element's click method.
        QTest::newRow("click()") << "document.querySelector('#r5 img').click();";
        // r7's image, given a synthetic click event that bubbles.
        QTest::newRow("a dispatched mouse event")
            << "document.querySelector('#r7 img').dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true}));";
        // A new linked 200 × 200 image, large enough to be a pick and with data-address bytes
        // needing no download, added and clicked by the page.
        QTest::newRow("from the page's own world, a data image")
            << "var a = document.createElement('a'); a.href = '/imgres'; var i = document.createElement('img');"
               " i.width = 200; i.height = 200; i.src = '" + dataAddress(cover1) + "'; a.appendChild(i);"
               " document.body.appendChild(a); i.click();";
    }
    void clicksOfThePageAreNotPicks()
    {
        QFETCH(QString, script);
        Calls calls;
        auto controller = shownSearch(QStringLiteral("q"), calls);
        QVERIFY(controller);
        // runJavaScript without a world argument runs in the page's own world.
        controller->page()->runJavaScript(script);
        // The page followed the link, so the click was passed on to it.
        QTRY_COMPARE_WITH_TIMEOUT(server->count(QStringLiteral("/imgres")), 1, pageLoadMs);
        QVERIFY(!controller->loading());
        // The instruction is unchanged because no pick began.
        QCOMPARE(controller->instruction(), QStringLiteral("Click the correct image to select it for this MP3"));
        QTest::qWait(200);
        QCOMPARE(calls.selections.size(), 0);
        QCOMPARE(calls.closes, 0);
    }

    void everyCloseOfTheWindowCallsClose()
    {
        Calls calls;
        auto controller = makeController(QStringLiteral("q"), 0, calls);
        controller->show();
        // Closing the window tells the owner once, right away.
        controller->window()->close();
        QCOMPARE(calls.closes, 1);
        // The handler is gone: a click message reaches nothing.
        controller->userContentController(QVariantMap{{QStringLiteral("urls"), QStringList{dataAddress(cover1)}}});
        QVERIFY(!controller->loading());
        // Shown and closed again: told again.
        controller->show();
        QVERIFY(controller->window()->isVisible());
        controller->window()->close();
        QCOMPARE(calls.closes, 2);
        // A cancel tells once more; the detached window no longer does.
        controller->show();
        // cancel tells the owner and hides the window, which no longer reports its own later
        // close.
        controller->cancel();
        QCOMPARE(calls.closes, 3);
        QVERIFY(!controller->window()->isVisible());
        controller->window()->close();
        // The close after cancel leaves the count at 3.
        QCOMPARE(calls.closes, 3);
    }

    void cancelCallsCloseOnceWithoutTheWindowDelegate()
    {
        Calls calls;
        auto controller = makeController(QStringLiteral("q"), 0, calls);
        controller->show();
        // cancel alone tells the owner once, and hides the window.
        controller->cancel();
        QCOMPARE(calls.closes, 1);
        QVERIFY(!controller->window()->isVisible());
        // The window is detached by then, so its close adds no further call.
        controller->window()->close();
        QCOMPARE(calls.closes, 1);

        Calls hidden;
        // An automatic search has no window, yet cancel still tells the owner.
        auto automatic = makeController(QStringLiteral("q"), 2, hidden);
        QVERIFY(waitForLoad(*automatic));
        automatic->cancel();
        QCOMPARE(hidden.closes, 1);
        QTest::qWait(1800);  // past the page's first collection
        // No batch comes after cancel, even once the page's collection time has passed.
        QCOMPARE(hidden.batches.size(), 0);
    }

    void cancelDuringTheCollectionHandsBackNothing()
    {
        LoopbackServer::Response slow = LoopbackServer::status(404);
        // The 1500 ms delay keeps the full image's answer outstanding while cancel is called.
        slow.delayMs = 1500;
        server->on(QStringLiteral("/img/missing.png"), slow);
        Calls calls;
        auto controller = makeController(QStringLiteral("q"), 2, calls);
        // The page has handed its batch to the controller, which is still fetching images.
        QTRY_VERIFY_WITH_TIMEOUT(controller->automaticFinished(), automaticSearchMs);
        controller->cancel();
        // Waits past the delayed answer, so any late batch would have arrived.
        QTest::qWait(2500);
        // The usual route is restored for later tests.
        server->on(QStringLiteral("/img/missing.png"), LoopbackServer::status(404));
        QCOMPARE(calls.batches.size(), 0);
        QCOMPARE(calls.closes, 1);
        // The only request for cover1 is the page's own; the cancelled controller did not fall
        // back to r1's thumbnail.
        QCOMPARE(server->count(QStringLiteral("/img/cover1.png")), 1);  // the page's thumbnail only
    }

    void ownerMayDeleteTheControllerInItsCallbacks_data()
    {
        // path names the callback in which the owner deletes the controller.
        QTest::addColumn<QString>("path");
        QTest::newRow("in onSelection") << "selection";
        QTest::newRow("in onClose after a pick") << "close";
        QTest::newRow("in onAutomaticResults") << "automatic";
        QTest::newRow("in onClose from cancel") << "cancel";
    }
    void ownerMayDeleteTheControllerInItsCallbacks()
    {
        QFETCH(QString, path);
        // A QPointer turns null when the controller is deleted, so the test can see the deletion
        // and not touch freed memory.
        QPointer<Controller> controller;
        int selections = 0, batches = 0, closes = 0;
        // Only the automatic row gets a positive limit; the other rows pick by message.
        const bool automatic = path == u"automatic";
        controller = new Controller(
            QStringLiteral("q"), automatic ? 2 : 0,
            [&](const QByteArray &, const QString &) {
                ++selections;
                if (path == u"selection")
                    delete controller.data();
            },
            [&](const QList<GoogleArtworkResult> &) {
                ++batches;
                // The batch callback always deletes, as it is only called in the automatic row.
                delete controller.data();
            },
            [&] {
                ++closes;
                if (path == u"close" || path == u"cancel")
                    delete controller.data();
            });
        // Here the controller is deleted within onClose during cancel; cancel must return without
        // touching it again.
        if (path == u"cancel") {
            controller->show();
            controller->cancel();
            QVERIFY(!controller);
            QCOMPARE(closes, 1);
            return;
        }
        if (automatic) {
            QTRY_COMPARE_WITH_TIMEOUT(batches, 1, automaticSearchMs);
        } else {
            controller->show();
            QVERIFY(waitForLoad(*controller));
            // A data-address click, which needs no download.
            controller->userContentController(QVariantMap{{QStringLiteral("urls"), QStringList{dataAddress(cover1)}}});
            QTRY_COMPARE_WITH_TIMEOUT(selections, 1, pickMs);
        }
        // Waits for the deleting callback to have run.
        QTRY_VERIFY(!controller);
        QTest::qWait(200);
        // Only the "close" row, deleted from onClose after a pick, saw a close; deleting in
        // onSelection or after a batch leaves none.
        QCOMPARE(closes, path == u"close" ? 1 : 0);
    }

    // The hidden search renders as a user would see the page, without ever
    // reaching the screen.
    void hiddenSearchRendersAsAVisiblePage()
    {
        Calls calls;
        // The "probe" query gets probePage, which reports its viewport, visibility and frame rate.
        auto controller = makeController(QStringLiteral("probe"), 2, calls);
        QVERIFY(waitForLoad(*controller));
        // frames60 stays -1 until a full second of animation frames after load has been counted.
        QTRY_VERIFY_WITH_TIMEOUT(evaluate(controller->page(), QStringLiteral("window.frames60")).toInt() >= 0,
                                 pageLoadMs);
        const QStringList probe = evaluate(controller->page(), QStringLiteral("probe()")).toString().split(u',');
        QCOMPARE(probe.size(), 4);
        // The hidden view is laid out at 1200 × 900.
        QCOMPARE(probe[0], QStringLiteral("1200"));
        QCOMPARE(probe[1], QStringLiteral("900"));
        // The page believes it is visible.
        QCOMPARE(probe[2], QStringLiteral("visible"));
        // About 60 frames a second; a page that is not drawn gets one at most.
        QVERIFY2(probe[3].toInt() >= 20, qPrintable(probe[3]));
        // No window exists for the automatic search.
        QVERIFY(!controller->window());
        // Any visible top-level widget must carry WA_DontShowOnScreen, so none reaches the screen.
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (widget->isVisible())
                QVERIFY2(widget->testAttribute(Qt::WA_DontShowOnScreen), widget->metaObject()->className());
    }

    void hiddenSearchFindsThumbnailsThatLoadInView()
    {
        Calls calls;
        // The "lazy" query gets a page whose thumbnails only load once they come into view.
        auto controller = makeController(QStringLiteral("lazy"), 2, calls);
        QTRY_COMPARE_WITH_TIMEOUT(calls.batches.size(), 1, automaticSearchMs);
        // Both full images arrive, in page order.
        QCOMPARE(calls.firstBatchData(), (QList<QByteArray>{cover1, cover4}));
        // The first lazy thumbnail was loaded once, so the page's lazy loading did run in the
        // hidden view.
        QCOMPARE(server->count(QStringLiteral("/img/lazy-thumb1.png")), 1);
    }

    // A search that does not come back as the search site's results page has
    // no results: it ends at once with none, whatever the page showed.
    void failedLoadsEndTheSearchWithNoImages_data()
    {
        QTest::addColumn<QString>("query");
        // noServer sends the search to a port nobody listens on.
        QTest::addColumn<bool>("noServer");
        QTest::newRow("no connection") << "q" << true;
        QTest::newRow("404 with a page of images") << "status 404" << false;
        QTest::newRow("500 with a page of images") << "status 500" << false;
        QTest::newRow("503 with a page of images") << "status 503" << false;
        QTest::newRow("no content") << "no content" << false;
        // A redirect to another site counts as a failed load too.
        QTest::newRow("sent to another site") << "elsewhere" << false;
    }
    void failedLoadsEndTheSearchWithNoImages()
    {
        QFETCH(QString, query);
        QFETCH(bool, noServer);
        if (noServer) {
            // The server is destroyed at the end of the inner scope, leaving its port closed.
            quint16 closedPort;
            {
                LoopbackServer gone;
                closedPort = gone.port();
            }
            ImageSearchHost::setSearchBaseForTesting(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(closedPort)));
        }
        Calls calls;
        auto controller = makeController(query, 5, calls);
        // The main base is put back right away, so later tests search the main server; this
        // search's own address has been read by then.
        ImageSearchHost::setSearchBaseForTesting(QUrl(base()));
        QTRY_COMPARE_WITH_TIMEOUT(calls.batches.size(), 1, automaticSearchMs);
        // The batch is empty but does arrive, ending the search.
        QCOMPARE(calls.batches.first().size(), 0);
        QVERIFY(controller->automaticFinished());

        // Past the page's own collection: nothing more, and nothing of the
        // page was taken.
        QTest::qWait(1800);
        QCOMPARE(calls.batches.size(), 1);
        QCOMPARE(calls.selections.size(), 0);
        QCOMPARE(calls.closes, 0);
        // No full image of any shown page was requested.
        QCOMPARE(server->count(QStringLiteral("/img/missing.png")), 0);
        QCOMPARE(server->count(QStringLiteral("/img/cover4.png")), 0);
        QCOMPARE(elsewhere->count(QStringLiteral("/img/missing.png")), 0);
        // Neither the browser's error page nor another site's page gets the page scripts.
        if (noServer || query == u"elsewhere") {
            QCOMPARE(evaluate(controller->page(), QStringLiteral("typeof window.tunelarchArtworkHandler"),
                              QWebEngineScript::ApplicationWorld).toString(), QStringLiteral("undefined"));
        }
        if (noServer)
            QCOMPARE(evaluate(controller->page(), QStringLiteral("document.images.length")).toInt(), 0);
        if (query == u"elsewhere")
            // The page itself did load.
            QTRY_VERIFY_WITH_TIMEOUT(elsewhere->count(QStringLiteral("/img/thumb4.png")) >= 1, pageAnswerMs);
    }

    void manualWindowShowsAFailedLoad_data()
    {
        QTest::addColumn<QString>("query");
        QTest::newRow("404 with a page of images") << "status 404";
        QTest::newRow("sent to another site") << "elsewhere";
    }
    void manualWindowShowsAFailedLoad()
    {
        QFETCH(QString, query);
        Calls calls;
        // A manual search whose page loads with an error status or from another site.
        auto controller = makeController(query, 0, calls);
        controller->show();
        // The window reports the failed load in place of the instruction.
        QTRY_COMPARE_WITH_TIMEOUT(controller->instruction(),
                                  QStringLiteral("The image search page could not be loaded."), pageLoadMs);
        QCOMPARE(controller->window()->findChild<QLabel *>()->text(), controller->instruction());
        QVERIFY(!controller->loading());
        QTest::qWait(300);
        // An image of that page is no pick.
        QVERIFY(userClick(*controller, QStringLiteral("#r5 img")));
        QTest::qWait(500);
        QVERIFY(!controller->loading());
        QCOMPARE(calls.selections.size(), 0);

        // The search's own page, loaded again, is pickable.
        controller->showSearch(QStringLiteral("q"));
        QVERIFY(waitForLoad(*controller));
        // After a good load, the usual instruction returns.
        QCOMPARE(controller->instruction(), QStringLiteral("Click the correct image to select it for this MP3"));
        QTest::qWait(300);
        QVERIFY(userClick(*controller, QStringLiteral("#r7 img")));
        // Clicks on the reloaded page are picks again.
        QTRY_COMPARE_WITH_TIMEOUT(calls.selections.size(), 1, pickMs);
        QCOMPARE(calls.selections.first().first, cover5);
    }

    // Offline: the results page never comes. The window says so, and not
    // that an image failed, before anything was clicked.
    void manualWindowSaysThePageCouldNotBeLoaded()
    {
        // A port that is closed once its server goes out of scope.
        quint16 closedPort;
        {
            LoopbackServer gone;
            closedPort = gone.port();
        }
        ImageSearchHost::setSearchBaseForTesting(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(closedPort)));
        // The guard puts the main base back however the test ends.
        const auto restore = qScopeGuard([this] { ImageSearchHost::setSearchBaseForTesting(QUrl(base())); });
        Calls calls;
        auto controller = makeController(QStringLiteral("q"), 0, calls);
        // The spy is made before show so that the failing load's signal is not missed.
        QSignalSpy loaded(controller->page(), &QWebEnginePage::loadFinished);
        controller->show();
        // Until the load fails, the window shows the usual instruction.
        QCOMPARE(controller->window()->findChild<QLabel *>()->text(),
                 QStringLiteral("Click the correct image to select it for this MP3"));
        QVERIFY(loaded.wait(pageLoadMs));
        // The load finished and reported failure.
        QVERIFY(!loaded.first().first().toBool());
        // The instruction changes only after the failure, and says the page could not be loaded,
        // not that an image failed.
        QTRY_COMPARE(controller->instruction(), QStringLiteral("The image search page could not be loaded."));
        QCOMPARE(controller->window()->findChild<QLabel *>()->text(), controller->instruction());
        QVERIFY(!controller->loading());
        // The window stays open with nothing picked or closed.
        QVERIFY(controller->window()->isVisible());
        QCOMPARE(calls.selections.size(), 0);
        QCOMPARE(calls.closes, 0);
    }

    // A lazily loaded results page whose thumbnails still show stand-ins:
    // a click takes the thumbnail's real picture, never the stand-in.
    void placeholderThumbnailsGiveTheirRealPicture_data()
    {
        QTest::addColumn<QString>("selector");
        // An empty expected value means the click ends with "could not be loaded".
        QTest::addColumn<QByteArray>("expected");  // empty: no pick
        // p1 shows a 1 × 1 GIF and names real1 in data-src.
        QTest::newRow("1 × 1 GIF, picture in data-src") << "#p1 img" << real1;
        // p2 shows a 2 × 2 picture and names real2 and real2Small in srcset.
        QTest::newRow("2 × 2 at 1x, pictures in srcset") << "#p2 img" << real2;
        QTest::newRow("2 × 2 and nothing else") << "#p3 img" << QByteArray();
    }
    void placeholderThumbnailsGiveTheirRealPicture()
    {
        QFETCH(QString, selector);
        QFETCH(QByteArray, expected);
        // The placeholder page gets a site of its own, with a guard restoring the main base.
        std::unique_ptr<LoopbackServer> site = placeholderSite();
        ImageSearchHost::setSearchBaseForTesting(QUrl(site->base()));
        const auto restore = qScopeGuard([this] { ImageSearchHost::setSearchBaseForTesting(QUrl(base())); });
        Calls calls;
        auto controller = shownSearch(QStringLiteral("placeholders"), calls);
        QVERIFY(controller);
        QTRY_VERIFY(evaluate(controller->page(), QStringLiteral("document.querySelector('%1').complete"
                                                                " && document.querySelector('%1').naturalWidth > 0")
                                                     .arg(selector)).toBool());
        QVERIFY(userClick(*controller, selector));
        if (expected.isEmpty()) {
            QTRY_COMPARE_WITH_TIMEOUT(controller->instruction(),
                                      QStringLiteral("That result could not be loaded. Try another image."), pickMs);
            QVERIFY(!controller->loading());
            QCOMPARE(calls.selections.size(), 0);
            QVERIFY(controller->window()->isVisible());
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(calls.selections.size(), 1, pickMs);
            QCOMPARE(calls.selections.first().first, expected);
            QTRY_COMPARE(calls.closes, 1);
        }
        // real2Small is never requested.
        QCOMPARE(site->count(QStringLiteral("/img/real2-small.png")), 0);
        // No click reached the page.
        QCOMPARE(site->count(QStringLiteral("/result/p1")) + site->count(QStringLiteral("/result/p2"))
                     + site->count(QStringLiteral("/result/p3")), 0);  // the click never reached the page
    }

    // The automatic search on the same page takes the real pictures and
    // never a stand-in, though all three results are kept by the page script.
    void automaticSearchNeverTakesAPlaceholder()
    {
        std::unique_ptr<LoopbackServer> site = placeholderSite();
        ImageSearchHost::setSearchBaseForTesting(QUrl(site->base()));
        const auto restore = qScopeGuard([this] { ImageSearchHost::setSearchBaseForTesting(QUrl(base())); });
        Calls calls;
        // The same placeholder page, searched automatically with room for five results.
        auto controller = makeController(QStringLiteral("placeholders"), 5, calls);
        QTRY_COMPARE_WITH_TIMEOUT(calls.batches.size(), 1, automaticSearchMs);
        QCOMPARE(calls.firstBatchData(), (QList<QByteArray>{real1, real2}));
        // The batch begins with p1's result, whose alt text opens the context.
        QVERIFY(calls.batches.first().first().context.startsWith(QStringLiteral("Placeholder one | ")));
        // real2Small is never requested here either.
        QCOMPARE(site->count(QStringLiteral("/img/real2-small.png")), 0);
    }

    // What the controller takes of the addresses a click or a batch names,
    // given the size the page shows the thumbnail at: a picture less than
    // half that size both ways stands in for the thumbnail and is passed over.
    void standInsAreNoResult_data()
    {
        // urls are tried in order; shown is the size the page shows the thumbnail at.
        QTest::addColumn<QStringList>("urls");
        QTest::addColumn<QSize>("shown");
        QTest::addColumn<QByteArray>("expected");  // empty: nothing taken
        const QString gif = QString::fromLatin1(pixelGif);
        const QString twoByTwo = dataAddress(png(2, 2, Qt::white));
        // The 1 × 1 GIF at 120 × 120 is passed over and cover1, next in line, is taken.
        QTest::newRow("1 × 1 GIF, then the picture") << QStringList{gif, dataAddress(cover1)} << QSize(120, 120) << cover1;
        QTest::newRow("2 × 2, then the picture") << QStringList{twoByTwo, dataAddress(cover1)} << QSize(180, 120) << cover1;
        QTest::newRow("a stand-in alone") << QStringList{gif} << QSize(120, 120) << QByteArray();
        // 40 × 40 against 80 × 80 is exactly half, not less than half, so it is a picture.
        QTest::newRow("half the shown size is a picture")
            << QStringList{dataAddress(smallImage)} << QSize(80, 80) << smallImage;
        // 272 × 92 against 600 × 120: 272 is under 300 but 92 is not under 60, and since both ways
        // must be small, it is a picture.
        QTest::newRow("small one way only is a picture")
            << QStringList{dataAddress(logo)} << QSize(600, 120) << logo;
    }
    void standInsAreNoResult()
    {
        QFETCH(QStringList, urls);
        QFETCH(QSize, shown);
        QFETCH(QByteArray, expected);
        // The same result serves as a click message and as the single entry of a batch.
        const QVariantMap result{{"urls", QVariant(urls)}, {"context", "c"},
                                 {"width", double(shown.width())}, {"height", double(shown.height())}};

        Calls manual;
        auto picking = makeController(QStringLiteral("q"), 0, manual);
        picking->userContentController(result);
        // A well-formed click starts loading at once.
        QVERIFY(picking->loading());
        if (expected.isEmpty()) {
            QTRY_COMPARE_WITH_TIMEOUT(picking->instruction(),
                                      QStringLiteral("That result could not be loaded. Try another image."), pickMs);
            QCOMPARE(manual.selections.size(), 0);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(manual.selections.size(), 1, pickMs);
            QCOMPARE(manual.selections.first().first, expected);
        }

        Calls automatic;
        auto collecting = makeController(QStringLiteral("q"), 2, automatic);
        // The batch message goes straight to the controller, with no page involved.
        collecting->userContentController(QVariantMap{{"automatic", true}, {"results", QVariantList{result}}});
        QTRY_COMPARE_WITH_TIMEOUT(automatic.batches.size(), 1, pickMs);
        // The batch holds the taken picture, or is empty.
        QCOMPARE(automatic.batches.first().size(), expected.isEmpty() ? 0 : 1);
        if (!expected.isEmpty())
            QCOMPARE(automatic.batches.first().first().data, expected);
    }

    // A picked image is given up on as every request is: when no byte came
    // for the idle limit, and when the whole wait has passed; the pick moves
    // on to the next address.
    void pickedImagesGiveUpInTime_data()
    {
        // Each row gives the answer the server sends for cover4.
        QTest::addColumn<LoopbackServer::Response>("answer");
        LoopbackServer::Response trickle = LoopbackServer::bytes(cover4, "image/png");
        // The bytes come slowly, in pieces 100 ms apart, so the download is never idle and only
        // the whole wait ends it.
        trickle.trickleMs = 100;
        LoopbackServer::Response silent;
        // The silent server sends nothing, so the idle limit ends the download.
        silent.stall = true;
        QTest::newRow("trickling, never idle") << trickle;
        QTest::newRow("silent") << silent;
    }
    void pickedImagesGiveUpInTime()
    {
        QFETCH(LoopbackServer::Response, answer);
        // A 1 s idle limit and 2 s whole wait keep the test short.
        ArtworkService::Seams::setTimeouts({.idleSeconds = 1.0, .waitSeconds = 2.0});
        server->on(QStringLiteral("/img/cover4.png"), answer);
        Calls calls;
        auto controller = shownSearch(QStringLiteral("q"), calls);
        QVERIFY(controller);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(userClick(*controller, QStringLiteral("#r5 img")));
        // The budget covers four requests and the two seconds of the whole wait.
        QTRY_COMPARE_WITH_TIMEOUT(calls.selections.size(), 1, WorkCaps::requests(4).pausesMs(2000).ms());
        const qint64 elapsed = clock.elapsed();
        // An empty set of timeouts puts back the defaults, for later tests.
        ArtworkService::Seams::setTimeouts({});
        server->on(QStringLiteral("/img/cover4.png"), LoopbackServer::bytes(cover4, "image/png"));
        // The full image was given up on; the thumbnail, next in line, was taken.
        QCOMPARE(calls.selections.first().first, thumb4);
        // The full image was not asked for a second time.
        QCOMPARE(server->count(QStringLiteral("/img/cover4.png")), 1);
        // At least 900 ms means the pick waited about as long as a limit before giving up.
        QVERIFY2(elapsed >= 900 && elapsed < 10000, qPrintable(QString::number(elapsed)));
    }

    // Every connection a picked image's download makes is checked when it is
    // made, the redirect's too.
    void checksEveryHopOfAPickedImageWhenItConnects()
    {
        LoopbackServer flipping;
        // /start redirects to /cover.png on the same server.
        flipping.on(QStringLiteral("/start"), LoopbackServer::redirect(flipping.base() + QStringLiteral("/cover.png")));
        flipping.on(QStringLiteral("/cover.png"), LoopbackServer::bytes(cover1, "image/png"));
        // The handler sees the first request and forbids loopback from then on, so the redirect's
        // target is checked when its connection is made.
        flipping.setHandler([](const LoopbackServer::Request &) -> std::optional<LoopbackServer::Response> {
            // From here on this machine is no longer an allowed destination.
            PublicAddress::setLoopbackAllowedForTesting(false);
            return std::nullopt;
        });
        Calls calls;
        auto controller = makeController(QStringLiteral("q"), 0, calls);
        // loadImage is called directly, with no page involved.
        const QString error = loadError(controller->loadImage(flipping.base() + QStringLiteral("/start")));
        // Loopback is allowed again before any check can end the test.
        PublicAddress::setLoopbackAllowedForTesting(true);
        QCOMPARE(error, QStringLiteral("Invalid image address."));
        // The first hop was made; the redirected one was refused before its request went out.
        QCOMPARE(flipping.count(QStringLiteral("/start")), 1);
        QCOMPARE(flipping.count(QStringLiteral("/cover.png")), 0);
    }

    void dropsMalformedClicks_data()
    {
        QTest::addColumn<QVariant>("message");
        // taken says whether the message starts a pick.
        QTest::addColumn<bool>("taken");
        const QString image = dataAddress(cover1);
        QTest::newRow("a click") << QVariant(QVariantMap{{"urls", QVariantList{image}}, {"context", "alt"}}) << true;
        QTest::newRow("a click without context") << QVariant(QVariantMap{{"urls", QVariantList{image}}}) << true;
        // Only a boolean true marks a batch; the text "true" and the number 1 do not, so these are
        // clicks.
        QTest::newRow("automatic as text is a click")
            << QVariant(QVariantMap{{"automatic", "true"}, {"urls", QVariantList{image}}}) << true;
        QTest::newRow("automatic as a number is a click")
            << QVariant(QVariantMap{{"automatic", 1.0}, {"urls", QVariantList{image}}}) << true;
        // With a results list present, the message is a batch even with urls, and a manual search
        // drops it.
        QTest::newRow("a batch on a manual search is never a click")
            << QVariant(QVariantMap{{"automatic", true}, {"urls", QVariantList{image}}, {"results", QVariantList{}}}) << false;
        QTest::newRow("not a dictionary") << QVariant(QVariantList{image}) << false;
        QTest::newRow("a text") << QVariant(image) << false;
        QTest::newRow("no urls") << QVariant(QVariantMap{{"context", "alt"}}) << false;
        QTest::newRow("urls as a text") << QVariant(QVariantMap{{"urls", image}}) << false;
        // Every entry of urls must be text; one number drops the whole click.
        QTest::newRow("urls with a number") << QVariant(QVariantMap{{"urls", QVariantList{image, 3.0}}}) << false;
        QTest::newRow("empty urls") << QVariant(QVariantMap{{"urls", QVariantList{}}}) << false;
    }
    void dropsMalformedClicks()
    {
        QFETCH(QVariant, message);
        QFETCH(bool, taken);
        Calls calls;
        auto controller = makeController(QStringLiteral("q"), 0, calls);
        controller->userContentController(message);
        // loading is set at once for a taken click and stays false for a dropped one.
        QCOMPARE(controller->loading(), taken);
        if (taken) {
            QCOMPARE(controller->instruction(), QStringLiteral("Loading and checking that image\u2026"));
            // A data address needs no request, so the pick finishes within the in-process budget.
            QTRY_COMPARE_WITH_TIMEOUT(calls.selections.size(), 1, WorkCaps::inProcessMs()); // a data address
            QCOMPARE(calls.selections.first().first, cover1);
            const QString context = message.toMap().value("context").toString();
            // Without context the context is just the query; otherwise the query is joined after "
            // | ".
            QCOMPARE(calls.selections.first().second, context.isEmpty() ? QStringLiteral("q") : context + QStringLiteral(" | q"));
        } else {
            // A dropped click leaves the instruction and the selections as they were.
            QTest::qWait(50);
            QCOMPARE(controller->instruction(), QStringLiteral("Click the correct image to select it for this MP3"));
            QCOMPARE(calls.selections.size(), 0);
        }
    }

    void dropsMalformedBatches_data()
    {
        QTest::addColumn<QVariant>("message");
        // -1 means the batch is dropped; -2 marks a click sent to an automatic search.
        QTest::addColumn<int>("results");  // -1: dropped
        const QVariantMap good{{"urls", QVariantList{dataAddress(cover1)}}, {"context", "c"}};
        QTest::newRow("a batch") << QVariant(QVariantMap{{"automatic", true}, {"results", QVariantList{good}}}) << 1;
        // Entries whose urls are not a list of texts, and an empty entry, are skipped, leaving
        // only the good one.
        QTest::newRow("skips results without a list of texts")
            << QVariant(QVariantMap{{"automatic", true},
                                    {"results", QVariantList{QVariantMap{{"urls", "x"}}, QVariantMap{{"urls", QVariantList{1.0}}},
                                                             QVariantMap{}, good}}})
            << 1;
        // An empty list is a valid batch with no results.
        QTest::newRow("an empty batch") << QVariant(QVariantMap{{"automatic", true}, {"results", QVariantList{}}}) << 0;
        // A batch lacking results, with results not a list, or with entries that are not
        // dictionaries is dropped whole.
        QTest::newRow("no results") << QVariant(QVariantMap{{"automatic", true}}) << -1;
        QTest::newRow("results not a list") << QVariant(QVariantMap{{"automatic", true}, {"results", good}}) << -1;
        QTest::newRow("results not dictionaries")
            << QVariant(QVariantMap{{"automatic", true}, {"results", QVariantList{dataAddress(cover1)}}}) << -1;
        QTest::newRow("a click on an automatic search")
            << QVariant(good) << -2;
    }
    void dropsMalformedBatches()
    {
        QFETCH(QVariant, message);
        QFETCH(int, results);
        Calls calls;
        auto controller = makeController(QStringLiteral("q"), 2, calls);
        controller->userContentController(message);
        if (results >= 0) {
            // A valid batch ends the automatic search right away.
            QVERIFY(controller->automaticFinished());
            QTRY_COMPARE_WITH_TIMEOUT(calls.batches.size(), 1, WorkCaps::inProcessMs());
            QCOMPARE(calls.batches.first().size(), results);
            if (results)
                QCOMPARE(calls.batches.first().first().context, QStringLiteral("c | q"));
        } else if (results == -1) {
            // A dropped batch neither ends the search nor starts loading.
            QVERIFY(!controller->automaticFinished());
            QVERIFY(!controller->loading());
        } else {
            // Clicks are still picks, also on an automatic search.
            QTRY_COMPARE_WITH_TIMEOUT(calls.selections.size(), 1, WorkCaps::inProcessMs()); // a data address
            // A click on an automatic search is picked but does not end the automatic search.
            QVERIFY(!controller->automaticFinished());
        }
        QCOMPARE(calls.closes, 0);
    }

    void loadsAndChecksImages_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("error");  // empty: the bytes arrive
        // requests counts what reaches the main server, redirects included.
        QTest::addColumn<int>("requests");   // how many reach the server
        const QString invalid = QStringLiteral("Invalid image address.");
        const QString refused = QStringLiteral("The image host refused the download.");
        const QString unusable = QStringLiteral("The selected result was not a usable image.");
        const QString b64 = QString::fromLatin1(cover1.toBase64());
        // A data address is decoded in place and makes no request.
        QTest::newRow("png data address") << dataAddress(cover1) << "" << 0;
        QTest::newRow("data address, any subtype marker") << "data:image/whatever," + b64 << "" << 0;
        // A line break or a space inside the base64 part makes the address invalid.
        QTest::newRow("data address with a line break") << "data:image/png;base64," + b64.left(8) + "\n" + b64.mid(8) << invalid << 0;
        QTest::newRow("data address with a space") << "data:image/png;base64," + b64.left(8) + " " + b64.mid(8) << invalid << 0;
        // Unpadded base64 is refused.
        QTest::newRow("data address without padding")
            << "data:image/png;base64," + QString::fromLatin1(cover1.toBase64(QByteArray::OmitTrailingEquals)) << invalid << 0;
        // The URL-safe base64 alphabet is refused.
        QTest::newRow("data address in url-safe letters")
            << "data:image/png;base64," + QString::fromLatin1(QByteArray("\xfb\xff\xfe").toBase64(QByteArray::Base64UrlEncoding))
            << invalid << 0;
        // Valid base64 whose bytes are no image is refused as unusable.
        QTest::newRow("data address that is not an image")
            << "data:image/png;base64," + QString::fromLatin1(QByteArray("hello world!").toBase64()) << unusable << 0;
        // The scheme must be lowercase "data:".
        QTest::newRow("data address in other case") << "DATA:image/png;base64," + b64 << invalid << 0;
        QTest::newRow("data address without comma") << QStringLiteral("data:image/png;base64") << invalid << 0;
        // A long run of base64 letters is refused as unusable, before any request.
        QTest::newRow("oversized data address") << "data:image/png;base64," + QString(20'971'524, u'A') << unusable << 0;
        // ftp and file addresses, an empty one and a private address are refused before any
        // request.
        QTest::newRow("ftp") << QStringLiteral("ftp://127.0.0.1/img/cover1.png") << invalid << 0;
        QTest::newRow("file") << QStringLiteral("file:///etc/passwd") << invalid << 0;
        QTest::newRow("no address") << QString() << invalid << 0;
        QTest::newRow("private address") << QStringLiteral("http://10.255.255.1/cover.png") << invalid << 0;
        QTest::newRow("http") << base() + "/img/cover1.png" << "" << 1;
        QTest::newRow("webp") << base() + "/img/cover5.webp" << "" << 1;
        QTest::newRow("not found") << base() + "/img/missing.png" << refused << 1;
        QTest::newRow("not an image") << base() + "/img/broken.txt" << unusable << 1;
        // big is cover1 followed by 16 MiB of zeros, over the byte limit, whether or not its
        // length is announced.
        QTest::newRow("sixteen MiB") << base() + "/big" << unusable << 1;
        QTest::newRow("sixteen MiB without a length") << base() + "/big-chunked" << unusable << 1;
        // The redirect and its target each make a request, two in all.
        QTest::newRow("redirect to an image") << base() + "/to-cover" << "" << 2;
        // The redirect is requested, but its private target never is.
        QTest::newRow("redirect to a private address") << base() + "/to-private" << invalid << 1;
        // A redirect to ftp is not followed, and the first answer counts as a refusal.
        QTest::newRow("redirect to ftp is not followed") << base() + "/to-ftp" << refused << 1;
    }
    void loadsAndChecksImages()
    {
        QFETCH(QString, address);
        QFETCH(QString, error);
        QFETCH(int, requests);
        // big is built on each row, and its routes are registered again each time.
        QByteArray big = cover1 + QByteArray(16 * 1024 * 1024, '\0');
        server->on(QStringLiteral("/big"), LoopbackServer::bytes(big, "image/png"));
        LoopbackServer::Response chunked = LoopbackServer::bytes(big, "image/png");
        chunked.chunked = true;
        server->on(QStringLiteral("/big-chunked"), chunked);
        server->on(QStringLiteral("/to-cover"), LoopbackServer::redirect(base() + "/img/cover1.png"));
        server->on(QStringLiteral("/to-private"), LoopbackServer::redirect(QStringLiteral("http://192.168.77.1/cover.png")));
        server->on(QStringLiteral("/to-ftp"), LoopbackServer::redirect(QStringLiteral("ftp://127.0.0.1/cover.png")));

        // The loader is made on the first row only and waits for its page; later rows reuse it.
        if (!loader) {
            loader = makeController(QStringLiteral("q"), 0, loaderCalls);
            QVERIFY(waitForLoad(*loader));
            QTest::qWait(200);
        }
        // The log is cleared after the loader's own page load, so only the image's requests are
        // counted.
        server->clearLog();
        QByteArray bytes;
        QCOMPARE(loadError(loader->loadImage(address), &bytes), error);
        if (error.isEmpty())
            QVERIFY(bytes == cover1 || bytes == cover5);
        QCOMPARE(server->count(), requests);
    }

    void passesTransportErrorsOn()
    {
        Calls calls;
        auto controller = makeController(QStringLiteral("q"), 0, calls);
        quint16 closedPort;
        {
            LoopbackServer gone;
            // The port is closed once the server goes out of scope.
            closedPort = gone.port();
        }
        const QString error = loadError(controller->loadImage(QStringLiteral("http://127.0.0.1:%1/x.png").arg(closedPort)));
        QVERIFY(!error.isEmpty());
        // A failed connection gives an error that is neither the refused-download nor the
        // invalid-address message.
        QVERIFY2(error != u"The image host refused the download." && error != u"Invalid image address.", qPrintable(error));
    }

    void refusesLoopbackOutsideTests()
    {
        // With loopback forbidden, the main server's own address must be refused.
        PublicAddress::setLoopbackAllowedForTesting(false);
        Calls calls;
        auto controller = makeController(QStringLiteral("q"), 0, calls);
        const QString error = loadError(controller->loadImage(base() + "/img/cover1.png"));
        // Loopback is allowed again before the checks, so a failed check leaves later tests
        // unaffected.
        PublicAddress::setLoopbackAllowedForTesting(true);
        QCOMPARE(error, QStringLiteral("Invalid image address."));
        // The refusal came before any request.
        QCOMPARE(server->count(QStringLiteral("/img/cover1.png")), 0);
    }

    void validatesImageBytes_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("usable");
        QByteArray atLimit = cover1;
        // atLimit is exactly maximumImageBytes long, cover1 padded with zeros.
        atLimit.append(QByteArray(Controller::maximumImageBytes - cover1.size(), '\0'));
        QTest::newRow("png") << cover1 << true;
        QTest::newRow("webp") << cover5 << true;
        // A JPEG from png() with the JPEG format.
        QTest::newRow("jpeg") << png(50, 50, Qt::red, "JPEG") << true;
        QTest::newRow("exactly 15 MiB") << atLimit << true;
        // One byte over the limit is refused.
        QTest::newRow("one byte more") << atLimit + QByteArray(1, '\0') << false;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("text") << QByteArray("<html></html>") << false;
        // The first 40 bytes of cover1, a cut image, are refused.
        QTest::newRow("cut png") << cover1.left(40) << false;
    }
    void validatesImageBytes()
    {
        QFETCH(QByteArray, data);
        QFETCH(bool, usable);
        try {
            // validate returns its input unchanged when usable and throws TunelarchError
            // otherwise.
            QCOMPARE(Controller::validate(data), data);
            QVERIFY(usable);
        } catch (const TunelarchError &error) {
            QVERIFY2(!usable, qPrintable(error.message()));
            // Every refusal carries the same message.
            QCOMPARE(error.message(), QStringLiteral("The selected result was not a usable image."));
        }
    }
};

int main(int argc, char **argv)
{
    // A row run in a child of its own opens a library or module from a
    // stand-in before anything asks for it.
    LazyStandIns::Arguments arguments(argc, argv);
    // Qt WebEngine's Quick side must be initialised before the application object is made.
    QtWebEngineQuick::initialize();
    // The argument count and values come from Arguments rather than argc and argv.
    QApplication app(arguments.count(), arguments.values());
    ImageSearchTest test;
    // qExec gets the same arguments, so a child runs only its own row.
    return QTest::qExec(&test, arguments.count(), arguments.values());
}

#include "tst_imagesearch.moc"
