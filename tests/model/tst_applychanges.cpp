// "Apply changes" on the model with the real ffmpeg: the guards, the status
// texts, one result row per file, the written files and the pruned list,
// including cards edited while the files are being written.

#include "model/TunelarchModel.h"

#include "FakePreviewPlayer.h"
#include "Mp3Fixtures.h"
#include "ReviewFixtures.h"
#include "WorkCaps.h"
#include "media/Commit.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using ReviewFixtures::finishedCard;
using ReviewFixtures::writeTrack;

namespace {

// Hashes the whole file with SHA-256, so two equal digests mean the bytes are identical. A file
// that cannot be opened gives an empty array.
QByteArray digestOf(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// Returns at most n bytes from the start of the file, fewer if the file is shorter, and an empty
// array if it cannot be opened. The tests read 4 bytes: "ID3" followed by the major version byte.
QByteArray headOf(const QString &path, int n)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.read(n);
}

// The attached pictures of a file, from ffprobe.
QList<QJsonObject> pictures(const QJsonObject &probe)
{
    // Keeps every stream whose codec_type is "video" and looks at nothing else. The callers check
    // the attached_pic disposition and the size themselves.
    QList<QJsonObject> out;
    for (const QJsonValue &s : probe.value("streams").toArray()) {
        const QJsonObject stream = s.toObject();
        if (stream.value("codec_type").toString() == "video")
            out.append(stream);
    }
    return out;
}

// Walks format → tags → name. A missing level yields an empty object, and then an empty string, so
// a tag that is absent compares equal to "" rather than failing the lookup.
QString tag(const QJsonObject &probe, const QString &name)
{
    return probe.value("format").toObject().value("tags").toObject().value(name).toString();
}

} // namespace

// Each slot works in its own folder from m_files.newFolder(), so files written by one test never
// collide with another's. initTestCase must pass first.
class ApplyChangesTest : public QObject
{
    Q_OBJECT

    CardFiles m_files;

    // Builds a square size × size fixture image with only its bytes set. The written files carry
    // 500 × 500 covers whether the input was 600 (card A) or 300 (card B), so the size given here
    // is not the size on disk.
    static CoverMatch cover(int size)
    {
        return CoverMatch{.data = Mp3Fixtures::image(Mp3Fixtures::Picture{size, size})};
    }

    // Runs the apply and waits for its completion; returns the status texts
    // seen from the start on.
    static QStringList runApply(TunelarchModel &model)
    {
        // The connection is made before applyArtworkChanges so the first status, emitted
        // synchronously, is caught. Using the model as context drops the connection when the model
        // is destroyed.
        QStringList statuses;
        QObject::connect(&model, &TunelarchModel::statusChanged, &model,
                         [&] { statuses.append(model.status()); });
        QSignalSpy finished(&model, &TunelarchModel::applyFinished);
        // The card count is read before the apply because a completed apply prunes the list. The
        // count sizes the timeout through WorkCaps::savedFiles.
        const int files = int(model.artworkCandidatesModel()->count());
        model.applyArtworkChanges();
        // A refused apply, or one that never went busy, emits no applyFinished. Returning here
        // avoids sitting through the whole timeout.
        if (!model.busy())
            return statuses;
        // The wait's result is ignored; each test checks the final status and rows itself.
        finished.wait(WorkCaps::savedFiles(files).ms());
        return statuses;
    }

private slots:
    void initTestCase()
    {
        // Redirects QStandardPaths to test locations so the model never reads or writes the user's
        // real settings or data.
        QStandardPaths::setTestModeEnabled(true);
        // A failure in initTestCase skips every test function, so no test runs without a usable
        // folder source.
        QVERIFY(m_files.isValid());
    }

