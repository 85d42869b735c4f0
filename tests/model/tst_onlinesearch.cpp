// The online search of the review list, driven through the real model with
// fake image-search controllers and fake file and catalogue lookups whose
// answers are held back until the test lets them go.

#include "LoopbackServer.h"
#include "OnlineFakes.h"
#include "WorkCaps.h"
#include "model/OnlineWork.h"
#include "model/SearchControllers.h"
#include "model/TunelarchModel.h"
#include "records/ArtworkCandidate.h"
#include "records/FileNames.h"
#include "sources/WebRequest.h"

#include <QHash>
#include <QMutex>
#include <QSet>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QWaitCondition>

#include <memory>

using namespace std::chrono_literals;

using namespace OnlineFakes;

namespace {

// Builds a 64-byte image whose every byte is the fill character. Different fills give different
// bytes, and that is how the tests tell covers apart: 'e' marks embedded art, 'a' onward marks
// image results and 'c' onward marks catalogue covers.
QByteArray image(char fill) { return QByteArray(64, fill); }

// Derives the rest of the tags from the arguments. For example, tags("Anna Lee", "Night Drive")
// gives album "Album of Night Drive", album artist "Anna Lee", genre "Pop" and release date
// "2020". refreshesOutOfOrder relies on that album staying put when a source leaves the album
// empty.
TrackInfo tags(const QString &artist, const QString &title, const QString &genre = QStringLiteral("Pop"))
{
    return TrackInfo{artist, title, QStringLiteral("Album of ") + title, artist, genre, QStringLiteral("2020")};
}

// Pairs an image with the page context that the image search reports for it. The context becomes
// the metadata lookup key, and tests watch that lookup through gates named "meta:wide " plus the
// context.
GoogleArtworkResult result(char fill, const QString &context) { return GoogleArtworkResult{image(fill), context}; }

} // namespace

// init() gives every test a fresh model, world and search factory. cleanup() opens every held gate
// before the model goes, then waits for the online pool. Because of this, no lookup or queue state
// carries over from one test to the next.
class OnlineSearchTest : public QObject {
    Q_OBJECT

private:
    // Rebuilt in init() for each test, so no queue, stop flag or search map survives from an
    // earlier test.
    std::unique_ptr<TunelarchModel> model;
    // Holds the files, metadata, catalogue covers and gates that the lookups answer from. Tests
    // take world->mutex before inserting, because lookups can run off the test thread; cleanup
    // waits for the online thread pool for the same reason.
    std::shared_ptr<World> world;
    // Keeps every controller the model creates in made, in creation order. Tests index or find a
    // record to fire its callbacks and to read query, limit, shows, cancels and alive.
    std::shared_ptr<FakeSearchFactory> searches;

    ArtworkCandidateListModel *list() const { return model->artworkCandidatesModel(); }
    // Unwraps with value(), so callers pass only ids that are still in the list.
    ArtworkCandidate card(const QUuid &id) const { return list()->card(id).value(); }

    // An audited card for a file of the fake world; returns its id.
    QUuid addCard(const QString &fileName, const FakeFile &file)
    {
        {
            // The file is registered before the card exists, so any lookup started for the card
            // can find it.
            QMutexLocker lock(&world->mutex);
            world->files.insert(fileName, file);
        }
        // The card's path is /music/ plus the file name. fileName() takes the name back from this
        // URL to build gate keys such as "read:" plus the name.
        ArtworkCandidate c{.sourceURL = QUrl::fromLocalFile(QStringLiteral("/music/") + fileName)};
        c.artist = file.tags.artist;
        c.title = file.tags.title;
        c.album = file.tags.album;
        c.albumArtist = file.tags.albumArtist;
        c.genre = file.tags.genre;
        c.releaseDate = file.tags.releaseDate;
        // Keeps the tags as they were read. preflightOutcomes checks that they still equal the
        // read tags after the search has changed the editable fields.
        c.originalInfo = file.tags;
        c.originalArtwork = file.art;
        // Embedded art becomes cover 0, carrying the file's own tags. A card with art therefore
        // starts with one cover and a card without art starts with none. automaticSearchEnds
        // counts its expected covers on top of this.
        if (file.art)
            c.covers = {CoverMatch{.data = *file.art, .artist = file.tags.artist, .title = file.tags.title,
                                   .album = file.tags.album, .albumArtist = file.tags.albumArtist,
                                   .genre = file.tags.genre, .releaseDate = file.tags.releaseDate}};
        c.artworkMissing = !file.art;
        // Cards start as if the local audit had already finished. queueingRules shows that a
        // search request is ignored while an audit is still active.
        c.lookupState = ArtworkLookupState::audited;
        c.lookupMessage = QStringLiteral("Local audit complete");
        c.processed = true;
        list()->insertAtTop({c});
        // insertAtTop puts new cards first; keep list order = order of adding.
        list()->setCards([&] {
            QList<ArtworkCandidate> cards = list()->cards();
            cards.move(0, cards.size() - 1);
            return cards;
        }());
        return c.id;
    }

    // A complete, well-named file whose cover is fine: the search changes nothing.
    QUuid addFinishedFile(const QString &artist, const QString &title)
    {
        // The file gets exactly the suggested name. With full tags and good art, the preflight
        // then finds nothing to change and ends unchanged.
        const QString name = ArtworkService::suggestedFilename(artist, title);
        return addCard(name, FakeFile{.tags = tags(artist, title), .art = image('e')});
    }

    // A file without artwork: the search goes on to the hidden image search.
    QUuid addFileWithoutArt(const QString &artist, const QString &title, const QString &genre = "Pop")
    {
        const QString name = ArtworkService::suggestedFilename(artist, title);
        // needsReplacement with no art sends the preflight on to the hidden image search, whose
        // query is "<artist> - <title> album art".
        return addCard(name, FakeFile{.tags = tags(artist, title, genre), .needsReplacement = true});
    }

    // Gate keys are built from this name, so it must match the key used in addCard.
    QString fileName(const QUuid &id) const { return card(id).sourceURL.fileName(); }

    // Counts across the whole list. For example, sevenCardsRunFiveAtOnce expects 5 unchanged and 2
    // ready.
    int countIn(ArtworkLookupState state) const
    {
        int n = 0;
        for (const ArtworkCandidate &c : list()->cards())
            n += c.lookupState == state ? 1 : 0;
        return n;
    }

private slots:
    // Qt's test mode points QStandardPaths at test locations, so the model does not write into the
    // user's real directories.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Lookups and the controller factory are installed before any card is added, so every search a
    // test starts goes through this world and factory.
    void init()
    {
        world = std::make_shared<World>();
        searches = std::make_shared<FakeSearchFactory>();
        model = std::make_unique<TunelarchModel>();
        model->setOnlineLookups(World::lookups(world));
        model->setArtworkSearchControllerFactory(searches);
    }

    void cleanup()
    {
        // Gates are opened before waiting. A lookup blocked on a held gate would otherwise keep
        // its pool thread until the cap runs out and fail the check below.
        world->gates.releaseAll();
        model.reset();
        QVERIFY(onlineThreadPool()->waitForDone(WorkCaps::inProcessMs())); // fake lookups only
    }

