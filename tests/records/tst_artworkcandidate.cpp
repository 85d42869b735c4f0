/*
 * Checks ArtworkCandidate, the record for one audio file under review: its defaults, when it
 * counts as changed, which name it would be saved under, cover selection, commit readiness,
 * missing fields, long-track detection and attention flags. Most tests start from settledCard(), a
 * processed card whose file name, tags and artwork already agree, and alter one field so any
 * change in the result comes from that field alone. Data-driven tests fill columns in a *_data
 * slot and read them back through QFETCH or the DATA macro in the matching slot.
 */
#include <QtTest>

// A data column read where an expression is needed.
#define DATA(Type, name) (*static_cast<Type *>(QTest::qData(#name, ::qMetaTypeId<Type>())))

#include "records/ArtworkCandidate.h"

// Builds strings from UTF-8 literals so that accented, decomposed and non-breaking characters
// reach the card exactly as written.
static QString u8(const char *s) { return QString::fromUtf8(s); }

// The four fields after the data are the cover's track fields; selectCover shows that choosing a
// cover copies these six fields into trackInfo(). Defaults keep each cover in agreement with
// settledCard().
static CoverMatch cover(const QByteArray &data, const QString &artist = "Anna Lee", const QString &title = "Night Drive",
                        const QString &album = "Roads")
{
    return CoverMatch{data, "catalogue", artist, title, album, "Anna Lee", "Pop", "2020", "rec", "rel", "grp"};
}

// A processed card whose file, tags and artwork all agree: no changes.
static ArtworkCandidate settledCard()
{
    // The size is given explicitly so that all 13 bytes of the literal become the artwork.
    const QByteArray art("\xff\xd8 jpeg bytes", 13);
    // The tags equal originalInfo, originalArtwork equals the only cover's bytes, and the file
    // name equals the suggested name, so every comparison in hasChanges() finds a match.
    ArtworkCandidate card{.sourceURL = QUrl::fromLocalFile("/music/Anna Lee - Night Drive.mp3"),
                          .covers = {cover(art)},
                          .customName = "Anna Lee - Night Drive.mp3",
                          .artist = "Anna Lee",
                          .title = "Night Drive",
                          .album = "Roads",
                          .albumArtist = "Anna Lee",
                          .genre = "Pop",
                          .releaseDate = "2020",
                          .lookupState = ArtworkLookupState::audited,
                          .originalInfo = TrackInfo{"Anna Lee", "Night Drive", "Roads", "Anna Lee", "Pop", "2020"},
                          .originalArtwork = art,
                          .processed = true};
    return card;
}

// Each value picks one change to apply in changes(). Test data columns hold it as an int, and it
// is cast back before the switch.
enum Change { None, Unprocessed, Rewrite, OtherCover, IndexOutside, NoArtworkBoth, EditTag, EditTagNoUpdate,
              EditTagNoOriginal, CaseOnlyName, OriginalChoice, CustomEmpty, NfdFileName, NfdTags, SameLengthBytes };

class ArtworkCandidateTest : public QObject
{
    Q_OBJECT
private slots:
    // A new card gets a fresh id, so two cards built from the same URL still differ. Copying a
    // card keeps its id.
    void defaults()
    {
        const ArtworkCandidate card{.sourceURL = QUrl::fromLocalFile("/m/x.mp3"), .customName = "x.mp3", .title = "x"};
        QVERIFY(!card.id.isNull());
        QVERIFY(card.covers.isEmpty());
        QCOMPARE(card.selectedCoverIndex, 0);
        QCOMPARE(card.filenameChoice, FilenameChoice::suggested);
        QVERIFY(card.updateTags);
        QCOMPARE(card.lookupState, ArtworkLookupState::pending);
        QCOMPARE(card.lookupMessage, QString("Waiting to search"));
        QVERIFY(!card.originalInfo && !card.originalArtwork && !card.duplicateKind);
        QVERIFY(!card.processed && !card.batchSelected && !card.artworkRequiresRewrite);
        QCOMPARE(card.duration, 0.0);
        QVERIFY(!card.selectedCover());

        const ArtworkCandidate other{.sourceURL = card.sourceURL, .customName = "x.mp3", .title = "x"};
        QVERIFY(card.id != other.id);
        const ArtworkCandidate copy = card;
        QCOMPARE(copy.id, card.id);
    }