    // Five cards in the order A, D, B, E, C. Only A, B and C have changes; D has none and E cannot
    // commit. A succeeds with a rename, cover and tags, B succeeds with a cover only, and C fails
    // on a name clash, giving "2 of 3".
    void threeCardsRenameCoverTagsAndCollision()
    {
        const QString folder = m_files.newFolder();
        const TrackInfo oldA{"Old Artist", "Song A", "Old Album", "Old Artist", "Music", "1999"};
        const TrackInfo oldB{"Band B", "Song B", "Album B", "Band B", "Rock", "2001"};
        const TrackInfo oldC{"Band C", "Song C", "Album C", "Band C", "Jazz", "2002"};
        const QString a = folder + "/a.mp3", b = folder + "/b.mp3", c = folder + "/c.mp3";
        QVERIFY(ReviewFixtures::writeTracks({{a, oldA}, {b, oldB}, {c, oldC}}));
        // An ordinary non-MP3 file sits at the name card C will ask for, so C's rename must be
        // refused rather than overwrite it.
        const QString taken = folder + "/taken.mp3";
        {
            QFile f(taken);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("another file that must stay as it is");
        }
        // The digests are taken before the apply so untouched files can later be proved
        // byte-identical.
        const QByteArray takenDigest = digestOf(taken), cDigest = digestOf(c);
        // MD5 of the audio stream alone lets the test prove that rewriting tags and cover left the
        // audio bits unchanged.
        const QString audioA = Mp3Fixtures::audioStreamMd5(a), audioB = Mp3Fixtures::audioStreamMd5(b);
        QVERIFY(!audioA.isEmpty());

        // A: new name, new cover, new tags.
        ArtworkCandidate cardA = finishedCard(a, oldA);
        cardA.covers = {cover(600)};
        cardA.artist = "Anna Lee";
        cardA.title = "Northern Lights";
        cardA.album = "Roads";
        cardA.albumArtist = "Anna Lee";
        cardA.genre = "Synthpop";
        cardA.releaseDate = "2021";
        cardA.filenameChoice = FilenameChoice::suggested;
        // The suggested name is derived from the edited tags, so it is read only after every field
        // has been set.
        const QString newNameA = cardA.destinationName();
        QVERIFY(newNameA != "a.mp3");
        // B: a new cover, tags switched off (the edited field is not written).
        ArtworkCandidate cardB = finishedCard(b, oldB);
        cardB.covers = {cover(300)};
        cardB.updateTags = false;
        cardB.album = "Not Written";
        // C: a custom name that another file already has.
        ArtworkCandidate cardC = finishedCard(c, oldC);
        cardC.filenameChoice = FilenameChoice::custom;
        cardC.customName = "taken";
        // The custom name gets ".mp3" appended, so "taken" aims exactly at the existing taken.mp3.
        QCOMPARE(cardC.destinationName(), "taken.mp3");
        // D: finished, nothing to change; E: still waiting for its search.
        ArtworkCandidate cardD = finishedCard(folder + "/d.mp3", oldA);
        ArtworkCandidate cardE = finishedCard(folder + "/e.mp3", oldA);
        // A pending lookup makes canCommit() false, so E keeps its cover unwritten and stays in
        // the list.
        cardE.lookupState = ArtworkLookupState::pending;
        cardE.covers = {cover(200)};
        QVERIFY(cardA.canCommit() && cardA.hasChanges() && cardB.hasChanges() && cardC.hasChanges());
        QVERIFY(cardD.canCommit() && !cardD.hasChanges() && !cardE.canCommit());

        TunelarchModel model;
        // The list order differs from the result order. Rows come out A, B, C, following the list
        // and skipping D and E.
        model.artworkCandidatesModel()->setCards({cardA, cardD, cardB, cardE, cardC});
        // A stale row from an earlier run. Three rows afterwards shows the apply replaced the
        // results rather than appending to them.
        model.setResults({ArtworkResult("old.mp3", "from before", true)});
        // Busy must flip exactly twice: on at the start and off at the end.
        QSignalSpy busy(&model, &TunelarchModel::busyChanged);

        const QStringList statuses = runApply(model);
        // "of 3" counts only the cards with changes. The final text uses the "Saved x of y" form
        // because C failed, not the "changed files" form used when all succeed.
        QCOMPARE(statuses, (QStringList{"Applying artwork and filenames…", "Saving 1 of 3…", "Saving 2 of 3…",
                                        "Saving 3 of 3…",
                                        "Saved 2 of 3 files; originals were preserved where saving failed."}));
        QVERIFY(!model.busy());
        QCOMPARE(busy.count(), 2);

        const QList<ArtworkResult> rows = model.results();
        QCOMPARE(rows.size(), 3);
        // Renamed rows show the new file name; the failed C row keeps its original name.
        QCOMPARE(rows[0].file, newNameA);
        QCOMPARE(rows[0].detail, "Artwork updated · music tags updated");
        QVERIFY(rows[0].updated);
        QCOMPARE(rows[1].file, "b.mp3");
        QCOMPARE(rows[1].detail, "Artwork updated · existing music tags preserved");
        QVERIFY(rows[1].updated);
        QCOMPARE(rows[2].file, "c.mp3");
        QCOMPARE(rows[2].detail,
                 "A different file named taken.mp3 already exists in this folder. Choose another name.");
        QVERIFY(!rows[2].updated);
        // Each row carries its own id, so the view can tell rows apart even for the same file.
        QVERIFY(rows[0].id != rows[1].id && rows[1].id != rows[2].id);

        // Only the card that was still waiting stays.
        QCOMPARE(model.artworkCandidatesModel()->count(), 1);
        // E survives because it was never eligible. A and B leave because they were written; C
        // leaves even though its write failed.
        QCOMPARE(model.artworkCandidates().first().id, cardE.id);

        // A: renamed, ID3v2.3, the new tags, one 500 × 500 JPEG front cover,
        // the same audio.
        const QString newA = folder + "/" + newNameA;
        // The rename moves the file; the old name must be gone, not left as a copy.
        QVERIFY(!QFile::exists(a));
        QVERIFY(QFile::exists(newA));
        QCOMPARE(headOf(newA, 4), QByteArray("ID3\x03", 4));
        const QJsonObject probeA = Mp3Fixtures::probe(newA);
        QCOMPARE(tag(probeA, "artist"), "Anna Lee");
        QCOMPARE(tag(probeA, "title"), "Northern Lights");
        QCOMPARE(tag(probeA, "album"), "Roads");
        QCOMPARE(tag(probeA, "genre"), "Synthpop");
        const QList<QJsonObject> picsA = pictures(probeA);
        QCOMPARE(picsA.size(), 1);
        // ffprobe reports embedded JPEG images under the codec name "mjpeg".
        QCOMPARE(picsA[0].value("codec_name").toString(), "mjpeg");
        QCOMPARE(picsA[0].value("width").toInt(), 500);
        QCOMPARE(picsA[0].value("height").toInt(), 500);
        QCOMPARE(picsA[0].value("disposition").toObject().value("attached_pic").toInt(), 1);
        // The test expects the picture's comment tag to read "Cover (front)", marking it as the
        // front cover.
        QCOMPARE(picsA[0].value("tags").toObject().value("comment").toString(), "Cover (front)");
        QCOMPARE(Mp3Fixtures::audioStreamMd5(newA), audioA);

        // B: same name, its own tags kept, the new cover.
        QCOMPARE(headOf(b, 4), QByteArray("ID3\x03", 4));
        const QJsonObject probeB = Mp3Fixtures::probe(b);
        QCOMPARE(tag(probeB, "album"), "Album B");
        QCOMPARE(tag(probeB, "artist"), "Band B");
        const QList<QJsonObject> picsB = pictures(probeB);
        QCOMPARE(picsB.size(), 1);
        // B's 300 × 300 input is also written at 500 × 500.
        QCOMPARE(picsB[0].value("width").toInt(), 500);
        QCOMPARE(picsB[0].value("height").toInt(), 500);
        QCOMPARE(Mp3Fixtures::audioStreamMd5(b), audioB);

        // C and the file in its way: both untouched; nothing else appeared.
        QCOMPARE(digestOf(c), cDigest);
        QCOMPARE(digestOf(taken), takenDigest);
        // Exactly the renamed A, b.mp3, c.mp3 and taken.mp3 remain. No temporary or partial file
        // is left, and no d/e file was created.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot).size(), 4);
    }

