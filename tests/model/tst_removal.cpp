// Cards leaving the review list: one card, the whole list, the complete
// cards, the Trash (a real freedesktop Trash in a folder of the test) and
// showing a file in the file manager; what each releases, and that results of
// work that was running arrive harmlessly afterwards.

#include "model/TunelarchModel.h"

#include "FakePreviewPlayer.h"
#include "ReviewFixtures.h"
#include "TestHome.h"
#include "WorkCaps.h"

#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>

namespace {

// Stands in for the file manager by appending each URL it is asked to reveal to a list the test
// owns; the test can then compare that list with what it expected.
class RecordingRevealer : public FileRevealer
{
public:
    // Borrowed from the test and never deleted here; appends go straight into the caller's list.
    QList<QUrl> *shown;
    explicit RecordingRevealer(QList<QUrl> *list) : shown(list) {}
    void reveal(const QUrl &file) override { shown->append(file); }
};

} // namespace

// Each slot builds its own TunelarchModel, so no state carries over between tests; only m_files
// and the home folder set up in main are shared.
class RemovalTest : public QObject
{
    Q_OBJECT

    CardFiles m_files{QDir::homePath()};

    // Each call gives a new card id, even for a repeated name: removeOneRefreshesDuplicates builds
    // two cards named "same" and still tells them apart by id.
    ArtworkCandidate card(const QString &name) { return m_files.standInCard(name); }

    // Starts the preview of a card on a fake player and returns the player.
    static FakePreviewPlayer *playWith(TunelarchModel &model, const QUuid &id)
    {
        // Created before the toggle so that the player the toggle makes is the one last() hands
        // back.
        FakePlayers made(model);
        // Starting a preview here makes the model create exactly the player that is returned.
        model.togglePlayback(id);
        return made.last();
    }

private slots:
    // ---- One card ---------------------------------------------------------------

    void removeOneReleasesItsWork()
    {
        // A card's work lives in several places at once: queue, active search, audit set, lookups
        // and revisions, and a preview. Removing one card must clear it from each of them and
        // leave the other cards' entries alone.
        TunelarchModel model;
        ArtworkCandidate a = card("a"), b = card("b"), c = card("c");
        model.artworkCandidatesModel()->setCards({a, b, c});
        // a: its search runs, while c waits in the queue; b: under audit,
        // with a lookup and its revisions.
        model.activeArtworkCandidateIDs = {a.id};
        model.setArtworkSearchActive(true);
        // a sits in the queue twice; after removal the queue must be exactly {c}, so every copy
        // goes and c keeps its place.
        model.artworkQueue = {c.id, a.id, a.id};
        // Stopped, so that c keeps waiting: the freed place is not refilled.
        model.setProcessingStopped(true);
        // Both a and b are under audit, so removing a leaves the audit running for b alone.
        model.auditingIDs = {a.id, b.id};
        model.setAuditActive(true);
        // Per-card lookup and revision maps: a's entries must vanish, and b's must stay with their
        // values.
        model.coverMetadataLookups = {{a.id, {0}}, {b.id, {1}}};
        model.metadataSelectionRevisions = {{a.id, 3}, {b.id, 1}};
        model.setMetadataLookupIDs({a.id, b.id});
        // The preview plays b, so removing a is shown to leave another card's preview running.
        FakePreviewPlayer *player = playWith(model, b.id);
        QVERIFY(player && player->playing);
        // The signal carries the card's id first and a bool second: true when a is removed here,
        // false when b is removed later.
        QSignalSpy released(&model, &TunelarchModel::reviewCardReleased);

        // The id is passed as a string here and as a QUuid below; both forms are taken.
        model.removeArtworkCandidate(a.id.toString());
        QCOMPARE(model.status(), "Removed one MP3 from the batch.");
        QVERIFY(!model.artworkCandidatesModel()->contains(a.id));
        QCOMPARE(model.artworkQueue, QList<QUuid>{c.id});
        // a was the only running search, so with it gone the search flag drops too.
        QVERIFY(model.activeArtworkCandidateIDs.isEmpty());
        QVERIFY(!model.artworkSearchActive());
        QCOMPARE(model.auditingIDs, QSet<QUuid>{b.id});
        QVERIFY(model.auditActive());
        QCOMPARE(model.coverMetadataLookups.keys(), QList<QUuid>{b.id});
        QCOMPARE(model.metadataSelectionRevisions.keys(), QList<QUuid>{b.id});
        QCOMPARE(model.metadataLookupIDs(), QSet<QUuid>{b.id});
        // One removal, one release signal.
        QCOMPARE(released.count(), 1);
        QCOMPARE(released[0][0].value<QUuid>(), a.id);
        QCOMPARE(released[0][1].toBool(), true);
        // The preview of another card goes on.
        QCOMPARE(model.playbackID(), b.id);

        // b was the last card under audit: the audit ends; its preview stops.
        model.removeArtworkCandidate(b.id);
        // The audit set was {b}; it is now empty, so the audit is no longer active.
        QVERIFY(!model.auditActive());
        QVERIFY(!model.playbackID().has_value());
        QVERIFY(model.metadataLookupIDs().isEmpty());
        // The second release, for b, carries false.
        QCOMPARE(released[1][1].toBool(), false);
        QCOMPARE(model.status(), "Removed one MP3 from the batch.");

        // A late audit result for b finds nothing to change.
        LocalAuditResult late{.id = b.id, .revision = model.auditRevision(), .file = b.sourceURL};
        model.applyLocalAuditResult(late);
        // Only c is left, and the late result did not bring b back.
        QCOMPARE(model.artworkCandidatesModel()->count(), 1);

        // c was the last card: the status changes from the one-card message to the cleared-queue
        // message.
        model.removeArtworkCandidate(c.id);
        QCOMPARE(model.status(), "Queue cleared. Ready for new files.");
        QVERIFY(model.artworkQueue.isEmpty());
    }