    // hasChanges() compares artwork by content, not by buffer: the rebuilt array is not shared
    // with the cover's data, yet no change is reported.
    void settledCardHasNoChanges()
    {
        const ArtworkCandidate card = settledCard();
        QCOMPARE(card.destinationName(), QString("Anna Lee - Night Drive.mp3"));
        QVERIFY(!card.hasChanges());
        // Same bytes in a different buffer are still the same artwork.
        ArtworkCandidate copied = card;
        copied.originalArtwork = QByteArray(card.originalArtwork->constData(), card.originalArtwork->size());
        QVERIFY(!copied.originalArtwork->isSharedWith(copied.covers[0].data));
        QVERIFY(!copied.hasChanges());
    }

    // Each row names one mutation of the settled card and whether hasChanges() should then report
    // a change.
    void changes_data()
    {
        QTest::addColumn<int>("change");
        QTest::addColumn<bool>("hasChanges");
        QTest::newRow("nothing changed") << int(None) << false;
        QTest::newRow("not processed: never changes") << int(Unprocessed) << false;
        QTest::newRow("artwork needs a rewrite") << int(Rewrite) << true;
        QTest::newRow("another cover chosen") << int(OtherCover) << true;
        QTest::newRow("index outside the covers with artwork in the file") << int(IndexOutside) << true;
        QTest::newRow("no cover and no artwork") << int(NoArtworkBoth) << false;
        QTest::newRow("edited tag") << int(EditTag) << true;
        QTest::newRow("edited tag, tags not written") << int(EditTagNoUpdate) << false;
        QTest::newRow("edited tag, no tags read") << int(EditTagNoOriginal) << false;
        QTest::newRow("name differs only in letter case") << int(CaseOnlyName) << true;
        QTest::newRow("original name kept") << int(OriginalChoice) << false;
        QTest::newRow("empty custom name") << int(CustomEmpty) << true;
        QTest::newRow("decomposed file name equals composed suggestion") << int(NfdFileName) << false;
        QTest::newRow("decomposed tags equal composed fields") << int(NfdTags) << false;
        QTest::newRow("same size, other bytes") << int(SameLengthBytes) << true;
    }
    // Every case changes settledCard() in exactly one respect, so the expected result isolates a
    // single rule of hasChanges().
    void changes()
    {
        QFETCH(int, change);
        ArtworkCandidate card = settledCard();
        switch (Change(change)) {
        // Three real changes are stacked here, and the expected result is still false: while
        // processed is false, nothing counts as a change.
        case Unprocessed: card.processed = false; card.artworkRequiresRewrite = true; card.title = "Other"; break;
        case Rewrite: card.artworkRequiresRewrite = true; break;
        case OtherCover:
            card.covers.append(cover("other image"));
            card.selectedCoverIndex = 1;
            break;
        // With two covers, index 2 selects nothing while the file still has artwork, and that
        // counts as a change. Keeping the original name and not writing tags rules out the other
        // two sources of change.
        case IndexOutside:
            card.covers.append(cover("other image"));
            card.selectedCoverIndex = 2;
            card.filenameChoice = FilenameChoice::original;
            card.updateTags = false;
            break;
        // Neither a selected cover nor existing artwork means nothing to replace, so no change.
        case NoArtworkBoth: card.covers.clear(); card.originalArtwork.reset(); break;
        case EditTag: card.album = "Roads (Deluxe)"; break;
        // An edited tag only counts when tags will be written.
        case EditTagNoUpdate: card.album = "Roads (Deluxe)"; card.updateTags = false; break;
        // With no tags read from the file there is nothing to compare against, so the edit does
        // not count.
        case EditTagNoOriginal: card.album = "Roads (Deluxe)"; card.originalInfo.reset(); break;
        // Only the letter case of the file name differs from the suggestion, and the test expects
        // a change, so name comparison is case-sensitive.
        case CaseOnlyName: card.sourceURL = QUrl::fromLocalFile("/music/anna lee - night drive.mp3"); break;
        case OriginalChoice:
            card.sourceURL = QUrl::fromLocalFile("/music/whatever.mp3");
            card.filenameChoice = FilenameChoice::original;
            break;
        // An empty custom name yields "Untitled.mp3" (see destinationNames), which differs from
        // the current file name.
        case CustomEmpty: card.filenameChoice = FilenameChoice::custom; card.customName = ""; break;
        // The file name holds a decomposed accent while the artist is composed. No change is
        // expected, so names are compared after Unicode normalisation.
        case NfdFileName:
            card.artist = u8("Café");
            card.originalInfo->artist = u8("Café");
            card.sourceURL = QUrl::fromLocalFile(u8("/music/Cafe\u0301 - Night Drive.mp3"));
            break;
        // The decomposed tag read from the file and the composed edited field are expected to
        // compare equal.
        case NfdTags: card.originalInfo->album = u8("Ro\u0301ads"); card.album = u8("Róads"); break;
        case SameLengthBytes: {
            // Writing to the copy detaches it under Qt's implicit sharing, so the original artwork
            // keeps its bytes and only the size stays equal.
            QByteArray same = *card.originalArtwork;
            same[0] = 'X';
            card.covers[0].data = same;
            break;
        }
        default: break;
        }
        QCOMPARE(card.hasChanges(), DATA(bool, hasChanges));
    }