    // Cards edited while their files are written keep their edits and stay,
    // standing for the file as written.
    void cardEditedDuringApplyKeepsItsEditAndStays()
    {
        // Two cards have changes at the start (first and second); the other two have none. During
        // the first save, second gets an album edit and unchangedEdited gets its first change.
        const QString folder = m_files.newFolder();
        const TrackInfo t1{"Anna Lee", "One", "Roads", "Anna Lee", "Synthpop", "2021"};
        const TrackInfo t2{"Anna Lee", "Two", "Roads", "Anna Lee", "Synthpop", "2021"};
        QVERIFY(ReviewFixtures::writeTracks({{folder + "/one.mp3", t1}, {folder + "/two.mp3", t2}}));

        ArtworkCandidate first = finishedCard(folder + "/one.mp3", t1);
        first.genre = "Pop";
        ArtworkCandidate second = finishedCard(folder + "/two.mp3", t2);
        second.filenameChoice = FilenameChoice::custom;
        second.customName = "Second Song";
        second.genre = "Pop";
        ArtworkCandidate unchanged = finishedCard(folder + "/three.mp3", t1);
        ArtworkCandidate unchangedEdited = finishedCard(folder + "/four.mp3", t1);

        TunelarchModel model;
        model.artworkCandidatesModel()->setCards({first, second, unchanged, unchangedEdited});
        bool edited = false;
        // The edit fires on the first "Saving 1 of 2…", while the writes are under way. The flag
        // keeps it from firing again if the status repeats.
        connect(&model, &TunelarchModel::statusChanged, &model, [&] {
            if (model.status() != "Saving 1 of 2…" || edited)
                return;
            edited = true;
            // This album edit comes after the apply took its snapshot, so the file keeps "Roads"
            // while the card holds "Edited".
            model.artworkCandidatesModel()->update(second.id, [](ArtworkCandidate &c) { c.album = "Edited"; });
            // unchangedEdited had nothing to write at the start; this edit gives it a change, and
            // it must therefore not be pruned.
            model.artworkCandidatesModel()->update(unchangedEdited.id,
                                                   [](ArtworkCandidate &c) { c.title = "Retitled"; });
        });
        runApply(model);
        QVERIFY(edited);
        // Both writes succeeded, so the status takes the "Saved 2 changed files" form rather than
        // "x of y".
        QCOMPARE(model.status(), "Saved 2 changed files. Unprocessed files were left untouched.");

        // Two cards remain, second and unchangedEdited. first was written and not edited
        // afterwards; unchanged had nothing to do.
        QCOMPARE(model.artworkCandidatesModel()->count(), 2);
        const std::optional<ArtworkCandidate> kept = model.artworkCandidatesModel()->card(second.id);
        QVERIFY(kept.has_value());
        QCOMPARE(kept->album, "Edited");
        // Its file was written under the new name, with what the card held
        // when the apply started; the card now points at it and still has the
        // edit to apply.
        const QString written = folder + "/Second Song.mp3";
        // The kept card now points at the renamed file, so a later apply writes to the right
        // place.
        QCOMPARE(kept->sourceURL, QUrl::fromLocalFile(written));
        QVERIFY(QFile::exists(written));
        QCOMPARE(tag(Mp3Fixtures::probe(written), "genre"), "Pop");
        QCOMPARE(tag(Mp3Fixtures::probe(written), "album"), "Roads");
        QVERIFY(kept->originalInfo.has_value());
        // originalInfo is refreshed to what was written (genre Pop), so only the album edit counts
        // as a pending change.
        QCOMPARE(kept->originalInfo->genre, "Pop");
        QVERIFY(kept->hasChanges());
        QCOMPARE(kept->destinationName(), "Second Song.mp3");
        QVERIFY(model.artworkCandidatesModel()->card(unchangedEdited.id).has_value());
        QCOMPARE(model.artworkCandidatesModel()->card(unchangedEdited.id)->title, "Retitled");
        QVERIFY(!model.artworkCandidatesModel()->contains(first.id));
        QVERIFY(!model.artworkCandidatesModel()->contains(unchanged.id));
    }

