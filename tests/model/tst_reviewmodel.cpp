// The review workflow on the model, headless: filters and the stable list,
// counters and their notification, duplicate marks, batch selection and the
// staged batch edits, and the preview's state machine on a fake player.

#include "model/TunelarchModel.h"

#include "FakePreviewPlayer.h"
#include "WorkCaps.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// SHA-256 of the whole file, or an empty array when it cannot be opened; used to prove the
// appliers leave every source file byte for byte as it was.
QByteArray digestOf(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

} // namespace

// One QTemporaryDir lives for the whole test object, so files written by card persist across test
// functions and a name reused in another test refers to the same file.
class ReviewModelTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // A processed, committable card for a real (tiny) file, needing nothing.
    ArtworkCandidate card(const QString &name, double duration = 200)
    {
        // The file is written only when absent, so calling card again with the same name keeps its
        // bytes; the content is not real audio, which the fake players never read.
        const QString path = m_dir.filePath(name);
        QFile f(path);
        if (!f.exists()) {
            f.open(QIODevice::WriteOnly);
            f.write("ID3 not really audio " + name.toUtf8());
        }
        // The title is completeBaseName, so "Night Drive.mp3" gives "Night Drive".
        ArtworkCandidate c{.sourceURL = QUrl::fromLocalFile(path), .customName = name,
                           .title = QFileInfo(name).completeBaseName()};
        c.artist = "Anna Lee";
        c.album = "Roads";
        c.albumArtist = "Anna Lee";
        c.genre = "Synthpop";
        c.releaseDate = "2021";
        c.processed = true;
        c.lookupState = ArtworkLookupState::audited;
        c.duration = duration;
        c.covers = {CoverMatch{.data = "cover of " + name.toUtf8()}};
        c.originalArtwork = c.covers.first().data;
        // originalInfo is taken after every tag is set, so the card starts with no pending
        // metadata change and readyChangeCount counts only later edits, three after the three
        // title edits in countsNotifyOncePerTurnAndOnlyOnChange.
        c.originalInfo = c.trackInfo();
        c.filenameChoice = FilenameChoice::original;
        return c;
    }

    static QStringList titlesOf(const QAbstractItemModel *m)
    {
        QStringList out;
        // Titles are read through the given model in its row order, so comparisons check which
        // rows a filtered view shows and in what order.
        for (int r = 0; r < m->rowCount(); ++r)
            out << m->index(r, 0).data(ArtworkCandidateListModel::TitleRole).toString();
        return out;
    }