    // Covers all three filename choices. "original" keeps even the upper-case extension of the
    // file on disk.
    void destinationNames_data()
    {
        QTest::addColumn<int>("choice");
        QTest::addColumn<QString>("customName");
        QTest::addColumn<QString>("destination");
        QTest::newRow("original keeps the file name") << int(FilenameChoice::original) << "" << "old name.MP3";
        QTest::newRow("suggested from artist and title") << int(FilenameChoice::suggested) << ""
                                                         << "Anna Lee - Night Drive.mp3";
        // Custom names are trimmed, the colon becomes a spaced dash, and ".mp3" is appended.
        QTest::newRow("custom made safe") << int(FilenameChoice::custom) << " Mine: Take 2 " << "Mine - Take 2.mp3";
        QTest::newRow("empty custom") << int(FilenameChoice::custom) << "" << "Untitled.mp3";
    }
    void destinationNames()
    {
        QFETCH(int, choice);
        QFETCH(QString, customName);
        ArtworkCandidate card = settledCard();
        card.sourceURL = QUrl::fromLocalFile("/music/old name.MP3");
        card.filenameChoice = FilenameChoice(choice);
        card.customName = customName;
        QCOMPARE(card.destinationName(), DATA(QString, destination));
        // The suggestion depends only on artist and title, whatever choice or custom name is set.
        QCOMPARE(card.suggestedName(), QString("Anna Lee - Night Drive.mp3"));
    }

    // Out-of-range indexes, negative ones included, are ignored and leave both the index and the
    // track info unchanged. A valid index copies that cover's fields into trackInfo() but leaves
    // the filename choice and the lookup state alone.
    void selectCover()
    {
        ArtworkCandidate card = settledCard();
        card.covers.append(CoverMatch{"img2", "search", "Tom Ray", "Night Drive (Remix)", "", "", "", "", "", "", ""});
        const ArtworkCandidate before = card;
        for (qint64 bad : {qint64(-1), qint64(2), qint64(99)}) {
            card.selectCover(bad);
            QCOMPARE(card.selectedCoverIndex, 0);
            QCOMPARE(card.trackInfo(), before.trackInfo());
        }
        card.filenameChoice = FilenameChoice::custom;
        card.selectCover(1);
        QCOMPARE(card.selectedCoverIndex, 1);
        QCOMPARE(card.selectedCover()->data, QByteArray("img2"));
        QCOMPARE(card.trackInfo(), (TrackInfo{"Tom Ray", "Night Drive (Remix)", "", "", "", ""}));
        QCOMPARE(card.filenameChoice, FilenameChoice::custom);
        QCOMPARE(card.lookupState, ArtworkLookupState::audited);
    }