    // Each row names one condition that must make applyArtworkChanges a complete no-op.
    void refusedWithoutAnyChange_data()
    {
        QTest::addColumn<QString>("blocker");
        QTest::newRow("busy") << "busy";
        QTest::newRow("search active") << "search";
        QTest::newRow("metadata lookup") << "lookup";
        QTest::newRow("searches queued") << "queued";
        QTest::newRow("empty list") << "empty";
    }
    // The card has a real change (genre), so only the blocker can explain a refusal.
    void refusedWithoutAnyChange()
    {
        QFETCH(QString, blocker);
        const QString folder = m_files.newFolder();
        ArtworkCandidate card = finishedCard(folder + "/x.mp3", TrackInfo{"A", "B", "C", "D", "E", "F"});
        card.genre = "Changed";
        TunelarchModel model;
        int commits = 0;
        // Counts committer calls; any call at all means the guard let the apply through.
        model.setArtworkCommitter([&](auto &&...) { ++commits; });
        if (blocker != "empty")
            model.artworkCandidatesModel()->setCards({card});
        if (blocker == "busy")
            model.setBusy(true);
        if (blocker == "search")
            model.setArtworkSearchActive(true);
        if (blocker == "lookup")
            model.insertMetadataLookupID(card.id);
        // Any id in the queue blocks the apply, even one that matches no card.
        if (blocker == "queued")
            model.artworkQueue.append(QUuid::createUuid());
        // The status is set before the spies exist, so this emission is not counted and "before"
        // proves nothing overwrote it.
        model.setStatus("before");
        QSignalSpy status(&model, &TunelarchModel::statusChanged);
        QSignalSpy results(&model, &TunelarchModel::resultsChanged);
        model.applyArtworkChanges();
        // Gives queued or deferred work a chance to run before the test asserts that nothing
        // happened.
        QTest::qWait(20);
        QCOMPARE(status.count(), 0);
        QCOMPARE(results.count(), 0);
        QCOMPARE(model.status(), "before");
        QCOMPARE(commits, 0);
        QVERIFY(!model.applyRunning());
        QCOMPARE(model.artworkCandidatesModel()->count(), blocker == "empty" ? 0 : 1);
    }

