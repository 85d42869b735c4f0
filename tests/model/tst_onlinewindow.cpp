// The hidden image search of an online search with the real image-search
// window controller, against a results page served from 127.0.0.1.

#include "ImageSearchPages.h"
#include "LoopbackServer.h"
#include "OnlineFakes.h"
#include "WorkCaps.h"
#include "model/OnlineWork.h"
#include "model/TunelarchModel.h"
#include "records/FileNames.h"
#include "sources/ImageSearchHost.h"
#include "sources/PublicAddress.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QStandardPaths>
#include <QTest>
#include <QWebEngineView>
#include <QtWebEngineQuick/QtWebEngineQuick>

using namespace OnlineFakes;

namespace {

// One hidden search: the web engine's processes (started the first time),
// the results page, its thumbnails and full-size images, and the page's own
// pause before the images are collected.
constexpr int hiddenSearchMs = WorkCaps::toolStarts(4).pageLoads(1).requests(16).pausesMs(2000).ms();

// Renders a 200×200 image filled with one colour and encodes it as PNG bytes in memory. Each
// colour gives different bytes, so a test can tell which served image landed in which slot of a
// card.
QByteArray png(QColor colour)
{
    QImage image(200, 200, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Six results, each a link naming its full-size image and the page it is on.
QByteArray resultsPage(const QString &base)
{
    // `base` is the server's origin. For i = 3 the link is
    // `/imgres?imgurl=<base>/img/c3.png&imgrefurl=<base>/page/3`, and its thumbnail is the
    // relative `/img/c3.png`, which is the same image as the full-size one.
    QByteArray html = "<!doctype html><html><head><title>Results</title></head><body>";
    for (int i = 1; i <= 6; ++i) {
        const QByteArray n = QByteArray::number(i);
        html += "<div data-id=\"r" + n + "\"><a href=\"/imgres?imgurl=" + base.toUtf8() + "/img/c" + n +
                ".png&imgrefurl=" + base.toUtf8() + "/page/" + n + "\"><img src=\"/img/c" + n +
                ".png\" alt=\"Cover " + n + "\" width=\"120\" height=\"120\"></a></div>";
    }
    return html + "</body></html>";
}

} // namespace

class OnlineWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<LoopbackServer> server;
    // Shared with the fake lookups that `init` installs on the model. Each test gets a fresh one.
    std::shared_ptr<World> world;
    std::unique_ptr<TunelarchModel> model;
    QList<QByteArray> covers;

    // Registers a fake file flagged for replacement under the name the artwork service suggests.
    // It then puts an audited, processed card with missing artwork at the top of the list. The
    // returned id is what `searchCandidate` and the other model calls take.
    QUuid addFileWithoutArt(const QString &artist, const QString &title)
    {
        const QString name = ArtworkService::suggestedFilename(artist, title);
        const TrackInfo tags{artist, title, "Album", artist, "Jazz", "1957"};
        {
            // The fakes read `world` as well; edits from the test take its mutex, as the catalogue
            // insert below does too.
            QMutexLocker lock(&world->mutex);
            world->files.insert(name, FakeFile{.tags = tags, .needsReplacement = true});
        }
        ArtworkCandidate card{.sourceURL = QUrl::fromLocalFile("/music/" + name)};
        card.artist = artist;
        card.title = title;
        card.originalInfo = tags;
        card.artworkMissing = true;
        card.lookupState = ArtworkLookupState::audited;
        card.processed = true;
        model->artworkCandidatesModel()->insertAtTop({card});
        return card.id;
    }

private slots:
    // Test mode keeps standard paths away from the user's own, and the loopback allowance lets the
    // search base be 127.0.0.1. Covers 1–6 are served at `/img/c1.png` … `/img/c6.png`, in the
    // colour order listed.
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        PublicAddress::setLoopbackAllowedForTesting(true);
        server = std::make_unique<LoopbackServer>();
        ImageSearchHost::setSearchBaseForTesting(QUrl(server->base()));
        const QList<QColor> colours{Qt::red, Qt::green, Qt::blue, Qt::cyan, Qt::magenta, Qt::yellow};
        for (int i = 0; i < 6; ++i) {
            covers.append(png(colours[i]));
            server->on(QStringLiteral("/img/c%1.png").arg(i + 1), LoopbackServer::bytes(covers.last(), "image/png"));
        }
        // `lazy1` serves `covers[2]` and `lazy2` serves `covers[3]`, while both lazy thumbnails
        // are `covers[0]`. So the lazy test's expected `covers[2]` and `covers[3]` can only come
        // from the full-size images.
        for (int i = 1; i <= 2; ++i) {
            server->on(QStringLiteral("/img/lazy%1.png").arg(i), LoopbackServer::bytes(covers[i + 1], "image/png"));
            server->on(QStringLiteral("/img/lazy-thumb%1.png").arg(i), LoopbackServer::bytes(covers[0], "image/png"));
        }
        const QByteArray page = resultsPage(server->base());
        // Answers only `/search`; for any other path this handler gives no response. A query
        // containing "Lazy" gets `lazyResultsPage`, and any other query gets the six-result page
        // with an explicit HTML content type.
        server->setHandler([page](const LoopbackServer::Request &request) -> std::optional<LoopbackServer::Response> {
            if (request.path != "/search")
                return std::nullopt;
            if (request.item("q").contains("Lazy"))
                return LoopbackServer::text(lazyResultsPage());
            LoopbackServer::Response response = LoopbackServer::text(page);
            response.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/html; charset=utf-8")));
            // A page that never answers, for the stop below.
            response.stall = request.item("q").contains("Silent");
            return response;
        });
    }