    // Three refusals in a row: an unknown id, a string that does not parse as an id, and a known
    // id while busy. None changes the status or the list.
    void removeOneRefusals()
    {
        TunelarchModel model;
        ArtworkCandidate a = card("a");
        model.artworkCandidatesModel()->setCards({a});
        model.setStatus("before");
        model.removeArtworkCandidate(QUuid::createUuid());
        model.removeArtworkCandidate(QString("not an id"));
        model.setBusy(true);
        model.removeArtworkCandidate(a.id);
        QCOMPARE(model.status(), "before");
        QCOMPARE(model.artworkCandidatesModel()->count(), 1);
    }

    // Both cards share one digest, so refreshDuplicateGroups marks b. Once a is removed, b has no
    // partner left, which shows that removal runs the grouping again.
    void removeOneRefreshesDuplicates()
    {
        TunelarchModel model;
        ArtworkCandidate a = card("same"), b = card("same");
        a.fileDigest = b.fileDigest = "digest";
        model.artworkCandidatesModel()->setCards({a, b});
        model.refreshDuplicateGroups();
        QVERIFY(model.artworkCandidatesModel()->card(b.id)->duplicateKind.has_value());
        model.removeArtworkCandidate(a.id);
        QVERIFY(!model.artworkCandidatesModel()->card(b.id)->duplicateKind.has_value());
    }

    // ---- The whole list -------------------------------------------------------------