    // In both rows, one card is finished with no changes and the other has a change but a stopped
    // lookup. Only the wording differs, depending on whether processing was stopped with searches
    // queued.
    void nothingToWrite_data()
    {
        QTest::addColumn<bool>("stopped");
        QTest::addColumn<QString>("expected");
        // Even though the waiting card has a changed genre, its stopped lookup keeps it out, so
        // the plain "No changes are needed." is shown.
        QTest::newRow("running") << false << "No changes are needed.";
        QTest::newRow("stopped with searches queued")
            << true << "Nothing completed needs changing; unprocessed files were ignored.";
    }
    void nothingToWrite()
    {
        QFETCH(bool, stopped);
        QFETCH(QString, expected);
        const QString folder = m_files.newFolder();
        ArtworkCandidate done = finishedCard(folder + "/x.mp3", TrackInfo{"A", "B", "C", "D", "E", "F"});
        ArtworkCandidate waiting = finishedCard(folder + "/y.mp3", TrackInfo{"A", "B", "C", "D", "E", "F"});
        waiting.lookupState = ArtworkLookupState::stopped;
        waiting.genre = "Changed";
        TunelarchModel model;
        model.artworkCandidatesModel()->setCards({done, waiting});
        if (stopped) {
            model.setProcessingStopped(true);
            model.artworkQueue.append(waiting.id);
        }
        QSignalSpy busy(&model, &TunelarchModel::busyChanged);
        model.applyArtworkChanges();
        QCOMPARE(model.status(), expected);
        // No busy transition at all: the answer is given synchronously and no work starts.
        QCOMPARE(busy.count(), 0);
        // Neither card is pruned when nothing was written.
        QCOMPARE(model.artworkCandidatesModel()->count(), 2);
    }