    // Pairs each lookup state with whether a processed card may commit. Every state gets a second
    // row with processed false, which must always refuse.
    void canCommit_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("processed");
        QTest::addColumn<bool>("canCommit");
        const std::pair<ArtworkLookupState, bool> states[] = {
            {ArtworkLookupState::pending, false}, {ArtworkLookupState::audited, true},
            {ArtworkLookupState::checking, false}, {ArtworkLookupState::searching, false},
            {ArtworkLookupState::ready, true}, {ArtworkLookupState::noMatch, true},
            {ArtworkLookupState::unchanged, true}, {ArtworkLookupState::stopped, false}};
        for (const auto &[state, ok] : states) {
            // addRow formats the state's integer value into the row name, so each row name is
            // unique.
            QTest::addRow("state %d processed", int(state)) << int(state) << true << ok;
            QTest::addRow("state %d not processed", int(state)) << int(state) << false << false;
        }
    }
    void canCommit()
    {
        ArtworkCandidate card = settledCard();
        card.lookupState = ArtworkLookupState(DATA(int, state));
        card.processed = DATA(bool, processed);
        QCOMPARE(card.canCommit(), DATA(bool, canCommit));
    }

    // Columns list the six editable fields in card order and the labels missingFields() should
    // return, in order.
    void missingFields_data()
    {
        QTest::addColumn<QStringList>("fields"); // artist, title, album, albumArtist, genre, releaseDate
        QTest::addColumn<QStringList>("missing");
        QTest::newRow("complete") << QStringList{"A", "T", "Al", "AA", "Pop", "2020"} << QStringList{};
        // A space, a non-breaking space and a newline together still count as blank.
        QTest::newRow("blank artist") << QStringList{u8" \u00a0\n", "T", "Al", "AA", "Pop", "2020"}
                                      << QStringList{"Artist"};
        // The generic genre "Music" is reported after "Date", while an empty genre (see
        // "everything") keeps its place before "Date".
        QTest::newRow("generic genre after date") << QStringList{"A", "T", "Al", "AA", "Music", ""}
                                                  << QStringList{"Date", "Genre"};
        QTest::newRow("empty genre once") << QStringList{"A", "T", "Al", "AA", "", "2020"} << QStringList{"Genre"};
        QTest::newRow("everything") << QStringList{"", "", "", "", "", ""}
                                    << QStringList{"Artist", "Title", "Album", "Album Artist", "Genre", "Date"};
    }
    void missingFields()
    {
        QFETCH(QStringList, fields);
        ArtworkCandidate card = settledCard();
        card.artist = fields[0];
        card.title = fields[1];
        card.album = fields[2];
        card.albumArtist = fields[3];
        card.genre = fields[4];
        card.releaseDate = fields[5];
        QFETCH(QStringList, missing);
        QCOMPARE(card.missingFields(), missing);
        QCOMPARE(card.needsAttention(), !missing.isEmpty());
    }

    // The threshold is 1200 seconds, inclusive. NaN fails the comparison, so it is not long, and
    // infinity is.
    void longTracks_data()
    {
        QTest::addColumn<double>("duration");
        QTest::addColumn<bool>("isLong");
        QTest::newRow("unknown") << 0.0 << false;
        QTest::newRow("just below") << 1199.9 << false;
        QTest::newRow("twenty minutes") << 1200.0 << true;
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << false;
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << true;
    }
    void longTracks()
    {
        ArtworkCandidate card = settledCard();
        card.duration = DATA(double, duration);
        QCOMPARE(card.isLongTrack(), DATA(bool, isLong));
    }

    // The flag column selects which attention condition to set. Only a duplicate raises the
    // duplicate warning, and marking the duplicate ignored clears both results.
    void attention_data()
    {
        QTest::addColumn<int>("flag");
        QTest::addColumn<bool>("needsAttention");
        QTest::addColumn<bool>("warning");
        QTest::newRow("nothing wrong") << 0 << false << false;
        QTest::newRow("artwork missing") << 1 << true << false;
        QTest::newRow("artwork incompatible") << 2 << true << false;
        QTest::newRow("file name needs cleaning") << 3 << true << false;
        QTest::newRow("duplicate") << 4 << true << true;
        QTest::newRow("duplicate ignored") << 5 << false << false;
    }
    void attention()
    {
        ArtworkCandidate card = settledCard();
        switch (DATA(int, flag)) {
        case 1: card.artworkMissing = true; break;
        case 2: card.artworkIncompatible = true; break;
        case 3: card.filenameNeedsCleaning = true; break;
        case 4: card.duplicateKind = DuplicateKind::likely; break;
        case 5: card.duplicateKind = DuplicateKind::exact; card.duplicateIgnored = true; break;
        default: break;
        }
        QCOMPARE(card.needsAttention(), DATA(bool, needsAttention));
        QCOMPARE(card.hasDuplicateWarning(), DATA(bool, warning));
    }
};

QTEST_GUILESS_MAIN(ArtworkCandidateTest)
#include "tst_artworkcandidate.moc"