    void clearDuringLiveWorkLeavesNothingRunning()
    {
        // Puts every kind of per-batch state in place at once, so that a single clear can be
        // checked against all of it.
        TunelarchModel model;
        ArtworkCandidate a = card("a"), b = card("b"), c = card("c");
        model.artworkCandidatesModel()->setCards({a, b, c});
        model.activeArtworkCandidateIDs = {a.id};
        model.setArtworkSearchActive(true);
        model.artworkQueue = {b.id};
        model.auditingIDs = {c.id};
        model.setAuditActive(true);
        model.setProcessingStopped(true);
        model.coverMetadataLookups = {{a.id, {0}}};
        model.metadataSelectionRevisions = {{a.id, 2}};
        model.setMetadataLookupIDs({a.id});
        model.setBatchFilter(BatchFilter::artwork);
        model.setBatchGenreEnabled(true);
        model.setBatchGenre("Rock");
        model.setResults({ArtworkResult("x.mp3", "done", true)});
        // Set on purpose, so the test can show that clearing leaves it on.
        model.setBatchFilenameAlbumEnabled(true); // the filename builder is not the draft
        FakePreviewPlayer *player = playWith(model, a.id);
        QVERIFY(player);

        // Audit jobs: one running (held), more waiting behind the four slots.
        QSemaphore hold;
        // Counts the jobs that have started. It is atomic because the jobs run on pool threads.
        std::atomic<int> started{0};
        // Six jobs go into a queue with four slots: four run, and two wait behind them.
        for (int i = 0; i < 6; ++i)
            model.localAuditQueue.start([&] {
                // Counted before the job blocks, so the main thread sees it as started while it is
                // held.
                ++started;
                // Each running job blocks here until hold is released, which keeps all four slots
                // busy.
                hold.acquire();
            });
        // Waits until the four slots are full, so the clear happens with jobs both running and
        // waiting.
        QTRY_COMPARE_WITH_TIMEOUT(started.load(), 4, WorkCaps::inProcessMs());
        // Both revisions are read before the clear: one to check the single bump, the other to
        // send a result stamped with the old audit revision.
        const qint64 revisionBefore = model.processingRevision;
        const qint64 auditRevisionBefore = model.auditRevision();
        QSignalSpy clearing(&model, &TunelarchModel::reviewBatchClearing);

        model.clearArtworkBatch();
        QCOMPARE(model.status(), "Artwork batch cleared. Ready for new files.");
        QCOMPARE(model.artworkCandidatesModel()->count(), 0);
        // The clear raises the processing revision by exactly one.
        QCOMPARE(model.processingRevision, revisionBefore + 1);
        QCOMPARE(clearing.count(), 1);
        QVERIFY(model.artworkQueue.isEmpty() && model.activeArtworkCandidateIDs.isEmpty());
        QVERIFY(model.auditingIDs.isEmpty() && model.coverMetadataLookups.isEmpty());
        QVERIFY(model.metadataSelectionRevisions.isEmpty() && model.metadataLookupIDs().isEmpty());
        // The filter goes back to all and the filtered id set to none; the batch genre is switched
        // off and emptied, but the filename album setting stays as it was.
        QCOMPARE(model.batchFilter(), BatchFilter::all);
        QVERIFY(!model.filteredCandidateIDs().has_value());
        QVERIFY(!model.batchGenreEnabled() && model.batchGenre().isEmpty());
        QVERIFY(model.batchFilenameAlbumEnabled());
        // processingStopped is reset as well, so the next intake does not start in a stopped
        // state.
        QVERIFY(!model.artworkSearchActive() && !model.auditActive() && !model.processingStopped());
        QVERIFY(model.results().isEmpty());
        QVERIFY(!model.playbackID().has_value());
        QVERIFY(!player->playing);

        // The waiting audit jobs never run; the running ones end, and their
        // results are dropped on arrival.
        hold.release(6);
        // release(6) is more than the four held jobs need; the extra permits do no harm, and
        // waitForDone returns once the pool is idle.
        QVERIFY(model.localAuditQueue.waitForDone(WorkCaps::inProcessMs()));
        // Still four: the two jobs that were waiting were dropped by the clear and never started.
        QCOMPARE(started.load(), 4);
        QSignalSpy anything(&model, &TunelarchModel::artworkCandidatesChanged);
        QSignalSpy status(&model, &TunelarchModel::statusChanged);
        // Two late results, one with the revision from before the clear and one with the current
        // revision. Neither may emit a change or a status, because c is no longer in the list.
        model.applyLocalAuditResult(LocalAuditResult{.id = c.id, .revision = auditRevisionBefore, .file = c.sourceURL});
        model.applyLocalAuditResult(LocalAuditResult{.id = c.id, .revision = model.auditRevision(), .file = c.sourceURL});
        QCOMPARE(anything.count(), 0);
        QCOMPARE(status.count(), 0);
        QCOMPARE(model.artworkCandidatesModel()->count(), 0);
        QVERIFY(!model.auditActive());
    }

    // A busy model refuses to clear: the card and the status both stay as they were.
    void clearRefusedWhileBusy()
    {
        TunelarchModel model;
        model.artworkCandidatesModel()->setCards({card("a")});
        model.setBusy(true);
        model.setStatus("writing");
        model.clearArtworkBatch();
        QCOMPARE(model.artworkCandidatesModel()->count(), 1);
        QCOMPARE(model.status(), "writing");
    }

    // ---- Complete cards ---------------------------------------------------------------

    void removeComplete_data()
    {
        // The count is in the status text, with "file" for one and "files" for zero or two.
        QTest::addColumn<int>("complete");
        QTest::addColumn<QString>("expected");
        QTest::newRow("none") << 0 << "Removed 0 complete files from this working list.";
        QTest::newRow("one") << 1 << "Removed 1 complete file from this working list.";
        QTest::newRow("two") << 2 << "Removed 2 complete files from this working list.";
    }
    // The complete cards sit beside three that are not complete for different reasons: a change
    // not yet written, missing artwork, and not yet processed. Only the complete ones leave, so
    // the count is 3 in every row.
    void removeComplete()
    {
        QFETCH(int, complete);
        QFETCH(QString, expected);
        TunelarchModel model;
        QList<ArtworkCandidate> cards;
        for (int i = 0; i < complete; ++i)
            cards.append(card("done"));
        ArtworkCandidate staged = card("staged");
        staged.genre = "Pop"; // a change waits to be written
        ArtworkCandidate attention = card("attention");
        attention.artworkMissing = true;
        ArtworkCandidate unprocessed = card("unprocessed");
        unprocessed.processed = false;
        cards << staged << attention << unprocessed;
        model.artworkCandidatesModel()->setCards(cards);
        model.removeCompleteFromBatch();
        QCOMPARE(model.status(), expected);
        QCOMPARE(model.artworkCandidatesModel()->count(), 3);
        QVERIFY(model.artworkCandidatesModel()->contains(staged.id));
    }

