// The local audit: how its result fills a card, the full-set rule, and
// intake and audit on the model with real MP3 files made by ffmpeg.

#include "model/CoverStore.h"
#include "model/ReviewAudit.h"
#include "model/TunelarchModel.h"

#include "Mp3Fixtures.h"
#include "OnlineFakes.h"
#include "WorkCaps.h"
#include "model/OnlineWork.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {


// Hashes the whole file with SHA-256 and returns lowercase hex, or an empty string when the file
// cannot be opened; the test compares it with each card's fileDigest.
QString sha256Of(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex());
}

// Turns a local path into the file URL that findArtwork takes.
QUrl url(const QString &path) { return QUrl::fromLocalFile(path); }

// Lists the cards' current file names in list order, for comparing order.
QStringList namesOf(const TunelarchModel &model)
{
    QStringList out;
    for (const ArtworkCandidate &c : model.artworkCandidates())
        out << c.currentFileName();
    return out;
}

// Returns the first card with this file name, or nullptr when none has it.
const ArtworkCandidate *byName(const TunelarchModel &model, const QString &name)
{
    for (const ArtworkCandidate &c : model.artworkCandidates())
        if (c.currentFileName() == name)
            return &c;
    return nullptr;
}

// A file whose tags say everything; under the name the rules suggest and with
// a cover it needs nothing.
Mp3Fixtures::Spec tagged(const QString &artist, const QString &title, bool cover = true)
{
    // Six tags, with the album artist the same as the artist; album, genre and date are the same
    // for every file made this way.
    Mp3Fixtures::Spec spec;
    spec.tags = {{"artist", artist}, {"title", title}, {"album", "Roads"}, {"album_artist", artist},
                 {"genre", "Synthpop"}, {"date", "2021"}};
    // Only files with a cover get a 500 x 500 picture; "cy" is made with cover = false.
    if (cover)
        spec.picture = Mp3Fixtures::Picture{500, 500};
    return spec;
}

// A picture of the given size and no tags at all.
Mp3Fixtures::Spec withPicture(int width, int height)
{
    Mp3Fixtures::Spec spec;
    spec.picture = Mp3Fixtures::Picture{width, height};
    return spec;
}

} // namespace

// The fixtures are made once in initTestCase and copied into each test's own folder, so a test can
// rename, copy or delete its files without touching the others.
class ReviewAuditTest : public QObject
{
    Q_OBJECT

    // Every MP3 the tests use, made once and copied where a test needs it:
    // "plain" (no tags, no picture), "cover" (a 500 x 500 picture, no tags),
    // "wide" (a 600 x 400 picture), and three fully tagged files, "anna" and
    // "bo" with a 500 x 500 cover and "cy" without one.
    QTemporaryDir m_fixtures;

    // Path of the fixture MP3 with this base name inside m_fixtures.
    QString fixture(const QString &name) const { return m_fixtures.filePath(name + ".mp3"); }

    // Copies a fixture to `path`, making its folder.
    static bool place(const QString &from, const QString &path)
    {
        // QFile::copy fails if the target exists, so each path may be placed only once.
        QDir().mkpath(QFileInfo(path).path());
        return QFile::copy(from, path);
    }
    // Takes a fixture's base name instead of a path.
    bool place(const char *name, const QString &path) const { return place(fixture(name), path); }

    // Waits for the audit of the files it has been given.
    bool waitForAudit(TunelarchModel &model)
    {
        // The time budget grows with the number of files under audit when the call is made.
        const int files = int(model.auditingIDs.size());
        // Polls while processing events until the audit ends; false means the time budget ran out
        // first.
        return QTest::qWaitFor([&] { return !model.auditActive(); }, WorkCaps::auditedFiles(files).ms());
    }