    // Seven cards share five slots. Holding every read lets the test free one slot at a time and
    // watch a waiting card take it.
    void sevenCardsRunFiveAtOnce()
    {
        QList<QUuid> ids;
        for (int i = 1; i <= 7; ++i) {
            const QString artist = QStringLiteral("Artist %1").arg(i);
            const QString title = QStringLiteral("Song %1").arg(i);
            // Two files carry a name other than the suggested one: they end ready to change.
            if (i == 2 || i == 5)
                ids.append(addCard(QStringLiteral("track %1.mp3").arg(i),
                                   FakeFile{.tags = tags(artist, title), .art = image('e')}));
            else
                ids.append(addFinishedFile(artist, title));
            // Each card's preflight blocks at its read until the test releases that gate.
            world->gates.hold(QStringLiteral("read:") + fileName(ids.last()));
        }

        model->queueOnlineSearch(ids);
        // The status is already set when queueOnlineSearch returns: five cards in list order start
        // at once and the last two wait.
        QCOMPARE(model->status(), QStringLiteral("Searching 5 files now · 2 waiting…"));
        QVERIFY(model->artworkSearchActive());
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(card(ids[i]).lookupState, ArtworkLookupState::checking);
            QCOMPARE(card(ids[i]).lookupMessage, QStringLiteral("Searching metadata…"));
        }
        // Waiting cards are pending, with processed cleared, until a slot frees.
        for (int i = 5; i < 7; ++i) {
            QCOMPARE(card(ids[i]).lookupState, ArtworkLookupState::pending);
            QCOMPARE(card(ids[i]).lookupMessage, QStringLiteral("Waiting for online search"));
            QVERIFY(!card(ids[i]).processed);
        }
        for (int i = 0; i < 5; ++i)
            QTRY_COMPARE(world->gates.arrivals(QStringLiteral("read:") + fileName(ids[i])), 1);
        // The sixth card has not asked for its file, because no slot is free yet.
        QCOMPARE(world->gates.arrivals(QStringLiteral("read:") + fileName(ids[5])), 0);

        // The first card finishes unchanged, and the sixth card moves to checking at once.
        // "Searching 5 files now" stays at five while the waiting count drops to 1.
        world->gates.release(QStringLiteral("read:") + fileName(ids[0]));
        QTRY_COMPARE(card(ids[0]).lookupState, ArtworkLookupState::unchanged);
        QCOMPARE(card(ids[0]).lookupMessage, QStringLiteral("No changes needed"));
        QCOMPARE(card(ids[5]).lookupState, ArtworkLookupState::checking);
        QCOMPARE(model->status(), QStringLiteral("Searching 5 files now · 1 waiting…"));

        // File 2 is named "track 2.mp3", not the suggested name, so it ends ready instead of
        // unchanged. The seventh card takes its slot, leaving 0 waiting.
        world->gates.release(QStringLiteral("read:") + fileName(ids[1]));
        QTRY_COMPARE(card(ids[1]).lookupState, ArtworkLookupState::ready);
        QCOMPARE(card(ids[1]).lookupMessage, QStringLiteral("Checked · changes ready for review"));
        QCOMPARE(card(ids[6]).lookupState, ArtworkLookupState::checking);
        QCOMPARE(model->status(), QStringLiteral("Searching 5 files now · 0 waiting…"));