    // Stopped with searches still queued: only the finished cards are
    // written; one saved file reads in the singular, a failed one is plural.
    void stoppedQueueWritesFinishedCardsOnly_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QString>("expected");
        QTest::newRow("saved") << false << "Saved 1 changed file. Unprocessed files were left untouched.";
        QTest::newRow("failed") << true << "Saved 0 of 1 files; originals were preserved where saving failed.";
    }
    // The "done" card changes its title. The "waiting" card has a change but a stopped lookup and
    // sits in the queue.
    void stoppedQueueWritesFinishedCardsOnly()
    {
        QFETCH(bool, fails);
        QFETCH(QString, expected);
        const QString folder = m_files.newFolder();
        const TrackInfo t{"Anna Lee", "One", "Roads", "Anna Lee", "Synthpop", "2021"};
        QVERIFY(writeTrack(folder + "/one.mp3", t));
        ArtworkCandidate done = finishedCard(folder + "/one.mp3", t);
        done.title = "One More";
        ArtworkCandidate waiting = finishedCard(folder + "/two.mp3", t);
        waiting.lookupState = ArtworkLookupState::stopped;
        waiting.genre = "Changed";

        TunelarchModel model;
        QList<QUrl> committed;
        // Wraps the real ArtworkService::commit and records each source URL. In the failing row it
        // throws before writing, and the exception's message becomes the row's detail.
        model.setArtworkCommitter([&](const std::optional<CoverMatch> &cover, const QUrl &source,
                                      const QUrl &destination, const TrackInfo &tags, bool updateTags) {
            committed.append(source);
            if (fails)
                throw TunelarchError("FFmpeg is not installed.");
            ArtworkService::commit(cover, source, destination, tags, updateTags);
        });
        model.artworkCandidatesModel()->setCards({done, waiting});
        model.setProcessingStopped(true);
        model.artworkQueue.append(waiting.id);
        runApply(model);
        QCOMPARE(model.status(), expected);
        // Only the finished card reaches the committer, once.
        QCOMPARE(committed, QList<QUrl>{done.sourceURL});
        QCOMPARE(model.results().size(), 1);
        QCOMPARE(model.results().first().detail,
                 fails ? QString("FFmpeg is not installed.") : QString("No artwork added · music tags updated"));
        QCOMPARE(model.results().first().file, "one.mp3");
        // A failed commit leaves the original title in the file.
        QCOMPARE(tag(Mp3Fixtures::probe(folder + "/one.mp3"), "title"), fails ? "One" : "One More");
        // The failed card leaves too; the stopped one stays.
        QCOMPARE(model.artworkCandidatesModel()->count(), 1);
        // The stopped card stays even though processing is over, so it can still be handled later.
        QCOMPARE(model.artworkCandidates().first().id, waiting.id);
    }

    // Result rows arrive one by one while the work goes on, and nothing else
    // in the review workflow can change the list meanwhile.
    void resultsGrowWhileBusy()
    {
        // Three cards whose only change is the genre. The committer does nothing, so each write
        // "succeeds" without ffmpeg.
        const QString folder = m_files.newFolder();
        TunelarchModel model;
        QList<ArtworkCandidate> cards;
        for (int i = 0; i < 3; ++i) {
            // The files are created empty only so they exist for the preview to open.
            ArtworkCandidate c = finishedCard(folder + QString("/%1.mp3").arg(i), TrackInfo{"A", "B", "C", "D", "E", "F"});
            c.genre = "Changed";
            QFile f(c.sourceURL.toLocalFile());
            QVERIFY(f.open(QIODevice::WriteOnly)); // the preview opens it
            cards.append(c);
        }
        QList<int> seen;
        model.setArtworkCommitter([](auto &&...) {});
        // Records the row count at each results change and requires the model to still be busy,
        // proving rows arrive during the work, not after it.
        connect(&model, &TunelarchModel::resultsChanged, &model, [&] {
            seen.append(model.results().size());
            QVERIFY(model.busy());
        });
        model.artworkCandidatesModel()->setCards(cards);
        // Fake players let togglePlayback run without real audio.
        FakePlayers players(model);
        model.togglePlayback(cards[1].id);
        QCOMPARE(model.playbackID(), cards[1].id);
        // The apply must stop the preview started just before on card 1.
        model.applyArtworkChanges();
        // The preview stops as soon as the writing starts.
        QVERIFY(!model.playbackID().has_value());
        QVERIFY(!model.isPlaying());
        // Removing a card and clearing the batch are ignored while busy; all three cards are still
        // there.
        model.removeArtworkCandidate(cards[0].id);
        model.clearArtworkBatch();
        QCOMPARE(model.artworkCandidatesModel()->count(), 3);
        QSignalSpy finished(&model, &TunelarchModel::applyFinished);
        QVERIFY(finished.wait(WorkCaps::inProcessMs())); // no tool: the committer is a stand-in
        // 0 from the first emission that clears old results, then one more row for each of the
        // three files.
        QCOMPARE(seen, (QList<int>{0, 1, 2, 3}));
        // All three cards succeeded and leave the list.
        QCOMPARE(model.artworkCandidatesModel()->count(), 0);

        // A second run starts right after the first one has completed.
        ArtworkCandidate again = cards[0];
        again.id = QUuid::createUuid();
        model.artworkCandidatesModel()->setCards({again});
        QSignalSpy busy(&model, &TunelarchModel::busyChanged);
        model.applyArtworkChanges();
        // The second apply starts at once, showing no state from the first run blocks it.
        QVERIFY(model.busy());
        QVERIFY(finished.wait(WorkCaps::inProcessMs())); // no tool: the committer is a stand-in
        // One success reads in the singular: "1 changed file".
        QCOMPARE(model.status(), "Saved 1 changed file. Unprocessed files were left untouched.");
    }
};

// Runs the suite under QCoreApplication; the tests need an event loop but no GUI.
QTEST_GUILESS_MAIN(ApplyChangesTest)
#include "tst_applychanges.moc"