    // A new world and model per test, so cards, catalogue entries and gates never carry over
    // between tests.
    void init()
    {
        world = std::make_shared<World>();
        model = std::make_unique<TunelarchModel>();
        model->setOnlineLookups(World::lookups(world));
    }

    // The model goes first. Releasing the gates then lets any fake lookup still waiting finish, so
    // the pool can drain. Finally, objects queued with `deleteLater` are destroyed before the next
    // test starts.
    void cleanup()
    {
        model.reset();
        world->gates.releaseAll();
        QVERIFY(onlineThreadPool()->waitForDone(WorkCaps::inProcessMs())); // fake lookups only
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void cleanupTestCase()
    {
        // Objects still queued for deletion are destroyed while the server they may have talked to
        // still exists.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        server.reset();
    }

    // Waits first for the automatic search to be running, then for the card to be ready. The query
    // is "<artist> - <title> album art" with `tbm=isch`.
    void hiddenSearchFillsTheCard()
    {
        const QUuid id = addFileWithoutArt("John Coltrane", "Blue Train");
        model->searchCandidate(id);
        QTRY_COMPARE_WITH_TIMEOUT(model->automaticArtworkSearches.size(), 1, hiddenSearchMs);
        QTRY_COMPARE_WITH_TIMEOUT(model->artworkCandidatesModel()->card(id)->lookupState, ArtworkLookupState::ready,
                                  hiddenSearchMs);

        const ArtworkCandidate card = *model->artworkCandidatesModel()->card(id);
        QCOMPARE(card.lookupMessage, QStringLiteral("5 Google Images options found"));
        // The page lists six results; the card holds five, in page order, `covers[0]` to
        // `covers[4]`.
        QCOMPARE(card.covers.size(), 5);
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(card.covers[i].data, covers[i]);
            QVERIFY2(card.covers[i].sourceContext.endsWith(" | John Coltrane - Blue Train album art"),
                     qPrintable(card.covers[i].sourceContext));
        }
        QCOMPARE(card.selectedCoverIndex, 0);
        QVERIFY(model->automaticArtworkSearches.isEmpty());
        QVERIFY(!model->artworkSearchActive());
        // The server keeps the requests it receives, so only the last `/search` is checked.
        const QList<LoopbackServer::Request> searches = server->requests("/search");
        QVERIFY(!searches.isEmpty());
        QCOMPARE(searches.last().item("q"), QStringLiteral("John Coltrane - Blue Train album art"));
        QCOMPARE(searches.last().item("tbm"), QStringLiteral("isch"));
    }

    // The results page of the real search lays out by its width and loads
    // thumbnails as they come into view: the hidden search sees them.
    void hiddenSearchSeesThumbnailsThatLoadInView()
    {
        // "Lazy" in the artist name puts "Lazy" in the query, which routes the search to the lazy
        // results page.
        const QUuid id = addFileWithoutArt("Lazy Artist", "Scrolled");
        model->searchCandidate(id);
        QTRY_COMPARE_WITH_TIMEOUT(model->artworkCandidatesModel()->card(id)->lookupState, ArtworkLookupState::ready,
                                  hiddenSearchMs);
        const ArtworkCandidate card = *model->artworkCandidatesModel()->card(id);
        QCOMPARE(card.lookupMessage, QStringLiteral("2 Google Images options found"));
        QCOMPARE(card.covers.size(), 2);
        QCOMPARE(card.covers[0].data, covers[2]);
        QCOMPARE(card.covers[1].data, covers[3]);
    }