    // A running audit blocks removing complete cards; the status and the list stay as they were.
    void removeCompleteRefusedDuringAudit()
    {
        TunelarchModel model;
        model.artworkCandidatesModel()->setCards({card("done")});
        model.setAuditActive(true);
        model.setStatus("auditing");
        model.removeCompleteFromBatch();
        QCOMPARE(model.status(), "auditing");
        QCOMPARE(model.artworkCandidatesModel()->count(), 1);
    }

    // ---- The Trash --------------------------------------------------------------------

    void trashConfirmedMovesTheFile()
    {
        // Moving to the Trash asks first and runs the move only after the answer. When it
        // succeeds, the card leaves with all its work, just as a plain removal does.
        TunelarchModel model;
        ArtworkCandidate a = card("a.mp3"), b = card("b.mp3");
        model.artworkCandidatesModel()->setCards({a, b});
        // b waits in the queue behind a, so the test can show the removal keeps b in place.
        model.artworkQueue = {a.id, b.id};
        model.activeArtworkCandidateIDs = {a.id};
        model.setArtworkSearchActive(true);
        model.setProcessingStopped(true);  // b keeps waiting
        model.setMetadataLookupIDs({a.id});
        FakePreviewPlayer *player = playWith(model, a.id);
        QSignalSpy asked(&model, &TunelarchModel::trashConfirmationRequested);
        QSignalSpy released(&model, &TunelarchModel::reviewCardReleased);

        // Asked with the braceless form of the id, which the confirmation signal sends back in the
        // same form.
        model.moveToTrash(a.id.toString(QUuid::WithoutBraces));
        QCOMPARE(asked.count(), 1);
        const QString name = QFileInfo(a.sourceURL.toLocalFile()).fileName();
        // Signal arguments, in order: the id, the question, and a message made of the file name
        // followed by a note on recovery.
        QCOMPARE(asked[0][0].toString(), a.id.toString(QUuid::WithoutBraces));
        QCOMPARE(asked[0][1].toString(), "Move this MP3 to Trash?");
        QCOMPARE(asked[0][2].toString(), name + "\n\nThe file can be recovered from the Trash.");
        // Nothing happens before the answer.
        QVERIFY(QFile::exists(a.sourceURL.toLocalFile()));
        QCOMPARE(model.playbackID(), a.id);

        // The answer uses the id exactly as the request sent it.
        model.answerTrashConfirmation(asked[0][0].toString(), true);
        // The move runs off the main thread.
        QTRY_VERIFY_WITH_TIMEOUT(!model.trashMoveRunning(), int(TunelarchModel::trashTimeLimitMs) + WorkCaps::inProcessMs()); // the move's own limit ends it
        QCOMPARE(model.status(), "Moved " + name + " to Trash.");
        QVERIFY(!QFile::exists(a.sourceURL.toLocalFile()));
        // The freedesktop layout: the file goes into files/, and a matching .trashinfo file into
        // info/.
        QVERIFY(QFile::exists(TestHome::trashFolder() + "/files/" + name));
        QVERIFY(QFile::exists(TestHome::trashFolder() + "/info/" + name + ".trashinfo"));
        QVERIFY(!model.artworkCandidatesModel()->contains(a.id));
        QVERIFY(!player->playing);
        QVERIFY(!model.playbackID().has_value());
        // Its work went with it: the lookup no longer holds back the apply.
        QCOMPARE(model.artworkQueue, QList<QUuid>{b.id});
        QVERIFY(model.metadataLookupIDs().isEmpty());
        QVERIFY(!model.artworkSearchActive());
        QCOMPARE(released.count(), 1);
        // The release signal here carries true, like the one for the removed card a in the first
        // test.
        QCOMPARE(released[0][1].toBool(), true);

        // A second answer to the same question does nothing.
        model.setStatus("after");
        // No question is open any more, so this answer is ignored and the status stays "after".
        model.answerTrashConfirmation(a.id, true);
        QCOMPARE(model.status(), "after");
    }