    // The covers the audit read stay in memory only while a card holds them:
    // once the batch of files of these kinds is cleared, the cover store has
    // none of them left.
    void expectCoversLetGoOnClear(const QList<const char *> &kinds)
    {
        // Files go under more/ inside the temporary folder, named by their index, so every kind
        // gets its own file.
        QTemporaryDir dir;
        for (int i = 0; i < kinds.size(); ++i)
            QVERIFY(place(kinds[i], dir.filePath(QString("more/%1.mp3").arg(i))));
        TunelarchModel model;
        // Taking in the folder starts the audit of every file in it.
        model.findArtwork({url(dir.path())});
        QVERIFY(waitForAudit(model));
        // Delivers queued work so that the roles below reflect the audit results.
        QCoreApplication::processEvents();
        ArtworkCandidateListModel *list = model.artworkCandidatesModel();
        QCOMPARE(list->rowCount(), kinds.size());
        QStringList keys;
        for (int row = 0; row < list->rowCount(); ++row) {
            const QModelIndex index = list->index(row);
            // Two roles per row, the selected cover and the original artwork; the last path
            // segment of each is used as a cover store key.
            for (int role : {ArtworkCandidateListModel::SelectedCoverSourceRole,
                             ArtworkCandidateListModel::OriginalArtworkSourceRole})
                keys << list->data(index, role).toString().section(QLatin1Char('/'), -1);
        }
        // Empty keys are dropped. The check below then requires that every row had both roles set,
        // so every kind passed in must carry a picture.
        keys.removeAll(QString());
        QCOMPARE(keys.size(), 2 * kinds.size());
        for (const QString &key : keys)
            QVERIFY(CoverStore::shared().bytes(key));

        // After the clear and a prune, no key may still have bytes in the store.
        model.clearArtworkBatch();
        QCoreApplication::processEvents();
        CoverStore::shared().prune();
        for (const QString &key : keys)
            QVERIFY2(!CoverStore::shared().bytes(key), qPrintable(key));
    }