    // With no network the search page does not load: no image of the
    // browser's own page ends up on the card; the catalogue answers instead.
    void offlineSearchFallsBackToTheCatalogue()
    {
        // A server opened and closed within this scope leaves a port with nothing listening on it.
        quint16 closedPort;
        {
            LoopbackServer gone;
            closedPort = gone.port();
        }
        ImageSearchHost::setSearchBaseForTesting(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(closedPort)));
        const QUuid id = addFileWithoutArt("Offline Artist", "No Network");
        {
            QMutexLocker lock(&world->mutex);
            // The catalogue is keyed by title here. Its two matches are `covers[4]` and
            // `covers[5]`, so the first, `covers[4]`, becomes the selected cover.
            world->catalogue.insert("No Network", {CoverMatch{.data = covers[4], .artist = "Offline Artist",
                                                              .title = "No Network", .album = "Catalogue"},
                                                   CoverMatch{.data = covers[5], .artist = "Offline Artist",
                                                              .title = "No Network", .album = "Catalogue"}});
        }
        model->searchCandidate(id);
        QTRY_COMPARE_WITH_TIMEOUT(model->artworkCandidatesModel()->card(id)->lookupState, ArtworkLookupState::ready,
                                  hiddenSearchMs);
        // Restored before any check, because a failing `QCOMPARE` returns at once and would leave
        // later tests aimed at the closed port.
        ImageSearchHost::setSearchBaseForTesting(QUrl(server->base()));
        const ArtworkCandidate card = *model->artworkCandidatesModel()->card(id);
        QCOMPARE(card.lookupMessage, QStringLiteral("Google was unavailable · 2 catalogue options found"));
        QCOMPARE(card.covers.size(), 2);
        QCOMPARE(card.covers[0].data, covers[4]);
        QCOMPARE(card.selectedCover()->data, covers[4]);
        QVERIFY(model->automaticArtworkSearches.isEmpty());
        QVERIFY(!model->artworkSearchActive());
    }

    // Removing a card closes its window on the screen and ends its hidden page.
    void removingACardClosesItsWindows()
    {
        // "Silent" in the query makes the results page stall, so the hidden search stays active
        // while the window is opened.
        const QUuid id = addFileWithoutArt("Silent Artist", "Quiet Song");
        model->searchCandidate(id);
        QTRY_COMPARE_WITH_TIMEOUT(model->automaticArtworkSearches.size(), 1, hiddenSearchMs);
        model->openArtworkSearch(id);
        QCOMPARE(model->artworkSearchWindows.size(), 1);
        QWidget *shown = nullptr;
        // The shown window is found among top-level widgets by its title and visibility; the last
        // match wins.
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (widget->isVisible() && widget->windowTitle() == u"Choose album artwork")
                shown = widget;
        QVERIFY(shown);
        // A `QPointer` becomes null once the widget is deleted. Deletion may be deferred, hence
        // the retrying check at the end.
        QPointer<QWidget> window(shown);

        model->removeArtworkCandidate(id);
        QVERIFY(model->artworkSearchWindows.isEmpty());
        QVERIFY(model->automaticArtworkSearches.isEmpty());
        QVERIFY(!model->artworkSearchActive());
        QVERIFY(!window || !window->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!window, WorkCaps::inProcessMs());
        // The hidden search's own view went too.
        for (QWidget *widget : QApplication::topLevelWidgets())
            QVERIFY2(!widget->isVisible(), widget->metaObject()->className());
    }

    void stopCancelsALoadingPage()
    {
        const QUuid id = addFileWithoutArt("Silent Artist", "Quiet Song");
        // The stalled "Silent" page keeps the search in flight, so the stop meets a page that is
        // still loading.
        model->searchCandidate(id);
        QTRY_COMPARE_WITH_TIMEOUT(model->automaticArtworkSearches.size(), 1, hiddenSearchMs);
        model->stopArtworkProcessing();
        QVERIFY(model->automaticArtworkSearches.isEmpty());
        QCOMPARE(model->artworkCandidatesModel()->card(id)->lookupState, ArtworkLookupState::stopped);
        // Gives any late callback from the cancelled page time to arrive; the state must still
        // read stopped afterwards.
        QTest::qWait(200);
        QCOMPARE(model->artworkCandidatesModel()->card(id)->lookupState, ArtworkLookupState::stopped);
    }
};

int main(int argc, char **argv)
{
    // WebEngine's Quick side must be initialised before the application object exists.
    // `QApplication` is used because the search windows are widgets.
    QtWebEngineQuick::initialize();
    QApplication app(argc, argv);
    OnlineWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_onlinewindow.moc"