    void trashRefusedKeepsTheCard()
    {
        TunelarchModel model;
        ArtworkCandidate a = card("gone.mp3");
        model.artworkCandidatesModel()->setCards({a});
        // With the source file already gone, the move has to fail.
        QVERIFY(QFile::remove(a.sourceURL.toLocalFile())); // the file went away behind our back
        model.moveToTrash(a.id);
        model.answerTrashConfirmation(a.id, true);
        QTRY_VERIFY_WITH_TIMEOUT(!model.trashMoveRunning(), int(TunelarchModel::trashTimeLimitMs) + WorkCaps::inProcessMs()); // the move's own limit ends it
        // The status is the failure prefix followed by a non-empty reason.
        QVERIFY(model.status().startsWith("Could not move the file to Trash: "));
        QVERIFY(model.status().size() > QString("Could not move the file to Trash: ").size());
        // A failed move keeps the card in the list.
        QVERIFY(model.artworkCandidatesModel()->contains(a.id));
    }

    void trashCancelledOrStaleChangesNothing_data()
    {
        // Each row makes the answer stale or negative in a different way, and none may move a
        // file.
        QTest::addColumn<QString>("how");
        QTest::newRow("cancelled") << "cancel";
        QTest::newRow("busy when answered") << "busy";
        QTest::newRow("card gone when answered") << "gone";
        QTest::newRow("another question asked since") << "replaced";
    }
    // For every way the answer can come too late or say no, no move starts, both files stay on
    // disk and the status is untouched.
    void trashCancelledOrStaleChangesNothing()
    {
        QFETCH(QString, how);
        TunelarchModel model;
        ArtworkCandidate a = card("keep.mp3"), b = card("other.mp3");
        model.artworkCandidatesModel()->setCards({a, b});
        FakePreviewPlayer *player = playWith(model, a.id);
        model.moveToTrash(a.id);
        if (how == "busy")
            model.setBusy(true);
        if (how == "gone")
            model.removeArtworkCandidate(a.id);
        if (how == "replaced")
            model.moveToTrash(b.id);
        model.setStatus("before");
        // The answer is yes in every row except "cancel", so it is the staleness that refuses the
        // move.
        model.answerTrashConfirmation(a.id, how != "cancel");
        QVERIFY(!model.trashMoveRunning());
        QCOMPARE(model.status(), "before");
        QVERIFY(QFile::exists(a.sourceURL.toLocalFile()));
        QVERIFY(QFile::exists(b.sourceURL.toLocalFile()));
        // In "gone" the card was removed before the answer, so its card and preview are not
        // checked.
        if (how != "gone") {
            QVERIFY(model.artworkCandidatesModel()->contains(a.id));
            QCOMPARE(model.playbackID(), a.id);
            QVERIFY(player->playing);
        }
    }

    // No question is asked for an unknown id, or for a known one while the model is busy.
    void trashNotAskedWhileBusyOrForUnknownCard()
    {
        TunelarchModel model;
        ArtworkCandidate a = card("a.mp3");
        model.artworkCandidatesModel()->setCards({a});
        QSignalSpy asked(&model, &TunelarchModel::trashConfirmationRequested);
        model.moveToTrash(QUuid::createUuid());
        model.setBusy(true);
        model.moveToTrash(a.id);
        QCOMPARE(asked.count(), 0);
    }

    // ---- The file manager ------------------------------------------------------------

    void revealShowsTheCardsFile()
    {
        TunelarchModel model;
        QList<QUrl> shown;
        // The model takes the revealer; reveals from now on go into shown.
        model.setFileRevealer(std::make_unique<RecordingRevealer>(&shown));
        ArtworkCandidate a = card("a.mp3");
        model.artworkCandidatesModel()->setCards({a});
        // Unlike the removal calls, reveal is not blocked while busy.
        model.setBusy(true); // no guard
        model.revealInFinder(a.id.toString());
        // An unknown id shows nothing, so shown holds only a's file.
        model.revealInFinder(QUuid::createUuid());
        QCOMPARE(shown, QList<QUrl>{a.sourceURL});
        // Neither call changes the status from "Ready".
        QCOMPARE(model.status(), "Ready");
    }
};

int main(int argc, char **argv)
{
    // The Trash, the settings and the home folder all live in a folder of the
    // test, on one file system, so the freedesktop home Trash is used.
    TestHome home;
    // TestHome is built before the application and the tests and outlives both, so every slot runs
    // under the home folder it sets up.
    QCoreApplication app(argc, argv);
    RemovalTest test;
    // Runs every private slot of RemovalTest, each _data slot feeding the slot of the same name.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_removal.moc"