    // Alternates "cover" and "bo", starting with "cover": 3 gives cover, bo, cover.
    static QList<const char *> alternating(int count)
    {
        QList<const char *> kinds;
        for (int i = 0; i < count; ++i)
            kinds << (i % 2 ? "bo" : "cover");
        return kinds;
    }

private slots:
    // Test mode sends QStandardPaths to test-only folders. All six fixtures are written in one
    // call, and all the tests need them.
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_fixtures.isValid());
        QVERIFY(Mp3Fixtures::writeMp3s({{fixture("plain"), Mp3Fixtures::Spec{}},
                                        {fixture("cover"), withPicture(500, 500)},
                                        {fixture("wide"), withPicture(600, 400)},
                                        {fixture("anna"), tagged("Anna Lee", "Night Drive")},
                                        {fixture("bo"), tagged("Bo Day", "Sunrise")},
                                        {fixture("cy"), tagged("Cy Moon", "Tide", false)}}));
    }

    // The folder walk takes only MP3s by extension, in any letter case and in subfolders. It skips
    // hidden files, hidden folders and other extensions, and takes a broken MP3 like any other.
    void intakeOfAFolderTreeAndItsAudit()
    {
        QTemporaryDir dir;
        const QString root = dir.filePath("Music");
        // sub/ is walked into; .hid/ is hidden and is skipped.
        QVERIFY(QDir().mkpath(root + "/sub") && QDir().mkpath(root + "/.hid"));
        QVERIFY(place("cover", root + "/Track 2.mp3"));
        QVERIFY(place("plain", root + "/Track 10.mp3"));
        // The upper-case .MP3 extension is still taken.
        QVERIFY(place("wide", root + "/sub/Track 1.MP3"));
        // An MP3 by name only; it becomes a card, and its audit reads nothing from it.
        QVERIFY(Mp3Fixtures::writeGarbage(root + "/garbage.mp3"));
        QVERIFY(place("plain", root + "/.hidden.mp3"));
        QVERIFY(place("plain", root + "/.hid/inner.mp3"));
        QVERIFY(Mp3Fixtures::writeGarbage(root + "/clip.mp4"));
        QVERIFY(Mp3Fixtures::writeGarbage(root + "/notes.txt"));
        // Already in the list before the folder comes: tagged, covered, well named.
        const QString old = dir.filePath("Anna Lee - Night Drive.mp3");
        QVERIFY(place("anna", old));

        TunelarchModel model;
        QSignalSpy finished(&model, &TunelarchModel::localAuditFinished);
        // One file, given three times, once through a "." component: one card.
        model.findArtwork({url(old), url(dir.path() + "/./Anna Lee - Night Drive.mp3"), url(old)});
        QCOMPARE(model.status(), "Quick local audit: checking 1 file without searching online…");
        QCOMPARE(model.artworkCandidates().size(), 1);
        QVERIFY(model.auditActive());
        QVERIFY(waitForAudit(model));
        QCOMPARE(finished.size(), 1);
        QCOMPARE(model.status(), "Audit complete: 0 need attention; 1 appear complete. No online searches have started.");

        // Intake switches the view from download to artwork and empties earlier results.
        model.setSelectedView(AppView::download);
        model.setResults({ArtworkResult("x.mp3", "earlier", true)});
        model.findArtwork({url(root)});
        // Four files: Track 2, Track 10, sub/Track 1.MP3 and garbage.mp3; the hidden and non-MP3
        // files are skipped.
        QCOMPARE(model.status(), "Quick local audit: checking 4 files without searching online…");
        QCOMPARE(model.selectedView(), AppView::artwork);
        QVERIFY(model.results().isEmpty());
        // Natural order, new cards above the card that was there.
        QCOMPARE(namesOf(model), (QStringList{"garbage.mp3", "Track 1.MP3", "Track 2.mp3", "Track 10.mp3",
                                              "Anna Lee - Night Drive.mp3"}));
        // The first four cards are the new ones, all waiting in the checking state.
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(model.artworkCandidates()[i].lookupState, ArtworkLookupState::checking);
            QCOMPARE(model.artworkCandidates()[i].lookupMessage, "Auditing locally…");
        }
        QCOMPARE(model.auditingIDs.size(), 4);

        // Intake is allowed during the audit; the same files again add nothing.
        model.findArtwork({url(root), url(root + "/./Track 2.mp3"), url(root + "/sub/../Track 10.mp3")});
        QCOMPARE(model.status(), "No new MP3 files were added.");
        QCOMPARE(model.artworkCandidates().size(), 5);

        QVERIFY(waitForAudit(model));
        QCOMPARE(finished.size(), 2);
        QVERIFY(model.auditingIDs.isEmpty());
        // The four new files lack tags; the card from before counts too.
        QCOMPARE(model.status(), "Audit complete: 4 need attention; 1 appear complete. No online searches have started.");

        // Every card, old and new, ends up processed and audited, with its digest equal to the
        // SHA-256 of its file.
        for (const ArtworkCandidate &c : model.artworkCandidates()) {
            QVERIFY2(c.processed, qPrintable(c.currentFileName()));
            QCOMPARE(c.lookupState, ArtworkLookupState::audited);
            QCOMPARE(c.lookupMessage, "Local audit complete");
            QVERIFY(c.originalInfo.has_value());
            QCOMPARE(c.fileDigest, sha256Of(c.sourceURL.toLocalFile()));
        }

        // A 500 x 500 picture counts as fine: not missing, not incompatible, and no rewrite
        // needed.
        const ArtworkCandidate *square = byName(model, "Track 2.mp3");
        QVERIFY(square);
        QVERIFY(!square->artworkMissing);
        QVERIFY(!square->artworkIncompatible);
        QVERIFY(!square->artworkRequiresRewrite);
        QCOMPARE(square->covers.size(), 1);
        // The cover holds the same bytes as the picture embedded in the file, and the original
        // artwork equals it.
        QCOMPARE(square->covers[0].data, Mp3Fixtures::attachedPicture(root + "/Track 2.mp3"));
        QCOMPARE(square->originalArtwork, square->covers[0].data);
        // The fixture lasts about one second; 0.15 s of slack allows for encoder padding.
        QVERIFY(qAbs(square->duration - 1.0) < 0.15);
        QCOMPARE(square->sampleRate, 44100);
        QCOMPARE(square->codec, "mp3");
        QCOMPARE(square->bitrate, 64);
        QCOMPARE(square->fileSize, QFileInfo(root + "/Track 2.mp3").size());
        QVERIFY(!square->hasChanges());

        // No picture: artwork missing, no covers, and the card needs attention.
        const ArtworkCandidate *bare = byName(model, "Track 10.mp3");
        QVERIFY(bare->artworkMissing);
        QVERIFY(!bare->artworkIncompatible);
        QVERIFY(bare->covers.isEmpty());
        QVERIFY(bare->needsAttention());

        // A 600 x 400 picture needs a rewrite and is marked incompatible, but it is not missing.
        const ArtworkCandidate *wide = byName(model, "Track 1.MP3");
        QVERIFY(wide->artworkRequiresRewrite);
        QVERIFY(wide->artworkIncompatible);
        QVERIFY(!wide->artworkMissing);
        QCOMPARE(wide->covers.size(), 1);
        QCOMPARE(wide->covers[0].data, *wide->originalArtwork);

        // Nothing could be read, so the title comes from the file name, the duration is 0, the
        // codec is empty and the artwork is missing.
        const ArtworkCandidate *garbage = byName(model, "garbage.mp3");
        QCOMPARE(garbage->title, "garbage");
        QCOMPARE(garbage->duration, 0.0);
        QVERIFY(garbage->codec.isEmpty());
        QVERIFY(garbage->artworkMissing);

        // A hidden file chosen directly is taken.
        model.findArtwork({url(root + "/.hidden.mp3")});
        // A hidden file given directly is taken, unlike one met during the folder walk.
        QCOMPARE(model.status(), "Quick local audit: checking 1 file without searching online…");
        QCOMPARE(namesOf(model).first(), ".hidden.mp3");
        QVERIFY(waitForAudit(model));
    }

    // anna and bo carry covers and cy does not, so one card needs attention and two are complete.
    void completionCountsAndExactDuplicates()
    {
        QTemporaryDir dir;
        QVERIFY(place("anna", dir.filePath("Anna Lee - Night Drive.mp3")));
        QVERIFY(place("bo", dir.filePath("Bo Day - Sunrise.mp3")));
        QVERIFY(place("cy", dir.filePath("Cy Moon - Tide.mp3")));
        TunelarchModel model;
        model.findArtwork({url(dir.path())});
        QVERIFY(waitForAudit(model));
        QCOMPARE(model.status(), "Audit complete: 1 need attention; 2 appear complete. No online searches have started.");
        QCOMPARE(model.duplicateCount(), 0);

        // A byte-identical copy under another name: both marked exact once audited.
        QVERIFY(QFile::copy(dir.filePath("Bo Day - Sunrise.mp3"), dir.filePath("copy.mp3")));
        model.findArtwork({url(dir.filePath("copy.mp3"))});
        QVERIFY(waitForAudit(model));
        // Once the copy is audited, both it and the original are marked exact, so the count
        // becomes 2.
        QCOMPARE(byName(model, "copy.mp3")->duplicateKind, DuplicateKind::exact);
        QCOMPARE(byName(model, "Bo Day - Sunrise.mp3")->duplicateKind, DuplicateKind::exact);
        QCOMPARE(model.duplicateCount(), 2);
    }

    // A folder of songs tagged in other scripts, all of one length, as the
    // audit reads them from the files: different songs are not marked, one
    // song twice in Japanese is a likely pair, and a byte-identical copy of an
    // Arabic song is exact.
    void songsNamedInOtherScriptsAreTold()
    {
        QTemporaryDir dir;
        // Thirteen artist and title pairs. The two "Intro" titles have different artists, four
        // titles have no artist and are emoji or punctuation, and the last two pairs are the same
        // song.
        const QList<QPair<QString, QString>> songs{
            {"فيروز", "زهرة المدائن"},          {"عمرو دياب", "تملي معاك"},
            {"עידן רייכל", "ממעמקים"},          {"שלמה ארצי", "ירח"},
            {"宇多田ヒカル", "Intro"},           {"椎名林檎", "Intro"},
            {"ヨルシカ", "ただ君に晴れ"},        {"", "\U0001F525\U0001F525"},
            {"", "\u2764\ufe0f"},             {"", "..."},
            {"", "\u2026"},                    {"米津玄師", "Lemon"},
            {"米津玄師", "Lemon"}};
        QList<QPair<QString, Mp3Fixtures::Spec>> files;
        for (qsizetype i = 0; i < songs.size(); ++i) {
            Mp3Fixtures::Spec spec;
            // The album tag is the index, which makes every file's bytes different, even 12 and 13
            // with equal artist and title.
            spec.tags = {{"artist", songs[i].first}, {"title", songs[i].second}, {"album", QString::number(i)}};
            // File names 01.mp3 to 13.mp3, zero-padded to two digits.
            files.append({dir.filePath(QStringLiteral("%1.mp3").arg(i + 1, 2, 10, QLatin1Char('0'))), spec});
        }
        QVERIFY(Mp3Fixtures::writeMp3s(files));
        // 14.mp3 is a byte copy of 01, so the two have the same digest.
        QVERIFY(QFile::copy(dir.filePath("01.mp3"), dir.filePath("14.mp3")));

        TunelarchModel model;
        model.findArtwork({url(dir.path())});
        QVERIFY(waitForAudit(model));
        QCOMPARE(model.artworkCandidates().size(), 14);
        QStringList marked;
        for (const ArtworkCandidate &c : model.artworkCandidates()) {
            QVERIFY2(c.processed, qPrintable(c.currentFileName()));
            if (c.duplicateKind)
                marked << c.currentFileName() + " " + rawValue(*c.duplicateKind);
        }
        marked.sort();
        // Only 01 and 14 are exact, and 12 and 13 are likely; the different-artist "Intro" pair
        // and the titles with no artist are not marked.
        QCOMPARE(marked, (QStringList{"01.mp3 Exact duplicate", "12.mp3 Likely duplicate", "13.mp3 Likely duplicate",
                                      "14.mp3 Exact duplicate"}));
        QCOMPARE(model.duplicateCount(), 4);
    }

    // Files added while a search runs, then a stop: the stop leaves the audit
    // alone, which comes to its end and reports on the whole list.
    void stoppingSearchesLeavesTheAuditToEnd()
    {
        QTemporaryDir dir;
        QVERIFY(place("anna", dir.filePath("Anna Lee - Night Drive.mp3")));
        TunelarchModel model;
        // The online lookups are fakes whose steps wait at named gates that the test opens.
        auto world = std::make_shared<OnlineFakes::World>();
        model.setOnlineLookups(OnlineFakes::World::lookups(world));
        model.findArtwork({url(dir.filePath("Anna Lee - Night Drive.mp3"))});
        QVERIFY(waitForAudit(model));
        const QUuid searched = model.artworkCandidates().first().id;
        // Holding this gate keeps the search of the anna card running until releaseAll.
        world->gates.hold("read:Anna Lee - Night Drive.mp3");
        model.searchCandidate(searched);
        QVERIFY(model.artworkSearchActive());

        // Six untagged files without covers, all added while the search is still running.
        for (int i = 0; i < 6; ++i)
            QVERIFY(place("plain", dir.filePath(QString("more/t%1.mp3").arg(i))));
        QSignalSpy finished(&model, &TunelarchModel::localAuditFinished);
        model.findArtwork({url(dir.filePath("more"))});
        QVERIFY(model.auditActive());
        // The stop ends the search but not the audit: auditActive is not checked here, and the
        // audit is awaited below.
        model.stopArtworkProcessing();
        QCOMPARE(model.status(), "Processing stopped. 0 completed files kept; untouched files will be ignored.");
        QVERIFY(model.processingStopped());
        QVERIFY(!model.artworkSearchActive());

        QVERIFY(waitForAudit(model));
        QCOMPARE(finished.size(), 1);
        // The six new files need attention, and the earlier anna card counts as complete.
        QCOMPARE(model.status(), "Audit complete: 6 need attention; 1 appear complete. No online searches have started.");
        for (const ArtworkCandidate &c : model.artworkCandidates()) {
            // The searched card is checked on its own below.
            if (c.id == searched)
                continue;
            QCOMPARE(c.lookupState, ArtworkLookupState::audited);
            QVERIFY(c.processed);
        }
        // The stopped search stays stopped, also once its preflight ends.
        world->gates.releaseAll();
        // Only the fake lookups run on this pool, so it empties once the gates open.
        QVERIFY(onlineThreadPool()->waitForDone(WorkCaps::inProcessMs())); // fake lookups only
        QCoreApplication::processEvents();
        // value() assumes the card is still in the list, which it is, since only a stop happened.
        const ArtworkCandidate stopped = model.artworkCandidatesModel()->card(searched).value();
        // The result that arrives after the stop does not move the card out of the stopped state.
        QCOMPARE(stopped.lookupState, ArtworkLookupState::stopped);
        QCOMPARE(stopped.lookupMessage, "Not processed");
        QVERIFY(!stopped.processed);
    }

    void removalsDuringTheAuditStillEndIt()
    {
        QTemporaryDir dir;
        for (int i = 0; i < 3; ++i)
            QVERIFY(place("plain", dir.filePath(QString("t%1.mp3").arg(i))));
        TunelarchModel model;
        QSignalSpy finished(&model, &TunelarchModel::localAuditFinished);
        model.findArtwork({url(dir.path())});
        // One card leaves at once; the others finish.
        const QUuid gone = model.artworkCandidates()[1].id;
        // Taking a card out means two calls: removing it from the list and releasing its audit, in
        // that order here.
        model.artworkCandidatesModel()->remove(gone);
        model.releaseLocalAudit(gone);
        QVERIFY(waitForAudit(model));
        QCOMPARE(finished.size(), 1);
        QCOMPARE(model.artworkCandidates().size(), 2);
        for (const ArtworkCandidate &c : model.artworkCandidates())
            QCOMPARE(c.lookupState, ArtworkLookupState::audited);

        // Every audited card leaves before any result: the audit ends then and there.
        QVERIFY(place("plain", dir.filePath("u1.mp3")));
        QVERIFY(place("plain", dir.filePath("u2.mp3")));
        model.findArtwork({url(dir.filePath("u1.mp3")), url(dir.filePath("u2.mp3"))});
        QVERIFY(model.auditActive());
        // New cards go to the top of the list, so indices 0 and 1 are the two just added.
        const QList<QUuid> fresh{model.artworkCandidates()[0].id, model.artworkCandidates()[1].id};
        for (const QUuid &id : fresh) {
            model.artworkCandidatesModel()->remove(id);
            model.releaseLocalAudit(id);
        }
        // Once the last audited card is released, the audit ends at once and emits finished,
        // without waiting for any result.
        QVERIFY(!model.auditActive());
        QCOMPARE(finished.size(), 2);
        // Their late results change nothing.
        QVERIFY(model.localAuditQueue.waitForDone(WorkCaps::auditedFiles(2).ms()));
        QCoreApplication::processEvents();
        QCOMPARE(model.artworkCandidates().size(), 2);
        QVERIFY(model.auditingIDs.isEmpty());
    }

    // Each batch a test function of its own, its audit well within QtTest's
    // limit for a function on a busy machine: the three kinds of picture, two
    // kinds in turn, and one picture that ten files share.
    void clearingTheBatchLetsGoOfTheCoversRead() { expectCoversLetGoOnClear(QList<const char *>{"cover", "wide", "anna"} + alternating(7)); }
    // Ten files alternating two kinds of picture.
    void clearingTheBatchLetsGoOfCoversInTurn() { expectCoversLetGoOnClear(alternating(10)); }
    // Ten copies of one file, so every card carries the same picture bytes.
    void clearingTheBatchLetsGoOfASharedCover() { expectCoversLetGoOnClear(QList<const char *>(10, "cover")); }

    void cancellingDropsLateResults()
    {
        QTemporaryDir dir;
        for (int i = 0; i < 8; ++i)
            QVERIFY(place("plain", dir.filePath(QString("t%1.mp3").arg(i))));
        TunelarchModel model;
        model.findArtwork({url(dir.path())});
        // Cancelling raises the audit revision by one. Results from jobs already running still
        // carry the old revision, so they are dropped.
        const qint64 revision = model.auditRevision();
        model.cancelLocalAudit();
        QVERIFY(!model.auditActive());
        QVERIFY(model.auditingIDs.isEmpty());
        QCOMPARE(model.auditRevision(), revision + 1);
        QVERIFY(model.localAuditQueue.waitForDone(WorkCaps::auditedFiles(8).ms()));
        QCoreApplication::processEvents();
        // No card moves on from checking: every late result was ignored.
        for (const ArtworkCandidate &c : model.artworkCandidates())
            QCOMPARE(c.lookupState, ArtworkLookupState::checking);
        // A new intake audits normally afterwards.
        QVERIFY(place("plain", dir.filePath("later.mp3")));
        // The intake after the cancel runs under the new revision and is audited normally.
        model.findArtwork({url(dir.filePath("later.mp3"))});
        QVERIFY(waitForAudit(model));
        QCOMPARE(model.artworkCandidates()[0].lookupState, ArtworkLookupState::audited);
    }

    void fullSetRule_data()
    {
        QTest::addColumn<double>("duration");
        QTest::addColumn<QString>("album");
        QTest::addColumn<QString>("expected");
        // 1200 s is the threshold and counts: an empty album becomes "Full Set".
        QTest::newRow("exactly 1200 s, empty album") << 1200.0 << "" << "Full Set";
        // An album made only of whitespace counts as empty.
        QTest::newRow("long, blank album") << 3600.0 << " \n\t" << "Full Set";
        // Just under the threshold, the empty album stays empty.
        QTest::newRow("1199.9 s") << 1199.9 << "" << "";
        // A real album is never replaced, however long the track.
        QTest::newRow("long with an album keeps it") << 4000.0 << "Live at Home" << "Live at Home";
    }
    void fullSetRule()
    {
        QFETCH(double, duration);
        QFETCH(QString, album);
        QFETCH(QString, expected);
        TrackInfo info{"Anna Lee", "Night Drive", album, "Anna Lee", "Pop", "2020"};
        // Only the album may change; the title and genre checks confirm that.
        ReviewAudit::applyFullSetRule(info, duration);
        QCOMPARE(info.album, expected);
        QCOMPARE(info.title, "Night Drive");
        QCOMPARE(info.genre, "Pop");
    }

    void resultWithArtworkFillsTheCard()
    {
        // The card's name is already what the cleaned artist and title suggest, so no filename
        // clean-up is flagged.
        ArtworkCandidate card{.sourceURL = QUrl::fromLocalFile("/m/Anna Lee - Night Drive.mp3"),
                              .customName = "Anna Lee - Night Drive.mp3",
                              .title = "Anna Lee - Night Drive"};
        card.lookupState = ArtworkLookupState::checking;
        LocalAuditResult r;
        // info holds the tags as read from the file, and cleaned holds the tidied ones; the card
        // keeps the raw tags as originalInfo and takes cleaned as its track info.
        r.info = TrackInfo{"", "Anna Lee - Night Drive", "", "", "", ""};
        r.artwork = QByteArray("jpeg bytes");
        r.requiresRewrite = true;
        r.duration = 201.5;
        r.size = 4096;
        r.bitrate = 64;
        r.sampleRate = 44100;
        r.codec = "mp3";
        r.digest = "abc";
        r.cleaned = TrackInfo{"Anna Lee", "Night Drive", "Roads", "", "Pop", ""};
        ReviewAudit::applyAuditResult(card, r);

        // Artwork that needs a rewrite counts as incompatible, but not as missing.
        QCOMPARE(card.originalInfo, r.info);
        QCOMPARE(card.originalArtwork, r.artwork);
        QVERIFY(card.artworkRequiresRewrite);
        QVERIFY(!card.artworkMissing);
        QVERIFY(card.artworkIncompatible);
        QCOMPARE(card.trackInfo(), r.cleaned);
        QCOMPARE(card.covers.size(), 1);
        QCOMPARE(card.covers[0].data, QByteArray("jpeg bytes"));
        // The cover shares the original's buffer, so comparing the two is cheap.
        QCOMPARE(card.covers[0].data.constData(), card.originalArtwork->constData());
        // The new cover takes its album from the cleaned tags, "Roads", and gets no source context
        // or recording id.
        QCOMPARE(card.covers[0].album, "Roads");
        QVERIFY(card.covers[0].sourceContext.isEmpty() && card.covers[0].recordingID.isEmpty());
        QVERIFY(!card.filenameNeedsCleaning); // the suggestion is the current name
        QCOMPARE(card.duration, 201.5);
        QCOMPARE(card.fileSize, 4096);
        QCOMPARE(card.sampleRate, 44100);
        QCOMPARE(card.fileDigest, "abc");
        QVERIFY(card.processed);
        QCOMPARE(card.lookupState, ArtworkLookupState::audited);
        QCOMPARE(card.lookupMessage, "Local audit complete");
    }

    // A result without artwork marks the card as missing artwork but leaves the covers it already
    // had in place.
    void resultWithoutArtworkKeepsTheCovers()
    {
        ArtworkCandidate card{.sourceURL = QUrl::fromLocalFile("/m/track01.mp3"), .customName = "track01.mp3",
                              .title = "track01"};
        // An earlier cover, standing for covers found before this audit.
        card.covers = {CoverMatch{.data = "earlier"}};
        LocalAuditResult r;
        r.info = TrackInfo{"", "track01", "", "", "", ""};
        r.requiresRewrite = false;
        r.cleaned = r.info;
        ReviewAudit::applyAuditResult(card, r);
        // With requiresRewrite false, the missing artwork is not also counted as incompatible.
        QVERIFY(card.artworkMissing);
        QVERIFY(!card.artworkIncompatible);
        QVERIFY(!card.originalArtwork.has_value());
        QCOMPARE(card.covers.size(), 1);
        QVERIFY(card.processed);
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(ReviewAuditTest)
#include "tst_reviewaudit.moc"