private slots:
    void initTestCase()
    {
        // Test mode points QStandardPaths at separate test locations, so anything the model stores
        // there stays away from the user's own data.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_dir.isValid());
    }

    // ---- Filters, the stable list and the counters --------------------------

    void filterTextsAndStableList_data()
    {
        QTest::addColumn<int>("filter");
        QTest::addColumn<int>("matching");
        QTest::addColumn<QString>("chosen");
        // The status joins the lower-cased filter label with "track" or "tracks" as they are,
        // hence "duplicates tracks" and "long tracks tracks"; the singular appears only for a
        // count of one.
        QTest::newRow("none match") << int(BatchFilter::duplicates) << 0
                                    << "Showing a stable list of 0 duplicates tracks. It will not change while you edit.";
        QTest::newRow("one matches")
            << int(BatchFilter::artwork) << 1
            << "Showing a stable list of 1 artwork track. It will not change while you edit.";
        QTest::newRow("label lower-cased as it is")
            << int(BatchFilter::longTracks) << 2
            << "Showing a stable list of 2 long tracks tracks. It will not change while you edit.";
    }
    void filterTextsAndStableList()
    {
        QFETCH(int, filter);
        QFETCH(int, matching);
        QFETCH(QString, chosen);
        TunelarchModel model;
        // Durations 1300 and 1250 make b and c the two long tracks while a at 200 is not; a's
        // missing artwork makes it the only artwork match, and no card has a digest, so duplicates
        // match none.
        QList<ArtworkCandidate> cards{card("a.mp3"), card("b.mp3", 1300), card("c.mp3", 1250)};
        cards[0].artworkMissing = true;
        model.artworkCandidatesModel()->setCards(cards);

        // Choosing a filter freezes the IDs of the matching rows, which is why
        // filteredCandidateIDs has a value.
        model.setBatchFilter(BatchFilter(filter));
        QCOMPARE(model.status(), chosen);
        QCOMPARE(model.filteredCandidateCount(), matching);
        QCOMPARE(model.filteredCandidates()->rowCount(), matching);
        QVERIFY(model.filteredCandidateIDs().has_value());

        // Rows added meanwhile stay out until the list is refreshed.
        ArtworkCandidate added = card("d.mp3", 1400);
        // d matches both the artwork and long-tracks filters, yet the frozen list keeps it out
        // until refreshCurrentFilter recomputes the set.
        added.artworkMissing = true;
        model.artworkCandidatesModel()->insertAtTop({added});
        QCOMPARE(model.filteredCandidates()->rowCount(), matching);
        model.refreshCurrentFilter();
        QCOMPARE(model.filteredCandidates()->rowCount(), model.filteredCandidateCount());
        const qint64 n = model.filteredCandidateCount();
        const QString label = rawValue(BatchFilter(filter)).toLower();
        // For the artwork row, refreshing finds a and d, so the text reads "Refreshed the artwork
        // list. 2 tracks remain."; " remains" is used only when one track is left.
        QCOMPARE(model.status(), QString("Refreshed the %1 list. %2 track%3.")
                                     .arg(label)
                                     .arg(n)
                                     .arg(n == 1 ? " remains" : "s remain"));
    }

    void allFilterWritesNoStatusAndDropsTheFrozenSet()
    {
        TunelarchModel model;
        model.artworkCandidatesModel()->setCards({card("a.mp3")});
        model.setBatchFilter(BatchFilter::complete);
        QVERIFY(model.filteredCandidateIDs().has_value());
        model.setStatus("untouched");
        // Switching to all drops the frozen set and leaves the status alone, and refreshing under
        // all is silent too.
        model.setBatchFilter(BatchFilter::all);
        QVERIFY(!model.filteredCandidateIDs().has_value());
        QCOMPARE(model.status(), "untouched");
        model.refreshCurrentFilter();
        QCOMPARE(model.status(), "untouched");
        // From QML the chips write the label.
        model.setBatchFilterText("Needs attention");
        QCOMPARE(model.batchFilter(), BatchFilter::attention);
        QVERIFY(model.status().startsWith("Showing a stable list of 0 needs attention tracks."));
    }

    void aFixedRowStaysInViewUntilRefreshed()
    {
        TunelarchModel model;
        QList<ArtworkCandidate> cards{card("a.mp3"), card("b.mp3")};
        cards[1].artworkIncompatible = true;
        model.artworkCandidatesModel()->setCards(cards);
        model.setBatchFilter(BatchFilter::artwork);
        QCOMPARE(titlesOf(model.filteredCandidates()), QStringList{"b"});
        // After this edit the row no longer matches the filter, but the frozen row stays; the
        // count still includes it while the issue count reads the current flags and drops to zero.
        model.artworkCandidatesModel()->update(cards[1].id, [](ArtworkCandidate &c) { c.artworkIncompatible = false; });
        QCOMPARE(titlesOf(model.filteredCandidates()), QStringList{"b"});
        QCOMPARE(model.filteredCandidateCount(), 1);
        QCOMPARE(model.filteredIssueCount(), 0);
        model.refreshCurrentFilter();
        QCOMPARE(model.filteredCandidates()->rowCount(), 0);
        QCOMPARE(model.status(), "Refreshed the artwork list. 0 tracks remain.");
    }

    void countsNotifyOncePerTurnAndOnlyOnChange()
    {
        TunelarchModel model;
        QSignalSpy spy(&model, &TunelarchModel::reviewCountsChanged);
        QList<ArtworkCandidate> cards{card("a.mp3"), card("b.mp3"), card("c.mp3")};
        model.artworkCandidatesModel()->setCards(cards);
        // Counters are computed on demand, but the change signal is deferred: three updates in one
        // turn produce a single signal once the event loop runs.
        for (const auto &c : cards)
            model.artworkCandidatesModel()->update(c.id, [](ArtworkCandidate &x) { x.title += " (edit)"; });
        QCOMPARE(model.readyChangeCount(), 3); // read at once, without waiting
        QCOMPARE(spy.size(), 0);
        QTRY_COMPARE(spy.size(), 1);
        // An edit that changes no counter announces nothing.
        model.artworkCandidatesModel()->update(cards[0].id, [](ArtworkCandidate &x) { x.title += "!"; });
        QTest::qWait(20);
        QCOMPARE(spy.size(), 1);
        // A blank album becomes an audit issue, which changes a counter and so announces.
        model.artworkCandidatesModel()->update(cards[0].id, [](ArtworkCandidate &x) { x.album.clear(); });
        QTRY_COMPARE(spy.size(), 2);
        QCOMPARE(model.auditIssueCount(), 1);
        // Flags that only the derived values read also announce.
        model.setBatchGenreEnabled(true);
        QTRY_COMPARE(spy.size(), 3);
        QVERIFY(model.hasEnabledBatchMetadata());
    }

    void canStopProcessing()
    {
        TunelarchModel model;
        QVERIFY(!model.canStopProcessing());
        // A queued ID alone makes processing stoppable; once stopping has been requested it no
        // longer is, and an active artwork search alone also counts.
        model.artworkQueue.append(QUuid::createUuid());
        QVERIFY(model.canStopProcessing()); // queued only
        model.setProcessingStopped(true);
        QVERIFY(!model.canStopProcessing());
        model.setProcessingStopped(false);
        model.artworkQueue.clear();
        model.setArtworkSearchActive(true);
        QVERIFY(model.canStopProcessing());
        const QUuid id = QUuid::createUuid();
        QVERIFY(!model.isSearching(id));
        model.activeArtworkCandidateIDs.insert(id);
        // isSearching takes the ID either as a QUuid or as a string without braces.
        QVERIFY(model.isSearching(id.toString(QUuid::WithoutBraces)));
    }

    // ---- Duplicate groups on the model ---------------------------------------

    void duplicatesAndTheIgnoreAction()
    {
        TunelarchModel model;
        QList<ArtworkCandidate> cards{card("a.mp3"), card("b.mp3"), card("c.mp3")};
        // a and b share a digest, making them exact duplicates; c shares a's title and, through
        // card, its artist and 200-second length, which makes it a likely duplicate in the same
        // group.
        cards[0].fileDigest = cards[1].fileDigest = "same";
        cards[2].title = cards[0].title;
        model.artworkCandidatesModel()->setCards(cards);
        model.setStatus("before");
        model.refreshDuplicateGroups();
        QCOMPARE(model.duplicateCount(), 3);
        // c is a likely duplicate of a by identity and length.
        QCOMPARE(model.artworkCandidates()[2].duplicateKind, DuplicateKind::likely);
        QCOMPARE(model.artworkCandidates()[2].duplicateGroup, model.artworkCandidates()[0].duplicateGroup);
        // Ignoring takes the ID as a string here and as a QUuid below; the ignored card drops out
        // of the count but keeps its exact kind, and the mark survives a refresh, which writes no
        // status.
        model.ignoreDuplicateWarning(cards[0].id.toString());
        QCOMPARE(model.duplicateCount(), 2);
        QVERIFY(model.artworkCandidates()[0].duplicateIgnored);
        QCOMPARE(model.artworkCandidates()[0].duplicateKind, DuplicateKind::exact);
        model.refreshDuplicateGroups();
        QVERIFY(model.artworkCandidates()[0].duplicateIgnored);
        QCOMPARE(model.status(), "before");
        model.ignoreDuplicateWarning(QUuid::createUuid()); // no such card: nothing
    }

    // ---- Batch selection ----------------------------------------------------

    void selectionTexts()
    {
        TunelarchModel model;
        model.toggleAllForBatch();
        // On an empty list the text still reads "all 0 tracks", while allTracksBatchSelected stays
        // false.
        QCOMPARE(model.status(), "Selected all 0 tracks for batch editing.");
        QVERIFY(!model.allTracksBatchSelected());

        QList<ArtworkCandidate> cards{card("a.mp3"), card("b.mp3"), card("c.mp3")};
        cards[1].artworkMissing = true;
        cards[2].batchSelected = true;
        model.artworkCandidatesModel()->setCards(cards);
        model.setBatchFilter(BatchFilter::artwork);
        // Only b matches the artwork filter, but c was already selected, so the status counts
        // every selected row, giving 2, and a stays unselected.
        model.selectFilteredForBatch();
        QCOMPARE(model.status(), "Selected 2 tracks for batch editing."); // counts all selected rows
        QCOMPARE(model.batchSelectedCount(), 2);
        QVERIFY(!model.artworkCandidates()[0].batchSelected);
        // With two of three selected the toggle selects all; a second toggle with all selected
        // clears them.
        model.toggleAllForBatch();
        QCOMPARE(model.status(), "Selected all 3 tracks for batch editing.");
        model.toggleAllForBatch();
        QCOMPARE(model.status(), "Deselected all tracks.");
        QCOMPARE(model.batchSelectedCount(), 0);

        model.setBusy(true);
        // While busy, both selection actions refuse without touching the status or the selection.
        model.toggleAllForBatch();
        model.selectFilteredForBatch();
        QCOMPARE(model.batchSelectedCount(), 0);
        QCOMPARE(model.status(), "Deselected all tracks.");
    }

    void oneRowSelectedByToggleStillSaysTracks()
    {
        TunelarchModel model;
        model.artworkCandidatesModel()->setCards({card("a.mp3")});
        model.toggleAllForBatch();
        // The toggle keeps "tracks" even for one row, while the appliers below use the singular.
        QCOMPARE(model.status(), "Selected all 1 tracks for batch editing.");
        model.setBatchArtistEnabled(true);
        model.setBatchArtist("X");
        model.applyBatchMetadataDraft();
        QCOMPARE(model.status(),
                 "Batch metadata staged for 1 track. Review the cards, then press Apply changes to write the files.");
        // The artwork comes from the card itself, which is also the only selected track.
        model.applySelectedArtworkToBatch(model.artworkCandidates()[0].id);
        QCOMPARE(model.status(), "Staged this artwork for 1 selected track. Metadata and filenames were not changed.");
        model.applyBatchFilenameDraft();
        QCOMPARE(model.status(),
                 "Filenames staged for 1 track. Review the previews, then press Apply changes to rename the files.");
    }

    // ---- The appliers' refusals, in their order --------------------------------

    void applierRefusals_data()
    {
        QTest::addColumn<QString>("applier");
        QTest::addColumn<QString>("blocker");
        QTest::addColumn<QString>("text");
        const QString artWait = "Wait for the current checks to finish before applying shared artwork.";
        const QString metaWait = "Wait for the current checks to finish before applying a batch edit.";
        const QString nameWait = "Wait for the current checks to finish before building filenames.";
        // Each of the four blockers refuses each applier with its own wait text, twelve rows in
        // all; the rows after them check the refusals that follow once nothing is running.
        for (const QString blocker : {"busy", "audit", "search", "lookup"}) {
            QTest::addRow("artwork, %s", qPrintable(blocker)) << "artwork" << blocker << artWait;
            QTest::addRow("metadata, %s", qPrintable(blocker)) << "metadata" << blocker << metaWait;
            QTest::addRow("filename, %s", qPrintable(blocker)) << "filename" << blocker << nameWait;
        }
        QTest::newRow("artwork, nothing selected") << "artwork" << "unselected"
                                                   << "Select at least one track before applying shared artwork.";
        QTest::newRow("metadata, nothing selected") << "metadata" << "unselected"
                                                    << "Select at least one track for batch editing.";
        QTest::newRow("filename, nothing selected") << "filename" << "unselected"
                                                    << "Select at least one track before building filenames.";
        QTest::newRow("artwork, source without a cover") << "artwork" << "no cover" << "Choose an artwork image first.";
        QTest::newRow("artwork, no such source") << "artwork" << "no source" << "Choose an artwork image first.";
        QTest::newRow("metadata, no field on") << "metadata" << "no field"
                                               << "Choose at least one metadata field to change.";
        QTest::newRow("metadata, blank value") << "metadata" << "blank"
                                               << "Enter a value for every enabled batch field.";
        QTest::newRow("filename, no field on") << "filename" << "no field"
                                               << "Choose at least one field for the filename.";
    }
    void applierRefusals()
    {
        QFETCH(QString, applier);
        QFETCH(QString, blocker);
        QFETCH(QString, text);
        TunelarchModel model;
        QList<ArtworkCandidate> cards{card("a.mp3"), card("b.mp3")};
        // b has no covers yet points at index 0, so using it as the source leaves no image to
        // share.
        cards[1].covers.clear();
        cards[1].selectedCoverIndex = 0;
        for (auto &c : cards)
            c.batchSelected = blocker != "unselected";
        model.artworkCandidatesModel()->setCards(cards);
        // A ready draft, so that only the blocker refuses; the "wait" texts
        // come first even with a blank value and no builder fields.
        model.setBatchAlbumEnabled(true);
        // The busy rows also get a blank album, showing that busy is checked before the value.
        model.setBatchAlbum(blocker == "blank" || blocker == "busy" ? "  " : "New Album");
        // The filename builder starts with artist and title on and album off, as the reset further
        // down shows, so turning off artist and title leaves it no field; the audit rows do the
        // same to show the wait check comes first.
        if (blocker == "no field" || blocker == "audit") {
            model.setBatchAlbumEnabled(false);
            model.setBatchFilenameArtistEnabled(false);
            model.setBatchFilenameTitleEnabled(false);
        }
        if (blocker == "busy")
            model.setBusy(true);
        if (blocker == "audit")
            model.setAuditActive(true);
        if (blocker == "search")
            model.setArtworkSearchActive(true);
        if (blocker == "lookup")
            model.insertMetadataLookupID(QUuid::createUuid());
        const QList<ArtworkCandidate> before = model.artworkCandidates();

        if (applier == "artwork")
            model.applySelectedArtworkToBatch(blocker == "no cover"    ? cards[1].id
                                              : blocker == "no source" ? QUuid::createUuid()
                                                                       : cards[0].id);
        else if (applier == "metadata")
            model.applyBatchMetadataDraft();
        else
            model.applyBatchFilenameDraft();

        QCOMPARE(model.status(), text);
        const QList<ArtworkCandidate> after = model.artworkCandidates();
        // A refusal must leave every card's tags, cover count, custom name and filename choice as
        // they were.
        for (int i = 0; i < after.size(); ++i) {
            QCOMPARE(after[i].trackInfo(), before[i].trackInfo());
            QCOMPARE(after[i].covers.size(), before[i].covers.size());
            QCOMPARE(after[i].customName, before[i].customName);
            QCOMPARE(after[i].filenameChoice, before[i].filenameChoice);
        }
    }

    // ---- What the appliers stage (in memory only) ---------------------------

    void appliersStageWithoutTouchingFiles()
    {
        TunelarchModel model;
        QList<ArtworkCandidate> cards{card("Night Drive.mp3"), card("b.mp3"), card("c.mp3")};
        // The source card gets a second cover, "picked", which becomes its chosen one.
        cards[0].covers.append(CoverMatch{.data = "picked", .sourceContext = "a page"});
        cards[0].selectedCoverIndex = 1;
        cards[0].batchSelected = true;
        cards[2].batchSelected = true;
        cards[2].artworkMissing = true;
        // c already holds the same bytes at index 1 and lacks artwork, so sharing should select
        // that copy and clear the missing flag.
        cards[2].covers.append(CoverMatch{.data = "picked"});
        model.artworkCandidatesModel()->setCards(cards);
        QHash<QString, QByteArray> digests;
        for (const auto &c : cards)
            digests[c.sourceURL.toLocalFile()] = digestOf(c.sourceURL.toLocalFile());

        // Two cards are selected, the source and c; b is not.
        model.applySelectedArtworkToBatch(cards[0].id);
        QCOMPARE(model.status(), "Staged this artwork for 2 selected tracks. Metadata and filenames were not changed.");
        auto now = model.artworkCandidates();
        QCOMPARE(now[0].selectedCoverIndex, 1);  // the source selects its own first match
        QCOMPARE(now[0].covers.size(), 2);
        QCOMPARE(now[2].covers.size(), 2);       // already held the bytes: no second copy
        QCOMPARE(now[2].selectedCoverIndex, 1);
        QVERIFY(!now[2].artworkMissing);
        QCOMPARE(now[1].covers.size(), 1);       // not selected: untouched
        QCOMPARE(now[1].selectedCoverIndex, 0);

        model.setBatchGenreEnabled(true);
        // The genre is trimmed to "Jazz" and the album value is ignored because its field is off;
        // only the two selected cards change, and they are marked to have their tags written.
        model.setBatchGenre("  Jazz ");
        model.setBatchAlbum("ignored: not enabled");
        model.applyBatchMetadataDraft();
        now = model.artworkCandidates();
        QCOMPARE(now[0].genre, "Jazz");
        QCOMPARE(now[2].genre, "Jazz");
        QCOMPARE(now[1].genre, "Synthpop");
        QCOMPARE(now[0].album, "Roads");
        QVERIFY(now[0].updateTags);
        QCOMPARE(model.readyChangeCount(), 2);

        model.setBatchFilenameArtistEnabled(false);
        // Only the album part is on, so the preview and both selected names become "Roads.mp3";
        // unselected b keeps its original filename choice.
        model.setBatchFilenameAlbumEnabled(true);
        model.setBatchFilenameTitleEnabled(false);
        QCOMPARE(model.batchFilenamePreview(), "Roads.mp3");
        model.applyBatchFilenameDraft();
        now = model.artworkCandidates();
        QCOMPARE(now[0].destinationName(), "Roads.mp3");
        QCOMPARE(now[2].destinationName(), "Roads.mp3");
        QCOMPARE(now[0].filenameChoice, FilenameChoice::custom);
        QCOMPARE(now[1].filenameChoice, FilenameChoice::original);
        QCOMPARE(now[0].title, "Night Drive"); // title part off: title tag untouched

        // The drafts stay after applying; reset and clear bring back the defaults.
        QVERIFY(model.batchGenreEnabled());
        // The drafts outlive applying; reset restores the filename builder's defaults and clear
        // switches every metadata field off and empties its value.
        model.resetBatchFilenameDraft();
        model.clearBatchMetadataDraft();
        QVERIFY(model.batchFilenameArtistEnabled() && !model.batchFilenameAlbumEnabled()
                && model.batchFilenameTitleEnabled() && model.batchFilenameCleanTitle()
                && model.batchFilenameUpdateTitleTag());
        QVERIFY(!model.hasEnabledBatchMetadata());
        QVERIFY(model.batchGenre().isEmpty() && model.batchAlbum().isEmpty());

        // Nothing on disk changed, and nothing new appeared.
        for (auto it = digests.cbegin(); it != digests.cend(); ++it)
            QCOMPARE(digestOf(it.key()), it.value());
        QVERIFY(!QFile::exists(m_dir.filePath("Roads.mp3")));
    }

    void filenamePreviewFollowsListOrder()
    {
        TunelarchModel model;
        // With nothing selected the preview explains itself instead of showing a name.
        QCOMPARE(model.batchFilenamePreview(), "Select one or more tracks to see a filename preview.");
        QList<ArtworkCandidate> cards{card("one.mp3"), card("two.mp3")};
        cards[0].title = "First (Official Video)";
        cards[1].title = "Second";
        model.artworkCandidatesModel()->setCards(cards);
        model.artworkCandidatesModel()->update(cards[1].id, [](ArtworkCandidate &c) { c.batchSelected = true; });
        model.artworkCandidatesModel()->update(cards[0].id, [](ArtworkCandidate &c) { c.batchSelected = true; });
        // b was selected first, yet the preview uses a, the first selected card in list order; the
        // clean-title option strips "(Official Video)" and turning it off keeps it.
        QCOMPARE(model.batchFilenamePreview(), "Anna Lee - First.mp3");
        model.setBatchFilenameCleanTitle(false);
        QCOMPARE(model.batchFilenamePreview(), "Anna Lee - First (Official Video).mp3");
    }

    // ---- Preview on a fake player -----------------------------------------------

    void previewStateMachine()
    {
        TunelarchModel model;
        // FakePlayers collects each fake player the model creates, in creation order, so a test
        // can drive the player behind the current preview.
        FakePlayers made(model);
        QList<ArtworkCandidate> cards{card("a.mp3", 200), card("b.mp3", 95)};
        model.artworkCandidatesModel()->setCards(cards);
        const QUuid a = cards[0].id, b = cards[1].id;

        // Not loaded: the card's own length stands in.
        QCOMPARE(model.playbackTimeText(a), "0:00 · -3:20");
        QCOMPARE(model.playbackFraction(a), 0.0);

        // Toggling an idle card creates a player for its source, starts it and starts the timer
        // that mirrors its position.
        model.togglePlayback(a);
        QCOMPARE(made.size(), 1);
        FakePreviewPlayer *first = made[0];
        QCOMPARE(first->file, cards[0].sourceURL);
        QVERIFY(first->playing);
        QCOMPARE(model.playbackID(), a);
        QVERIFY(model.isPlaying());
        QVERIFY(model.playbackTimerActive());
        first->finishLoading(200);
        QCOMPARE(model.playbackDuration(), 200.0);

        first->time = 50;
        // Positions reach the model only on a timer tick: 50 of 200 seconds gives a fraction of
        // 0.25 and 150 seconds remaining, shown as -2:30.
        model.playbackTimerTick();
        QCOMPARE(model.playbackTime(), 50.0);
        QCOMPARE(model.playbackFraction(a), 0.25);
        QCOMPARE(model.playbackTimeText(a), "0:50 · -2:30");
        QCOMPARE(model.currentPlaybackTimeText(), "0:50 · -2:30");

        model.togglePlayback(a); // pause
        QVERIFY(!first->playing);
        QVERIFY(!model.isPlaying());
        // Paused at 50 of 200, the tick keeps the preview loaded, and resuming continues on the
        // same player.
        model.playbackTimerTick(); // paused short of the end: stays loaded
        QCOMPARE(model.playbackID(), a);
        model.togglePlayback(a); // resume from the same place
        QVERIFY(first->playing);
        QCOMPARE(first->time, 50.0);

        // Another row: the first stops and is unloaded, the second starts at 0.
        model.togglePlayback(b);
        QVERIFY(first->stopped);
        QCOMPARE(made.size(), 2);
        FakePreviewPlayer *second = made[1];
        QCOMPARE(model.playbackID(), b);
        QCOMPARE(model.playbackTime(), 0.0);
        QVERIFY(second->playing);
        // a is unloaded, so its text falls back to the card's length again.
        QCOMPARE(model.playbackTimeText(a), "0:00 · -3:20");

        // Ran to its end: unloaded within one tick.
        second->finishLoading(95);
        // 94.95 of 95 seconds with the player stopped counts as the end, so the tick unloads it,
        // stops the timer and zeroes time and duration; b's text returns to its full 95 seconds,
        // -1:35.
        second->time = 94.95;
        second->playing = false;
        model.playbackTimerTick();
        QVERIFY(!model.playbackID().has_value());
        QVERIFY(!model.playbackTimerActive());
        QCOMPARE(model.playbackTimeText(b), "0:00 · -1:35");
        QCOMPARE(model.playbackTime(), 0.0);
        QCOMPARE(model.playbackDuration(), 0.0);
    }

    void endOfMediaUnloads()
    {
        TunelarchModel model;
        FakePlayers made(model);
        const ArtworkCandidate a = card("a.mp3");
        model.artworkCandidatesModel()->setCards({a});
        model.togglePlayback(a.id);
        FakePreviewPlayer *player = made.last();
        QVERIFY(player);
        // The end-of-media report alone unloads the preview, whatever position the player gives.
        player->time = 0; // some backends rewind at the end
        player->end();
        QVERIFY(!model.playbackID().has_value());
        QVERIFY(!model.isPlaying());
    }

    void seekAndSkip()
    {
        TunelarchModel model;
        FakePlayers made(model);
        QList<ArtworkCandidate> cards{card("a.mp3", 120), card("b.mp3", 60)};
        model.artworkCandidatesModel()->setCards(cards);
        const QUuid a = cards[0].id, b = cards[1].id;

        // Skipping on a card that is not loaded loads it at its start without
        // playing, then moves; the audit's length bounds it until the player knows.
        model.skipPlayback(a, 15);
        QCOMPARE(made.size(), 1);
        QCOMPARE(model.playbackID(), a);
        QVERIFY(!model.isPlaying());
        QVERIFY(!made[0]->playing);
        // The skip moves from 0 to 15 without starting playback, so no timer runs.
        QCOMPARE(model.playbackTime(), 15.0);
        QVERIFY(!model.playbackTimerActive());
        made[0]->finishLoading(120);

        // Seeks take a fraction of the 120-second length and clamp it: 1.5 gives 120, -1 gives 0,
        // and 0.5 gives 60.
        model.seekPlayback(a, 1.5);
        QCOMPARE(model.playbackTime(), 120.0);
        model.seekPlayback(a, -1);
        QCOMPARE(model.playbackTime(), 0.0);
        model.seekPlayback(a, 0.5);
        QCOMPARE(model.playbackTime(), 60.0);
        // From 60 a skip back lands on 45; once the player reports 5, a 15-second skip back clamps
        // to 0, and from 110 a skip forward clamps to the 120-second end.
        model.skipPlayback(a, -15);
        QCOMPARE(model.playbackTime(), 45.0);
        made[0]->time = 5;
        model.skipPlayback(a, -15);
        QCOMPARE(model.playbackTime(), 0.0);
        made[0]->time = 110;
        model.skipPlayback(a, 15);
        QCOMPARE(model.playbackTime(), 120.0);

        // A backward skip on another card loads it and stays at 0; the old
        // player is replaced.
        model.togglePlayback(a);
        QVERIFY(model.playbackTimerActive());
        // Skipping on b stops a's player, builds a second player and loads b paused at 0.
        model.skipPlayback(b, -15);
        QCOMPARE(made.size(), 2);
        QVERIFY(made[0]->stopped);
        QCOMPARE(model.playbackID(), b);
        QCOMPARE(model.playbackTime(), 0.0);
        QVERIFY(!model.isPlaying());
        // The timer started for the previous row goes on and mirrors this one.
        QVERIFY(model.playbackTimerActive());
        made[1]->finishLoading(60);
        made[1]->time = 12;
        // The timer left running from a now mirrors b: 12 of 60 seconds after one tick.
        model.playbackTimerTick();
        QCOMPARE(model.playbackTime(), 12.0);
        QCOMPARE(model.playbackDuration(), 60.0);
    }

    void previewFailures()
    {
        TunelarchModel model;
        FakePlayers made(model);
        ArtworkCandidate missing = card("gone.mp3");
        // The file behind this card is deleted, so previewing it must fail.
        QFile::remove(missing.sourceURL.toLocalFile());
        const ArtworkCandidate a = card("a.mp3"), b = card("b.mp3");
        model.artworkCandidatesModel()->setCards({a, b, missing});

        // A file that cannot be opened: the previous preview has stopped, the status says why.
        model.togglePlayback(a.id);
        // The open fails before any player is made, which is why only one exists, and the status
        // appends a non-empty reason after the name.
        model.togglePlayback(missing.id);
        QVERIFY(made[0]->stopped);
        QVERIFY(!model.playbackID().has_value());
        QVERIFY2(model.status().startsWith("Could not preview gone.mp3: "), qPrintable(model.status()));
        QVERIFY(model.status().size() > QString("Could not preview gone.mp3: ").size());
        QCOMPARE(made.size(), 1);

        // Seek and skip on such a file do nothing, and the loaded preview stays.
        model.togglePlayback(a.id);
        model.setStatus("quiet");
        model.seekPlayback(missing.id, 0.5);
        model.skipPlayback(missing.id, 15);
        QCOMPARE(model.playbackID(), a.id);
        QCOMPARE(model.status(), "quiet");

        // A failure reported later by the player, for a preview started to play.
        made.last()->fail("Could not decode the stream");
        QVERIFY(!model.playbackID().has_value());
        QCOMPARE(model.status(), "Could not preview a.mp3: Could not decode the stream");

        // Loaded by a seek: unloaded silently; a stale player's report is ignored.
        model.setStatus("quiet");
        // A seek loads b without playing; toggling a replaces it, so b's later report comes from a
        // player no longer current and changes nothing.
        model.seekPlayback(b.id, 0.1);
        FakePreviewPlayer *seekLoaded = made.last();
        model.togglePlayback(a.id);
        seekLoaded->fail("late");
        QCOMPARE(model.playbackID(), a.id);
        QCOMPARE(model.status(), "quiet");
        model.seekPlayback(b.id, 0.1);
        // A failure from a player loaded only by a seek unloads it without a status message.
        made.last()->fail("broken");
        QVERIFY(!model.playbackID().has_value());
        QCOMPARE(model.status(), "quiet");
    }

    // Each way a preview cannot play, on a fake player: the status says so
    // in the words "Could not preview <name>: <reason>", the preview is
    // unloaded, and a preview that does play says nothing.
    void aPreviewThatCannotPlaySaysWhy_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("status");
        const QString a = "Could not preview a.mp3: ";
        QTest::newRow("an error while loading") << "error" << a + "Could not determine type of stream.";
        QTest::newRow("no sound output") << "no output" << a + "This computer has no sound output.";
        QTest::newRow("the sound never starts") << "stall" << a + "Playback did not start within 1 second.";
        QTest::newRow("loaded by a seek, then played: an error")
            << "seek, play, error" << a + "Could not determine type of stream.";
        QTest::newRow("loaded by a seek, then played: the sound never starts")
            << "seek, play, stall" << a + "Playback did not start within 1 second.";
        QTest::newRow("paused, then resumed: the sound never starts again")
            << "play, pause, stall, resume" << a + "Playback did not start within 1 second.";
        QTest::newRow("paused before the sound started: nothing to say") << "stall, pause" << "quiet";
        QTest::newRow("plays") << "play" << "quiet";
    }

    void aPreviewThatCannotPlaySaysWhy()
    {
        QFETCH(QString, how);
        QFETCH(QString, status);
        TunelarchModel model;
        FakePlayers made(model);
        // The start limit is cut to 300 milliseconds, though the expected text still says 1
        // second.
        model.setPreviewStartLimitForTesting(300);
        const ArtworkCandidate a = card("a.mp3");
        model.artworkCandidatesModel()->setCards({a});
        model.setStatus("quiet");

        // A stalling player reports playing but the sound never starts; setStalling affects
        // players made from now on, while the pause-and-resume row sets stalls on the existing
        // player after pausing.
        made.setStalling(how.startsWith("stall") || how.startsWith("seek, play, stall"));
        // Seek rows load the preview first, so the toggle plays that same player, the one
        // made.last() returns.
        if (how.startsWith("seek"))
            model.seekPlayback(a.id, 0.2);
        model.togglePlayback(a.id);
        const QPointer<FakePreviewPlayer> player = made.last();
        QVERIFY(player && player->playing);
        if (how == "error" || how == "seek, play, error")
            player->fail("Could not determine type of stream.");
        if (how == "no output")
            player->fail("This computer has no sound output.");
        // Pausing before the sound starts cancels the start check, so nothing is reported.
        if (how == "stall, pause")
            model.togglePlayback(a.id);
        if (how == "play, pause, stall, resume") {
            model.togglePlayback(a.id);
            player->stalls = true;
            model.togglePlayback(a.id);
        }
        if (status == "quiet") {
            // Well past the limit, the preview is as it was left.
            QTest::qWait(3 * 300);
            QCOMPARE(model.status(), status);
            QCOMPARE(model.playbackID(), a.id);
            QCOMPARE(model.isPlaying(), how == "play");
            return;
        }
        // The limit's own timer ends a stalled start.
        QTRY_COMPARE_WITH_TIMEOUT(model.status(), status, 300 + WorkCaps::inProcessMs());
        QVERIFY(!model.playbackID().has_value());
        QVERIFY(!model.isPlaying());
        QVERIFY(!model.playbackTimerActive());
        // Stopped, and let go of.
        QTRY_VERIFY_WITH_TIMEOUT(!player, WorkCaps::inProcessMs());
    }

    void aCardLeavingTheListStopsItsPreview()
    {
        TunelarchModel model;
        FakePlayers players(model);
        const ArtworkCandidate a = card("a.mp3"), b = card("b.mp3");
        model.artworkCandidatesModel()->setCards({a, b});
        model.togglePlayback(a.id);
        // Removing another card leaves the preview alone; removing the playing card unloads it and
        // stops the timer.
        model.artworkCandidatesModel()->remove(b.id);
        QCOMPARE(model.playbackID(), a.id);
        model.artworkCandidatesModel()->remove(a.id);
        QVERIFY(!model.playbackID().has_value());
        QVERIFY(!model.playbackTimerActive());
        // An id that matches no row: nothing happens.
        model.togglePlayback(a.id);
        model.seekPlayback(a.id, 0.5);
        QVERIFY(!model.playbackID().has_value());
        // With no card for the ID there is no length to fall back on, so both times read zero.
        QCOMPARE(model.playbackTimeText(a.id), "0:00 · -0:00");
    }
};

// QTEST_GUILESS_MAIN supplies the event loop that the deferred signals, timers, qWait and QTRY
// macros rely on.
QTEST_GUILESS_MAIN(ReviewModelTest)
#include "tst_reviewmodel.moc"