        for (int i = 2; i < 7; ++i)
            world->gates.release(QStringLiteral("read:") + fileName(ids[i]));
        QTRY_VERIFY(!model->artworkSearchActive());
        // Files 2 and 5 are the two with other names, so the final report counts 2 ready and the
        // other five end unchanged.
        QCOMPARE(model->status(), QStringLiteral("Search complete. 2 files ready to change."));
        QCOMPARE(countIn(ArtworkLookupState::unchanged), 5);
        QCOMPARE(countIn(ArtworkLookupState::ready), 2);
    }

    void queueingRules()
    {
        const QUuid a = addFinishedFile("Anna", "One");
        const QUuid b = addFinishedFile("Anna", "Two");
        world->gates.hold(QStringLiteral("read:") + fileName(a));

        // While the audit is active the request is dropped entirely: the status stays "Auditing"
        // and the card stays audited.
        model->setAuditActive(true);
        model->setStatus(QStringLiteral("Auditing"));
        model->searchCandidate(a);
        QCOMPARE(model->status(), QStringLiteral("Auditing"));
        QCOMPARE(card(a).lookupState, ArtworkLookupState::audited);
        model->setAuditActive(false);

        // A request for a card already queued, or for an id that is not in the list, adds nothing
        // and reports that no more files need searching.
        model->searchCandidate(a);
        QCOMPARE(model->status(), QStringLiteral("Searching 1 file now · 0 waiting…"));
        model->searchCandidate(a);
        QCOMPARE(model->status(), QStringLiteral("No additional files in this view need searching."));
        model->searchCandidate(QUuid::createUuid());
        QCOMPARE(model->status(), QStringLiteral("No additional files in this view need searching."));

        // Complete cards need no attention: nothing to search.
        model->searchAllIssues();
        // searchAllIssues passes over b, because complete tags, good art and the suggested name
        // leave it nothing to do.
        QCOMPARE(model->status(), QStringLiteral("No additional files in this view need searching."));
        QCOMPARE(card(b).lookupState, ArtworkLookupState::audited);

        world->gates.release(QStringLiteral("read:") + fileName(a));
        // Once a's read returns, the batch of one ends with no ready card, which gives the "No
        // changes are needed" wording.
        QTRY_COMPARE(model->status(), QStringLiteral("Search complete. No changes are needed."));
    }

    void preflightOutcomes_data()
    {
        // Each row gives the file name, the tags read, whether art is embedded, whether it needs
        // replacing, what enrichment returns and the link tag. It then gives the expected state,
        // message, manual status and genre.
        QTest::addColumn<QString>("name");
        QTest::addColumn<TrackInfo>("read");
        QTest::addColumn<bool>("hasArt");
        QTest::addColumn<bool>("needsReplacement");
        QTest::addColumn<std::optional<TrackInfo>>("enriched");
        QTest::addColumn<QString>("link"); // in the file's tags
        QTest::addColumn<ArtworkLookupState>("state");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("manualStatus");
        QTest::addColumn<QString>("genre");

        const TrackInfo complete = tags("Anna Lee", "Night Drive", "Synthpop");
        // The complete tags with only the genre emptied: the gap that enrichment is expected to
        // fill.
        TrackInfo noGenre = complete;
        noGenre.genre.clear();
        const QString good = ArtworkService::suggestedFilename("Anna Lee", "Night Drive");
        const QString catalogueNote =
            "Catalogue search filled the reliable fields; remaining fields could not be confirmed.";

        QTest::newRow("complete, well named") << good << complete << true << false << std::optional<TrackInfo>() << ""
                                              << ArtworkLookupState::unchanged << "No changes needed" << ""
                                              << "Synthpop";
        // Same tags as the row above but a different file name. The rename alone is enough to make
        // the card ready.
        QTest::newRow("complete, other name") << "night.mp3" << complete << true << false
                                              << std::optional<TrackInfo>() << "" << ArtworkLookupState::ready
                                              << "Checked · changes ready for review" << "" << "Synthpop";
        // Enrichment returns the complete tags, so the empty genre becomes Synthpop and the card
        // is ready to change.
        QTest::newRow("catalogue fills the gap")
            << good << noGenre << true << false << std::optional<TrackInfo>(complete) << "" << ArtworkLookupState::ready
            << "Checked · changes ready for review" << "" << "Synthpop";
        // Nothing enriches the tags, so the genre stays empty. The card is ready with fields left
        // editable, and manualArtworkStatus carries catalogueNote.
        QTest::newRow("gap stays") << "night.mp3" << noGenre << true << false << std::optional<TrackInfo>() << ""
                                   << ArtworkLookupState::ready << "Checked · some metadata remains editable"
                                   << catalogueNote << "";
        // The link goes with the tags to the lookup that reads the video's metadata.
        QTest::newRow("the video's metadata fills the gap")
            << good << noGenre << true << false << std::optional<TrackInfo>(complete)
            << "https://www.youtube.com/watch?v=tunelarch42" << ArtworkLookupState::ready
            << "Checked · changes ready for review" << "" << "Synthpop";
        // Both art rows set needsReplacement. Missing art and unsuitable art lead to the same
        // searching state, with different messages.
        QTest::newRow("artwork missing") << good << complete << false << true << std::optional<TrackInfo>() << ""
                                         << ArtworkLookupState::searching << "Artwork missing · searching…" << ""
                                         << "Synthpop";
        QTest::newRow("artwork unsuitable") << good << complete << true << true << std::optional<TrackInfo>() << ""
                                            << ArtworkLookupState::searching
                                            << "Artwork is small or unsuitable · searching…" << "" << "Synthpop";
    }

    void preflightOutcomes()
    {
        QFETCH(QString, name);
        QFETCH(TrackInfo, read);
        QFETCH(bool, hasArt);
        QFETCH(bool, needsReplacement);
        QFETCH(std::optional<TrackInfo>, enriched);
        QFETCH(QString, link);
        QFETCH(ArtworkLookupState, state);
        QFETCH(QString, message);
        QFETCH(QString, manualStatus);
        QFETCH(QString, genre);

        // The row's fields are built into one file. Art is added only when hasArt is set, so
        // art-less rows leave it unset.
        FakeFile file{.tags = read, .needsReplacement = needsReplacement, .enriched = enriched, .link = link};
        if (hasArt)
            file.art = image('e');
        const QUuid id = addCard(name, file);
        model->searchCandidate(id);
        // The test waits only until the card leaves checking. The row's state is either final or
        // searching, and searching stays until the hidden search reports.
        QTRY_VERIFY(card(id).lookupState != ArtworkLookupState::checking);

        const ArtworkCandidate c = card(id);
        QCOMPARE(c.lookupState, state);
        QCOMPARE(c.lookupMessage, message);
        QCOMPARE(c.manualArtworkStatus, manualStatus);
        QCOMPARE(c.genre, genre);
        QCOMPARE(c.originalInfo, std::optional<TrackInfo>(read));
        // The preflight adds no covers of its own: the count is just the embedded art.
        QCOMPARE(c.covers.size(), hasArt ? 1 : 0);
        // A searching card has exactly one hidden controller with the "album art" query, at most
        // five results and never shown. Any other outcome is processed and committable, with no
        // controller made.
        if (state == ArtworkLookupState::searching) {
            // The hidden image search runs for the card, at most five images.
            QCOMPARE(searches->made.size(), 1);
            QCOMPARE(searches->made[0]->query, QStringLiteral("Anna Lee - Night Drive album art"));
            QCOMPARE(searches->made[0]->limit, 5);
            QCOMPARE(searches->made[0]->shows, 0);
            QVERIFY(model->artworkSearchActive());
        } else {
            QVERIFY(c.processed);
            QVERIFY(c.canCommit());
            QVERIFY(searches->made.isEmpty());
            QVERIFY(!model->artworkSearchActive());
        }
    }

    void unreadableTagsFallBackToTheFileName()
    {
        // With the tag read failing, the title comes from the file name without its extension, and
        // every other field stays empty.
        const QUuid id = addCard("Night Drive.mp3", FakeFile{.art = image('e'), .readFails = true});
        model->searchCandidate(id);
        QTRY_VERIFY(card(id).processed);
        QCOMPARE(card(id).originalInfo, std::optional<TrackInfo>(TrackInfo{.title = "Night Drive"}));
    }

    void automaticSearchEnds_data()
    {
        // Inputs are the number of image results, embedded art, whether metadata exists for the
        // first image's context, and the number of catalogue covers. Expected are the state,
        // message, cover count, fill of cover 0, the artist, and whether cover 0 is already marked
        // as read.
        QTest::addColumn<int>("results");
        QTest::addColumn<bool>("hasArt");
        QTest::addColumn<bool>("metadataFound");
        QTest::addColumn<int>("catalogueCovers");
        QTest::addColumn<ArtworkLookupState>("state");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("coverCount");
        QTest::addColumn<char>("selectedFill");
        QTest::addColumn<QString>("artist");
        QTest::addColumn<bool>("marked");

        // Three images with no art give covers 'a', 'b' and 'c'. Metadata for the first context
        // sets Found Artist and marks cover 0.
        QTest::newRow("3 images") << 3 << false << true << 0 << ArtworkLookupState::ready
                                  << "3 Google Images options found" << 3 << 'a' << "Found Artist" << true;
        // With no metadata the card keeps its own artist, and cover 0 is left unmarked.
        QTest::newRow("1 image, no metadata") << 1 << false << false << 0 << ArtworkLookupState::ready
                                              << "1 Google Images option found" << 1 << 'a' << "Anna Lee" << false;
        // Embedded art stays first as 'e' and the image follows it, giving 1 + 1 = 2 covers. The
        // message then speaks of alternatives.
        QTest::newRow("1 image beside embedded art")
            << 1 << true << true << 0 << ArtworkLookupState::ready << "Existing artwork kept · 1 Google alternatives found"
            << 2 << 'e' << "Found Artist" << true;
        QTest::newRow("3 images beside embedded art")
            << 3 << true << false << 0 << ArtworkLookupState::ready << "Existing artwork kept · 3 Google alternatives found"
            << 4 << 'e' << "Anna Lee" << false;
        // With no image results, the catalogue covers take their place, and their artist replaces
        // the card's.
        QTest::newRow("no images, 1 catalogue cover")
            << 0 << false << false << 1 << ArtworkLookupState::ready << "Google was unavailable · 1 catalogue option found"
            << 1 << 'c' << "Catalogue Artist" << false;
        QTest::newRow("no images, 3 catalogue covers")
            << 0 << false << false << 3 << ArtworkLookupState::ready << "Google was unavailable · 3 catalogue options found"
            << 3 << 'c' << "Catalogue Artist" << false;
        // Embedded art leads, followed by three catalogue covers, giving 1 + 3 = 4. The message
        // names the kept art and the unavailable image search, not the catalogue count.
        QTest::newRow("no images, embedded art, catalogue")
            << 0 << true << false << 3 << ArtworkLookupState::ready << "Existing artwork kept · Google was unavailable"
            << 4 << 'e' << "Catalogue Artist" << false;
        QTest::newRow("no images, embedded art only")
            << 0 << true << false << 0 << ArtworkLookupState::ready << "Existing artwork kept · Google was unavailable"
            << 1 << 'e' << "Anna Lee" << false;
        // Nothing anywhere gives noMatch with no covers. The fill '-' is never compared, because
        // coverCount is 0.
        QTest::newRow("nothing at all") << 0 << false << false << 0 << ArtworkLookupState::noMatch << "Nothing found"
                                        << 0 << '-' << "Anna Lee" << false;
    }

    void automaticSearchEnds()
    {
        QFETCH(int, results);
        QFETCH(bool, hasArt);
        QFETCH(bool, metadataFound);
        QFETCH(int, catalogueCovers);
        QFETCH(ArtworkLookupState, state);
        QFETCH(QString, message);
        QFETCH(int, coverCount);
        QFETCH(char, selectedFill);
        QFETCH(QString, artist);
        QFETCH(bool, marked);

        const QString name = ArtworkService::suggestedFilename("Anna Lee", "Night Drive");
        // needsReplacement always carries the preflight on to the hidden search, whether art is
        // present or not.
        FakeFile file{.tags = tags("Anna Lee", "Night Drive", "Synthpop"), .needsReplacement = true};
        if (hasArt)
            file.art = image('e');
        const QUuid id = addCard(name, file);

        // Image i has fill 'a' + i and context "context i", so the test can locate each one among
        // the covers.
        QList<GoogleArtworkResult> found;
        for (int i = 0; i < results; ++i)
            found.append(result(char('a' + i), QStringLiteral("context %1").arg(i)));
        {
            QMutexLocker lock(&world->mutex);
            // The key is for the first image's context, so only the first image gets metadata.
            if (metadataFound)
                // The catalogue knows no genre: the card keeps its own.
                world->metadata.insert("wide context 0",
                                       MetadataMatch{"Found Artist", "Found Title", "Found Album", "Found Artist", "",
                                                     "2001", "rec-1", "rel-1", "group-1"});
            // Catalogue covers use fills from 'c' upward and release ids rel-0, rel-1, and so on,
            // all under the artist "Catalogue Artist".
            QList<CoverMatch> catalogue;
            for (int i = 0; i < catalogueCovers; ++i)
                catalogue.append(CoverMatch{.data = image(char('c' + i)), .artist = "Catalogue Artist",
                                            .title = "Night Drive", .album = "Catalogue Album",
                                            .releaseID = QStringLiteral("rel-%1").arg(i)});
            // Keyed by the title. The zero case leaves the key absent, so the catalogue finds
            // nothing.
            if (catalogueCovers > 0)
                world->catalogue.insert("Night Drive", catalogue);
        }

        model->searchCandidate(id);
        QTRY_COMPARE(card(id).lookupState, ArtworkLookupState::searching);
        QCOMPARE(searches->made.size(), 1);
        // The test acts as the page and hands the prepared images straight to the model's
        // callback.
        searches->made[0]->callbacks.onAutomaticResults(found);
        QTRY_VERIFY(card(id).lookupState != ArtworkLookupState::searching);

        const ArtworkCandidate c = card(id);
        QCOMPARE(c.lookupState, state);
        QCOMPARE(c.lookupMessage, message);
        QCOMPARE(c.covers.size(), coverCount);
        QVERIFY(c.processed);
        if (coverCount > 0) {
            QCOMPARE(c.selectedCoverIndex, 0);
            QCOMPARE(c.covers[0].data, image(selectedFill));
            QVERIFY(!c.artworkMissing);
        } else {
            QVERIFY(c.artworkMissing);
        }
        QCOMPARE(c.artist, artist);
        // Whatever the source, a genre the catalogue did not give stays.
        QCOMPARE(c.genre, QStringLiteral("Synthpop"));
        // When metadata is found, every cover carries its artist and release group, including
        // embedded art and later images.
        if (metadataFound) {
            for (const CoverMatch &cover : c.covers) {
                QCOMPARE(cover.artist, QStringLiteral("Found Artist"));
                QCOMPARE(cover.releaseGroupID, QStringLiteral("group-1"));
            }
        }
        // Images keep their order after any embedded art. For example, 3 results put "context 2"
        // on the last cover.
        if (results > 0)
            QCOMPARE(c.covers.last().sourceContext, QStringLiteral("context %1").arg(results - 1));
        // A search that ends by its own report leaves the map without ever being cancelled.
        QCOMPARE(model->automaticArtworkSearches.size(), 0);
        QCOMPARE(searches->made[0]->cancels, 0);

        // A marked cover 0 is not looked up again when chosen; an unmarked
        // image cover is.
        if (results > 0) {
            // This picks the first image, at index 1 behind embedded art or at 0 otherwise. A
            // lookup is skipped only when that image is a marked cover 0. In "1 image beside
            // embedded art", the image sits at index 1, so it is read again.
            model->selectArtworkCover(hasArt ? 1 : 0, id);
            QCOMPARE(model->metadataLookupIDs().contains(id), !(marked && !hasArt));
        }
    }

    void silentImageSearchTimesOutToTheCatalogue()
    {
        // The controller never reports here. After 50 ms the model cancels it once and falls back
        // to the catalogue, which gives the one option below.
        model->setAutomaticSearchTimeout(50ms);
        const QUuid id = addFileWithoutArt("Anna Lee", "Night Drive");
        {
            QMutexLocker lock(&world->mutex);
            world->catalogue.insert("Night Drive", {CoverMatch{.data = image('c'), .artist = "Anna Lee",
                                                               .title = "Night Drive"}});
        }
        model->searchCandidate(id);
        QTRY_COMPARE(card(id).lookupState, ArtworkLookupState::ready);
        QCOMPARE(card(id).lookupMessage, QStringLiteral("Google was unavailable · 1 catalogue option found"));
        QCOMPARE(searches->made.size(), 1);
        QCOMPARE(searches->made[0]->cancels, 1);
        QTRY_VERIFY(!searches->made[0]->alive);
        QVERIFY(model->automaticArtworkSearches.isEmpty());
        QVERIFY(!model->artworkSearchActive());

        // The page reporting after all changes nothing.
        searches->made[0]->callbacks.onAutomaticResults({result('z', "late")});
        // A report after the timeout adds no cover and starts no metadata lookup for its context.
        QTest::qWait(20);
        QCOMPARE(card(id).covers.size(), 1);
        QCOMPARE(world->gates.arrivals("meta:wide late"), 0);
    }

    void stopAndResume()
    {
        // One finished card, three in the hidden image search, two in the
        // preflight, four waiting.
        const QUuid done = addFinishedFile("Done", "Already");
        // This card ends unchanged before the batch starts. It is the one completed file that the
        // stop keeps.
        model->searchCandidate(done);
        QTRY_COMPARE(card(done).lookupState, ArtworkLookupState::unchanged);

        QList<QUuid> ids;
        // Cards 1 to 3 reach the hidden search, and cards 4 to 9 block at their reads. With five
        // slots, cards 4 and 5 sit in the preflight and 6 to 9 wait, giving 5 now and 4 waiting.
        for (int i = 1; i <= 9; ++i) {
            ids.append(addFileWithoutArt(QStringLiteral("Artist %1").arg(i), QStringLiteral("Song %1").arg(i)));
            if (i >= 4)
                world->gates.hold(QStringLiteral("read:") + fileName(ids.last()));
        }
        // The first card's image search comes back empty before the stop; its
        // catalogue fallback is still on its way when processing stops.
        world->gates.hold("covers:Song 1");

        model->queueOnlineSearch(ids);
        QTRY_COMPARE(searches->made.size(), 3);
        QTRY_COMPARE(countIn(ArtworkLookupState::searching), 3);
        QTRY_COMPARE(world->gates.arrivals(QStringLiteral("read:") + fileName(ids[4])), 1);
        QCOMPARE(model->status(), QStringLiteral("Searching 5 files now · 4 waiting…"));
        const auto first = searches->find("Artist 1 - Song 1 album art");
        QVERIFY(first);
        // Empty results send card 1 to its catalogue lookup, which blocks at the gate. Its
        // controller has already left the map, leaving 2.
        first->callbacks.onAutomaticResults({});
        QTRY_COMPARE(world->gates.arrivals("covers:Song 1"), 1);
        QCOMPARE(model->automaticArtworkSearches.size(), 2);

        // Every card in the batch becomes stopped: not processed and not committable, whatever
        // stage it had reached.
        model->stopArtworkProcessing();
        QCOMPARE(model->status(),
                 QStringLiteral("Processing stopped. 1 completed file kept; untouched files will be ignored."));
        QVERIFY(model->processingStopped());
        QVERIFY(!model->artworkSearchActive());
        QVERIFY(model->automaticArtworkSearches.isEmpty());
        for (const QUuid &id : ids) {
            QCOMPARE(card(id).lookupState, ArtworkLookupState::stopped);
            QCOMPARE(card(id).lookupMessage, QStringLiteral("Not processed"));
            QVERIFY(!card(id).processed);
            QVERIFY(!card(id).canCommit());
        }
        QCOMPARE(first->cancels, 0); // it had already reported
        // The two other controllers were still running, so each gets exactly one cancel.
        QList<std::shared_ptr<SearchRecord>> cancelled;
        for (const auto &record : std::as_const(searches->made))
            if (record != first)
                cancelled.append(record);
        QCOMPARE(cancelled.size(), 2);
        for (const auto &record : std::as_const(cancelled)) {
            QCOMPARE(record->cancels, 1);
            QTRY_VERIFY(!record->alive);
        }

        // Late results change nothing.
        world->gates.release(QStringLiteral("read:") + fileName(ids[3]));
        world->gates.release(QStringLiteral("read:") + fileName(ids[4]));
        cancelled[0]->callbacks.onAutomaticResults({result('a', "late one")});
        QTest::qWait(50);
        for (const QUuid &id : ids)
            QCOMPARE(card(id).lookupState, ArtworkLookupState::stopped);
        QCOMPARE(searches->made.size(), 3);
        QCOMPARE(world->gates.arrivals("meta:wide late one"), 0);
        model->stopArtworkProcessing(); // nothing running: nothing changes
        QCOMPARE(model->status(),
                 QStringLiteral("Processing stopped. 1 completed file kept; untouched files will be ignored."));

        // Resuming restarts every stopped card from a new preflight.
        world->gates.hold(QStringLiteral("read:") + fileName(ids[8]));
        // Resume requeues every stopped card. Five start at once, and the rest show "Waiting to
        // check", which is worded differently from first queuing.
        model->resumeArtworkProcessing();
        QVERIFY(!model->processingStopped());
        QCOMPARE(model->status(), QStringLiteral("Searching 5 files now · 4 waiting…"));
        QCOMPARE(card(ids[8]).lookupState, ArtworkLookupState::pending);
        QCOMPARE(card(ids[8]).lookupMessage, QStringLiteral("Waiting to check"));
        // A second read of card 1 shows its preflight runs again from the start, not from where it
        // stopped.
        QTRY_COMPARE(world->gates.arrivals(QStringLiteral("read:") + fileName(ids[0])), 2);
        // Cards 1 to 5 start again; the first five reach the image search.
        QTRY_COMPARE(searches->made.size(), 3 + 5);
        QCOMPARE(card(ids[0]).lookupState, ArtworkLookupState::searching);

        // The first card's old catalogue fallback lands now: it belongs to the
        // search before the stop and must not complete the new one.
        world->gates.release("covers:Song 1");
        QTest::qWait(50);
        QCOMPARE(card(ids[0]).lookupState, ArtworkLookupState::searching);
        // Neither does a late report of the old, cancelled controller.
        cancelled[1]->callbacks.onAutomaticResults({result('b', "older")});
        QTest::qWait(20);
        QCOMPARE(world->gates.arrivals("meta:wide older"), 0);

        // Looking up the same query now returns the controller made after resume, not the one from
        // before the stop.
        const auto second = searches->find("Artist 1 - Song 1 album art");
        QVERIFY(second != first);
        // Only the new controller's report completes card 1.
        second->callbacks.onAutomaticResults({result('n', "new")});
        QTRY_COMPARE(card(ids[0]).lookupState, ArtworkLookupState::ready);
        QCOMPARE(card(ids[0]).lookupMessage, QStringLiteral("1 Google Images option found"));
    }

    void resumeRefusals()
    {
        const QUuid id = addFileWithoutArt("Anna", "One");
        // With nothing stopped, resume does nothing, and the initial "Ready" status stays.
        model->resumeArtworkProcessing(); // not stopped
        QCOMPARE(model->status(), QStringLiteral("Ready"));
        world->gates.hold(QStringLiteral("read:") + fileName(id));
        model->searchCandidate(id);
        // Stopping while the read is held leaves zero completed files.
        model->stopArtworkProcessing();
        QCOMPARE(model->status(),
                 QStringLiteral("Processing stopped. 0 completed files kept; untouched files will be ignored."));
        model->setBusy(true);
        // Resume is refused while the model is busy: the stop flag and the stopped card both stay.
        model->resumeArtworkProcessing();
        QVERIFY(model->processingStopped());
        QCOMPARE(card(id).lookupState, ArtworkLookupState::stopped);
        model->setBusy(false);

        // Queuing another card clears the stop; the stopped card stays stopped.
        const QUuid other = addFinishedFile("Anna", "Two");
        // Queuing another card clears the stop flag without reviving the stopped card. With the
        // flag cleared, the later resume finds nothing to restart.
        model->searchCandidate(other);
        QVERIFY(!model->processingStopped());
        QCOMPARE(card(id).lookupState, ArtworkLookupState::stopped);
        model->resumeArtworkProcessing();
        QCOMPARE(card(id).lookupState, ArtworkLookupState::stopped);
    }

    // Every text the queue writes to the status line, in the order written:
    // queuing, each start, a stop, the resume and the starts it makes, and
    // the report once the last search has ended.
    void statusLineFollowsTheQueue()
    {
        // The first card's name differs from the suggested one, so it ends ready. The second is
        // finished, so it ends unchanged.
        const QUuid renamed = addCard(QStringLiteral("track 1.mp3"), FakeFile{.tags = tags("Anna", "One"), .art = image('e')});
        const QUuid finished = addFinishedFile("Anna", "Two");
        for (const QUuid &id : {renamed, finished})
            world->gates.hold(QStringLiteral("read:") + fileName(id));
        QStringList statuses;
        // statusChanged fires once per status write, so this collects every text in the order it
        // was written.
        connect(model.get(), &TunelarchModel::statusChanged, this, [&] { statuses << model->status(); });

        model->queueOnlineSearch({renamed, finished});
        model->stopArtworkProcessing();
        model->resumeArtworkProcessing();
        // Each start writes its own line, so two starts appear as two steps both before the stop
        // and after the resume.
        QCOMPARE(statuses, (QStringList{"Online search queued for 2 files.", "Searching 1 file now · 1 waiting…",
                                        "Searching 2 files now · 0 waiting…",
                                        "Processing stopped. 0 completed files kept; untouched files will be ignored.",
                                        "Resuming 2 remaining files…", "Searching 1 file now · 1 waiting…",
                                        "Searching 2 files now · 0 waiting…"}));

        // The preflights from before the stop land too and are dropped; only
        // the last search to end reports, once.
        statuses.clear();
        // Four reads return here, two from before the stop and two from after. The old ones are
        // dropped, and a single report follows the last search.
        world->gates.releaseAll();
        QTRY_VERIFY(!model->artworkSearchActive());
        QTest::qWait(20);
        QCOMPARE(statuses, QStringList{"Search complete. 1 file ready to change."});
        QCOMPARE(card(renamed).lookupState, ArtworkLookupState::ready);
        QCOMPARE(card(finished).lookupState, ArtworkLookupState::unchanged);
    }

    void manualWindow()
    {
        const QUuid id = addFinishedFile("Anna Lee", "Night Drive");
        const QString stem = "Anna Lee - Night Drive";
        // The manual window uses the "album cover" query, has no result limit and is shown once.
        // It sets the card's status.
        model->openArtworkSearch(id);
        QCOMPARE(searches->made.size(), 1);
        const auto window = searches->made[0];
        QCOMPARE(window->query, stem + " album cover");
        QCOMPARE(window->limit, 0);
        QCOMPARE(window->shows, 1);
        QCOMPARE(card(id).manualArtworkStatus, "Image search opened for " + stem + ".");

        // A second open reuses and reshows the same controller, and does not overwrite a status
        // already set on the card.
        list()->update(id, [](ArtworkCandidate &c) { c.manualArtworkStatus = "typed"; });
        model->openArtworkSearch(id);
        QCOMPARE(searches->made.size(), 1);
        QCOMPARE(window->shows, 2);
        QCOMPARE(card(id).manualArtworkStatus, QStringLiteral("typed"));

        // A pick, then the window closes itself.
        window->callbacks.onSelection(image('p'), "picked context");
        window->callbacks.onClose();
        QCOMPARE(card(id).covers.size(), 2);
        QCOMPARE(card(id).selectedCoverIndex, 1);
        QCOMPARE(card(id).lookupState, ArtworkLookupState::ready);
        QCOMPARE(card(id).lookupMessage, QStringLiteral("Image-search artwork selected"));
        QCOMPARE(card(id).covers[1].sourceContext, QStringLiteral("picked context"));
        QCOMPARE(card(id).covers[1].artist, QStringLiteral("Anna Lee"));
        QTRY_VERIFY(!window->alive);
        QTRY_COMPARE(card(id).manualArtworkStatus,
                     QStringLiteral("Cover selected. Its source did not contain enough reliable metadata, so the "
                                    "editable fields were retained."));

        // Once the first window has closed, opening again makes a second controller.
        model->openArtworkSearch(id);
        QCOMPARE(searches->made.size(), 2);
        // A stray close of the old window leaves the new one in place.
        window->callbacks.onClose();
        model->openArtworkSearch(id);
        QCOMPARE(searches->made.size(), 2);
        QCOMPARE(searches->made[1]->shows, 2);

        // The same bytes again: no second cover, the source is read again.
        searches->made[1]->callbacks.onSelection(image('p'), "second context");
        QCOMPARE(card(id).covers.size(), 2);
        QTRY_COMPARE(world->gates.arrivals("meta:wide second context"), 1);
    }

    void manualPickOnStoppedCard()
    {
        const QUuid id = addFileWithoutArt("Anna Lee", "Night Drive");
        world->gates.hold(QStringLiteral("read:") + fileName(id));
        // The card is held in its preflight and then stopped, so it cannot be committed.
        model->searchCandidate(id);
        model->stopArtworkProcessing();
        QVERIFY(!card(id).canCommit());

        // A manual pick makes a stopped card ready, committable and changed again.
        model->applySelectedArtwork(image('p'), "picked", id);
        QCOMPARE(card(id).lookupState, ArtworkLookupState::ready);
        QVERIFY(card(id).canCommit());
        QVERIFY(card(id).hasChanges());
    }

    void refreshesOutOfOrder()
    {
        const QUuid id = addFinishedFile("Anna Lee", "Night Drive");
        {
            QMutexLocker lock(&world->mutex);
            // Page a gives artist, title and album. Page b gives artist, title, genre and a
            // recording id, but no album.
            world->metadata.insert("wide page a", MetadataMatch{"A Artist", "A Title", "A Album", "", "", "", "", "", ""});
            world->metadata.insert("wide page b",
                                   MetadataMatch{"B Artist", "B Title", "", "", "House", "", "rec-b", "", ""});
        }
        // Both refreshes are held, so the test decides the order in which they return.
        world->gates.hold("meta:wide page a");
        world->gates.hold("meta:wide page b");

        model->applySelectedArtwork(image('a'), "page a", id);
        QVERIFY(model->metadataLookupIDs().contains(id));
        QCOMPARE(card(id).manualArtworkStatus,
                 QStringLiteral("Reading the selected image source and refreshing metadata…"));
        model->applySelectedArtwork(image('b'), "page b", id);
        // Embedded art is cover 0, page a is cover 1 and page b is cover 2. The newest pick is
        // selected.
        QCOMPARE(card(id).covers.size(), 3);
        QCOMPARE(card(id).selectedCoverIndex, 2);

        // The newer refresh lands first.
        world->gates.release("meta:wide page b");
        QTRY_VERIFY(!model->metadataLookupIDs().contains(id));
        ArtworkCandidate c = card(id);
        QCOMPARE(c.artist, QStringLiteral("B Artist"));
        QCOMPARE(c.title, QStringLiteral("B Title"));
        QCOMPARE(c.genre, QStringLiteral("House"));
        QCOMPARE(c.album, QStringLiteral("Album of Night Drive")); // left empty by the source
        QCOMPARE(c.covers[2].recordingID, QStringLiteral("rec-b"));
        QCOMPARE(c.covers[2].album, QStringLiteral("Album of Night Drive"));
        QCOMPARE(c.manualArtworkStatus,
                 QStringLiteral("Selected source matched to B Artist — B Title. Metadata, genre and filename refreshed."));

        // The older one is ignored entirely.
        world->gates.release("meta:wide page a");
        QTRY_COMPARE(world->gates.arrivals("meta:wide page a"), 1);
        QTest::qWait(50);
        c = card(id);
        QCOMPARE(c.covers[1].artist, QStringLiteral("Anna Lee"));
        QCOMPARE(c.artist, QStringLiteral("B Artist"));
        QVERIFY(model->metadataLookupIDs().isEmpty());

        // Cover b is marked: choosing it again reads nothing; cover a was not.
        model->selectArtworkCover(2, id);
        // Selecting cover 1 resets the card to that cover's tags at once and then reads page a
        // again, this time landing A Artist. Page b is not read a second time.
        model->selectArtworkCover(1, id);
        QCOMPARE(card(id).artist, QStringLiteral("Anna Lee"));
        QTRY_COMPARE(world->gates.arrivals("meta:wide page a"), 2);
        QTRY_COMPARE(card(id).artist, QStringLiteral("A Artist"));
        QCOMPARE(world->gates.arrivals("meta:wide page b"), 1);
        // The embedded cover has no source to read.
        model->selectArtworkCover(0, id);
        QCOMPARE(card(id).artist, QStringLiteral("Anna Lee"));
        QVERIFY(model->metadataLookupIDs().isEmpty());
    }

    void refreshForReplacedCoverDoesNotLand()
    {
        const QUuid id = addFileWithoutArt("Anna Lee", "Night Drive");
        {
            QMutexLocker lock(&world->mutex);
            // Page p comes first among the results, so its metadata marks cover 0 and sets the
            // card to P Artist.
            world->metadata.insert("wide page q", MetadataMatch{"Q Artist", "Q Title", "", "", "", "", "", "", ""});
            world->metadata.insert("wide page p", MetadataMatch{"P Artist", "P Title", "", "", "", "", "", "", ""});
        }
        model->searchCandidate(id);
        QTRY_COMPARE(searches->made.size(), 1);
        searches->made[0]->callbacks.onAutomaticResults({result('p', "page p"), result('q', "page q")});
        QTRY_COMPARE(card(id).lookupState, ArtworkLookupState::ready);
        // Metadata was found for the first image: cover 0 is marked.
        QCOMPARE(card(id).artist, QStringLiteral("P Artist"));

        // The q lookup for cover 1 is held so that it is still running when the covers are
        // replaced.
        world->gates.hold("meta:wide page q");
        model->selectArtworkCover(1, id);
        QVERIFY(model->metadataLookupIDs().contains(id));

        // A new search replaces the covers meanwhile.
        model->searchCandidate(id);
        QTRY_COMPARE(searches->made.size(), 2);
        // The new results keep p first but put s in place of q, so the held q lookup's cover is
        // gone.
        searches->made[1]->callbacks.onAutomaticResults({result('p', "page p"), result('s', "page s")});
        QTRY_COMPARE(card(id).covers[1].data, image('s'));

        // The stale q lookup ends without landing. Cover 1 and the card keep P Artist, and Q
        // Artist appears nowhere.
        world->gates.release("meta:wide page q");
        QTRY_VERIFY(model->metadataLookupIDs().isEmpty());
        QTest::qWait(20);
        const ArtworkCandidate c = card(id);
        QCOMPARE(c.covers[1].artist, QStringLiteral("P Artist"));
        QCOMPARE(c.artist, QStringLiteral("P Artist"));
    }

    void marksResetWhenCoversAreReplaced()
    {
        const QUuid id = addFileWithoutArt("Anna Lee", "Night Drive");
        {
            QMutexLocker lock(&world->mutex);
            world->metadata.insert("wide page q", MetadataMatch{"Q Artist", "Q Title", "", "", "", "", "", "", ""});
        }
        model->searchCandidate(id);
        QTRY_COMPARE(searches->made.size(), 1);
        searches->made[0]->callbacks.onAutomaticResults({result('p', "page p"), result('q', "page q")});
        QTRY_COMPARE(card(id).lookupState, ArtworkLookupState::ready);
        // The first selection reads page q and marks cover 1. The second finds the mark and reads
        // nothing.
        model->selectArtworkCover(1, id);
        QTRY_COMPARE(card(id).artist, QStringLiteral("Q Artist"));
        model->selectArtworkCover(1, id);
        QVERIFY(!model->metadataLookupIDs().contains(id)); // marked: nothing to read

        model->searchCandidate(id);
        QTRY_COMPARE(searches->made.size(), 2);
        // Page q returns at index 1, but new covers bring new marks, so selecting it reads page q
        // a second time.
        searches->made[1]->callbacks.onAutomaticResults({result('r', "page r"), result('q', "page q")});
        QTRY_COMPARE(card(id).covers[0].data, image('r'));
        model->selectArtworkCover(1, id);
        QTRY_COMPARE(world->gates.arrivals("meta:wide page q"), 2);
    }

    // ---- Cards that leave the list take their searches with them ----------

    void removingRunningCardsMovesTheQueueOn()
    {
        QList<QUuid> ids;
        // Seven cards need art and none has the suggested name. Five reach the hidden search, and
        // two stay in artworkQueue.
        for (int i = 1; i <= 7; ++i)
            ids.append(addCard(QStringLiteral("track %1.mp3").arg(i),
                               FakeFile{.tags = tags(QStringLiteral("Artist %1").arg(i), QStringLiteral("Song %1").arg(i)),
                                        .needsReplacement = true}));
        model->queueOnlineSearch(ids);
        QTRY_COMPARE(searches->made.size(), 5);
        QCOMPARE(model->artworkQueue.size(), 2);

        // One of the five running goes: its hidden search ends, the next card starts.
        const auto first = searches->find("Artist 1 - Song 1 album art");
        // Removing a running card cancels its controller once and drops it from the map. The next
        // queued card then takes the slot, so active stays at 5 and a sixth controller appears.
        model->removeArtworkCandidate(ids[0]);
        QCOMPARE(model->status(), QStringLiteral("Removed one MP3 from the batch."));
        QCOMPARE(first->cancels, 1);
        QVERIFY(!model->automaticArtworkSearches.contains(ids[0]));
        QTRY_VERIFY(!first->alive);
        QCOMPARE(model->artworkQueue.size(), 1);
        QCOMPARE(model->activeArtworkCandidateIDs.size(), 5);
        QTRY_COMPARE(searches->made.size(), 6);

        // The other four running go too: the last waiting card starts.
        for (int i = 1; i <= 4; ++i)
            model->removeArtworkCandidate(ids[i]);
        QVERIFY(model->artworkQueue.isEmpty());
        QCOMPARE(model->activeArtworkCandidateIDs, (QSet<QUuid>{ids[5], ids[6]}));
        QTRY_COMPARE(searches->made.size(), 7);
        QCOMPARE(model->automaticArtworkSearches.size(), 2);

        // One image each makes both remaining cards ready, and the report counts exactly those
        // two.
        searches->find("Artist 6 - Song 6 album art")->callbacks.onAutomaticResults({result('a', "six")});
        searches->find("Artist 7 - Song 7 album art")->callbacks.onAutomaticResults({result('b', "seven")});
        QTRY_VERIFY(!model->artworkSearchActive());
        QCOMPARE(model->status(), QStringLiteral("Search complete. 2 files ready to change."));

        // "Apply changes" is not held back by the cards that left.
        model->setArtworkCommitter([](const std::optional<CoverMatch> &, const QUrl &, const QUrl &,
                                      const TrackInfo &, bool) {});
        QSignalSpy applied(model.get(), &TunelarchModel::applyFinished);
        model->applyArtworkChanges();
        QVERIFY(model->busy());
        QVERIFY(applied.wait(WorkCaps::inProcessMs())); // no tool: the committer is a stand-in
        QCOMPARE(model->results().size(), 2);
        for (const ArtworkResult &row : model->results())
            QVERIFY(row.updated);
    }

    void removingACardClosesItsWindows()
    {
        const QUuid other = addFileWithoutArt("Anna Lee", "Stays");
        const QUuid id = addFileWithoutArt("Anna Lee", "Night Drive");
        model->queueOnlineSearch({other, id});
        QTRY_COMPARE(searches->made.size(), 2);
        const auto hidden = searches->find("Anna Lee - Night Drive album art");
        // A manual window is opened for the same card, so it has both a hidden and a visible
        // controller.
        model->openArtworkSearch(id);
        const auto visible = searches->made.last();
        QCOMPARE(visible->shows, 1);

        // Removal cancels both of the card's controllers once. The other card's search keeps
        // running and the batch stays active.
        model->removeArtworkCandidate(id);
        QCOMPARE(visible->cancels, 1);
        QCOMPARE(hidden->cancels, 1);
        QVERIFY(model->artworkSearchWindows.isEmpty());
        QCOMPARE(model->automaticArtworkSearches.keys(), QList<QUuid>{other});
        QTRY_VERIFY(!visible->alive);
        QTRY_VERIFY(!hidden->alive);
        QCOMPARE(model->activeArtworkCandidateIDs, QSet<QUuid>{other});
        QVERIFY(model->artworkSearchActive());

        // What the closed searches still report changes nothing.
        hidden->callbacks.onAutomaticResults({result('z', "late")});
        visible->callbacks.onSelection(image('y'), "late pick");
        QTest::qWait(50);
        QCOMPARE(world->gates.arrivals("meta:wide late"), 0);
        // A late pick from the closed window does not bring the removed card back.
        QCOMPARE(list()->count(), 1);
    }

    void clearingClosesEveryWindow()
    {
        const QUuid a = addFileWithoutArt("Anna Lee", "One");
        const QUuid b = addFinishedFile("Anna Lee", "Two");
        const QUuid c = addFileWithoutArt("Anna Lee", "Three");
        // a and c get hidden searches, and b and c get windows, giving four controllers in all.
        model->queueOnlineSearch({a, c});
        QTRY_COMPARE(searches->made.size(), 2);
        model->openArtworkSearch(b);
        model->openArtworkSearch(c);
        const QList<std::shared_ptr<SearchRecord>> made = searches->made;
        QCOMPARE(made.size(), 4);

        // Clearing cancels each controller once and empties the window map, the search map and the
        // list.
        model->clearArtworkBatch();
        QCOMPARE(model->status(), QStringLiteral("Artwork batch cleared. Ready for new files."));
        QVERIFY(model->artworkSearchWindows.isEmpty());
        QVERIFY(model->automaticArtworkSearches.isEmpty());
        for (const auto &record : made) {
            QCOMPARE(record->cancels, 1);
            QTRY_VERIFY(!record->alive);
        }
        made[0]->callbacks.onAutomaticResults({result('z', "late")});
        QTest::qWait(50);
        QCOMPARE(world->gates.arrivals("meta:wide late"), 0);
        QCOMPARE(list()->count(), 0);
    }

    // A card's lookups end with it, whether the card alone leaves or the
    // whole batch is cleared: they take no more MusicBrainz turns from the
    // cards in the list.
    void removedCardsLookupsTakeNoMusicBrainzTurns_data()
    {
        QTest::addColumn<bool>("clearBatch");
        QTest::newRow("one card removed") << false;
        QTest::newRow("the batch cleared") << true;
    }
    void removedCardsLookupsTakeNoMusicBrainzTurns()
    {
        QFETCH(bool, clearBatch);
        // The server answers recording searches with an empty list after 150 ms, so each request
        // takes a visible part of its turn.
        LoopbackServer musicBrainz;
        LoopbackServer::Response answer = LoopbackServer::json("{\"recordings\": []}");
        answer.delayMs = 150;
        musicBrainz.on("/ws/2/recording", answer);
        // Everything comes from the world except findCovers. That makes three requests and then
        // throws, so the card ends with noMatch.
        OnlineLookups lookups = World::lookups(world);
        // Three catalogue searches for each card, then nothing found.
        constexpr int searchesPerCard = 3;
        lookups.findCovers = [&musicBrainz](const TrackInfo &info) -> QList<CoverMatch> {
            for (int i = 0; i < searchesPerCard; ++i) {
                // Request errors are swallowed so that all three attempts are made. Only the final
                // throw ends the lookup.
                try {
                    ArtworkService::request(musicBrainz.url("/ws/2/recording?query=" + info.title,
                                                            QStringLiteral("musicbrainz.org.localhost")));
                } catch (...) {
                }
            }
            throw TunelarchError(QStringLiteral("No confident album-art match was found."));
        };
        model->setOnlineLookups(lookups);
        const QUuid gone = addFileWithoutArt("Anna Lee", "Gone");
        const QUuid other = addFileWithoutArt("Anna Lee", "Stays");
        model->queueOnlineSearch({gone, other});
        QTRY_COMPARE(searches->made.size(), 2);
        // Empty image results send both cards to the catalogue lookup.
        for (const auto &record : std::as_const(searches->made))
            record->callbacks.onAutomaticResults({});

        // Counts requests whose query equals the title and that arrived after the given server
        // time. Passing 0 counts every request.
        auto requestsFor = [&musicBrainz](const QString &title, qint64 after) {
            int n = 0;
            for (const LoopbackServer::Request &request : musicBrainz.requests())
                n += request.item("query") == title && request.arrivedMs > after ? 1 : 0;
            return n;
        };
        // MusicBrainz's turns come 1.1 s apart.
        constexpr int turnMs = 1100;
        // The test waits until Gone has sent at least one request, so its lookup is mid-way when
        // the card leaves. The limit allows one request and one 1.1 s pause.
        QTRY_VERIFY_WITH_TIMEOUT(requestsFor("Gone", 0) >= 1, WorkCaps::requests(1).pausesMs(turnMs).ms());
        if (clearBatch)
            model->clearArtworkBatch();
        else
            model->removeArtworkCandidate(gone);
        // Taken on the server's clock, so request times can be compared with it.
        const qint64 removed = LoopbackServer::clockMs();

        // The card whose turns are watched: the one that stays, or after a
        // cleared batch a card of the next one.
        QUuid stays = other;
        // A cleared batch leaves nothing to watch, so a new card is added and sent to the
        // catalogue the same way.
        if (clearBatch) {
            QCOMPARE(list()->count(), 0);
            stays = addFileWithoutArt("Anna Lee", "Next");
            model->queueOnlineSearch({stays});
            QTRY_COMPARE(searches->made.size(), 3);
            searches->made.last()->callbacks.onAutomaticResults({});
        }
        // Its three turns come; lookups of a card that left would take theirs
        // in between and show among the requests after the removal.
        QTRY_COMPARE_WITH_TIMEOUT(card(stays).lookupState, ArtworkLookupState::noMatch,
                                  WorkCaps::requests(3 * searchesPerCard).pausesMs(3 * searchesPerCard * turnMs).ms());
        // The watched card made exactly its three requests, and none for Gone arrived after the
        // removal.
        QCOMPARE(card(stays).lookupMessage, QStringLiteral("Nothing found"));
        QCOMPARE(requestsFor(card(stays).title, 0), searchesPerCard);
        QCOMPARE(requestsFor("Gone", removed), 0);
        if (clearBatch)
            QCOMPARE(requestsFor("Stays", removed), 0);
        // Whatever the cards that left would still ask.
        QVERIFY(onlineThreadPool()->waitForDone(
            WorkCaps::requests(2 * searchesPerCard).pausesMs(2 * searchesPerCard * turnMs).ms()));
        QCOMPARE(requestsFor("Gone", removed), 0);
        if (clearBatch)
            QCOMPARE(requestsFor("Stays", removed), 0);
    }
};

QTEST_MAIN(OnlineSearchTest)
#include "tst_onlinesearch.moc"
