/*
 * Table-driven QtTest cases for ReviewRules: duplicate grouping, review filters and their frozen
 * membership, the counts shown for a batch, time formatting, and staging of shared artwork, batch
 * metadata and batch filenames. Most cases start from completeCard(), a processed card with
 * nothing left to fix, and change one field so that each expectation rests on that one difference.
 * Each *_data function fills named columns that QFETCH reads back in the slot of the same name, so
 * every column type needs the Q_DECLARE_METATYPE lines below. refreshDuplicateGroups always runs
 * on whole lists, because the expected marks depend on card order.
 */
#include "model/ReviewRules.h"

#include "records/FileNames.h"

#include <QtTest>

#include <cmath>
#include <limits>

namespace {

// A processed card that needs nothing: every tag filled, a cover, a clean name.
ArtworkCandidate completeCard(const QString &artist = "Anna Lee", const QString &title = "Night Drive")
{
    // Both the source URL and customName follow "artist - title.mp3", so each default card starts
    // with a name that agrees with its tags.
    ArtworkCandidate c{.sourceURL = QUrl::fromLocalFile("/music/" + artist + " - " + title + ".mp3"),
                       .customName = artist + " - " + title + ".mp3",
                       .title = title};
    c.artist = artist;
    c.album = "Roads";
    c.albumArtist = artist;
    c.genre = "Synthpop";
    c.releaseDate = "2021";
    c.processed = true;
    c.lookupState = ArtworkLookupState::audited;
    c.duration = 200;
    c.covers = {CoverMatch{.data = "cover"}};
    // The original artwork and info are taken only after every tag and cover is set, so the card
    // starts with no pending change; counts() expects readyChangeCount 0 from this baseline.
    c.originalArtwork = c.covers.first().data;
    c.originalInfo = c.trackInfo();
    c.filenameChoice = FilenameChoice::original;
    return c;
}

// One card of a duplicate table: processed flag, digest, artist, title, duration.
struct DupCard {
    bool processed = true;
    QString digest;
    QString artist;
    QString title;
    double duration = 0;
    // duplicateGroups() also gives a card with this set the group "stale", so a row can show that
    // a leftover mark is replaced or cleared.
    std::optional<DuplicateKind> before; // a mark from an earlier pass
    bool ignored = false;
};
// Expected mark: group ("" for none) and kind.
struct DupMark {
    // Expected group key; an empty string means the card is in no group.
    QString group;
    // Empty when the card should carry no duplicate kind at all.
    std::optional<DuplicateKind> kind;
};

} // namespace

// QTest::addColumn needs these list types registered as metatypes before the data functions can
// store them in a row.
Q_DECLARE_METATYPE(QList<DupCard>)
Q_DECLARE_METATYPE(QList<DupMark>)
Q_DECLARE_METATYPE(QList<int>)

class ReviewRulesTest : public QObject
{
    Q_OBJECT
private slots:
    void duplicateGroups_data()
    {
        QTest::addColumn<QList<DupCard>>("cards");
        QTest::addColumn<QList<DupMark>>("expected");
        // E and L are short names that keep the rows below readable.
        const auto E = DuplicateKind::exact;
        const auto L = DuplicateKind::likely;
        // Expected key for the Anna Lee / Night Drive identity: both names lowercased and joined
        // by '|'. The rows expect the two parts in sorted order, so swapping artist and title
        // gives the same key.
        const QString anna = "anna lee|night drive";

        // A single card has nothing to pair with, so it gets no mark.
        QTest::newRow("one card") << QList<DupCard>{{true, "d1", "Anna Lee", "Night Drive", 200}}
                                  << QList<DupMark>{{}};
        // An equal digest alone makes an exact pair, even when the tags differ; the group takes
        // the earlier card's key.
        QTest::newRow("equal digests, different tags: exact, named after the earlier card")
            << QList<DupCard>{{true, "d1", "Anna Lee", "Night Drive", 200}, {true, "d1", "Other", "Song", 50}}
            << QList<DupMark>{{anna, E}, {anna, E}};
        // Artist and title are swapped here and the lengths differ by 3.5 s, yet the pair is still
        // a likely duplicate.
        QTest::newRow("same identity, 3.5 s apart")
            << QList<DupCard>{{true, "a", "Anna Lee", "Night Drive", 200}, {true, "b", "Night Drive", "Anna Lee", 203.5}}
            << QList<DupMark>{{anna, L}, {anna, L}};
        // 4.0 s is still inside the window, so the limit is inclusive; the "(Radio Edit)" suffix
        // does not stop the match.
        QTest::newRow("same identity, exactly 4.0 s apart")
            << QList<DupCard>{{true, "a", "Anna Lee", "Night Drive", 200}, {true, "b", "Anna Lee", "Night Drive (Radio Edit)", 204}}
            << QList<DupMark>{{anna, L}, {anna, L}};
        // At 4.1 s the same identity falls outside the window, and neither card is marked.
        QTest::newRow("same identity, 4.1 s apart")
            << QList<DupCard>{{true, "a", "Anna Lee", "Night Drive", 200}, {true, "b", "Anna Lee", "Night Drive", 204.1}}
            << QList<DupMark>{{}, {}};
        // A zero duration rules out a likely match, even though the gap is only 0.5 s.
        QTest::newRow("same identity, one duration 0")
            << QList<DupCard>{{true, "a", "Anna Lee", "Night Drive", 0}, {true, "b", "Anna Lee", "Night Drive", 0.5}}
            << QList<DupMark>{{}, {}};
        // Empty digests never count as equal content.
        QTest::newRow("both digests empty, identities differ")
            << QList<DupCard>{{true, "", "Anna Lee", "Night Drive", 200}, {true, "", "Bo", "Day", 200}}
            << QList<DupMark>{{}, {}};
        // With both digests empty only the likely rule applies, so identical tags and lengths give
        // L, not E.
        QTest::newRow("both digests empty, same identity and length: likely, not exact")
            << QList<DupCard>{{true, "", "Anna Lee", "Night Drive", 200}, {true, "", "Anna Lee", "Night Drive", 200}}
            << QList<DupMark>{{anna, L}, {anna, L}};
        QTest::newRow("same content and identity: exact")
            << QList<DupCard>{{true, "d", "Anna Lee", "Night Drive", 200}, {true, "d", "Anna Lee", "Night Drive", 200}}
            << QList<DupMark>{{anna, E}, {anna, E}};
        // The third card joins the existing "bo|day" group as likely through card 2, which keeps
        // its exact mark.
        QTest::newRow("exact first, then likely: the exact mark stays")
            << QList<DupCard>{{true, "d", "Bo", "Day", 10}, {true, "d", "Anna Lee", "Night Drive", 200},
                              {true, "x", "Anna Lee", "Night Drive", 201}}
            << QList<DupMark>{{"bo|day", E}, {"bo|day", E}, {"bo|day", L}};
        // Card 3 takes its group key from its likely pair with card 2 but keeps the exact kind
        // from its shared digest with card 1.
        QTest::newRow("exact, then likely with the later card: its exact mark stays")
            << QList<DupCard>{{true, "d", "Bo", "Day", 10}, {true, "x", "Anna Lee", "Night Drive", 201},
                              {true, "d", "Anna Lee", "Night Drive", 200}}
            << QList<DupMark>{{"bo|day", E}, {anna, L}, {anna, E}};
        // Card 2 first gets a likely mark with card 1; its digest match with card 3 then raises it
        // to exact, and card 3 joins the anna group.
        QTest::newRow("likely first, then exact: the mark is raised")
            << QList<DupCard>{{true, "x", "Anna Lee", "Night Drive", 201}, {true, "d", "Anna Lee", "Night Drive", 200},
                              {true, "d", "Bo", "Day", 10}}
            << QList<DupMark>{{anna, L}, {anna, E}, {anna, E}};
        // The 100 s and 106 s cards are 6 s apart, too far to pair. The 103 s card is within 4 s
        // of both and lands in the 106 s card's group, which already has the "zed|zero" key from
        // its exact match with the first card.
        QTest::newRow("chain: C joins B's group, A keeps its own")
            << QList<DupCard>{{true, "z", "Zed", "Zero", 30}, {true, "a", "Anna Lee", "Night Drive", 100},
                              {true, "z", "Anna Lee", "Night Drive", 106}, {true, "c", "Anna Lee", "Night Drive", 103}}
            << QList<DupMark>{{"zed|zero", E}, {anna, L}, {"zed|zero", E}, {"zed|zero", L}};
        // The unprocessed card loses its earlier exact mark, and the processed card, left with no
        // partner, gets none.
        QTest::newRow("unprocessed cards take no part and lose old marks")
            << QList<DupCard>{{true, "d", "Anna Lee", "Night Drive", 200}, {false, "d", "Anna Lee", "Night Drive", 200, E}}
            << QList<DupMark>{{}, {}};
        // Stale likely marks from an earlier pass are cleared when the tags no longer match.
        QTest::newRow("an old mark is cleared when the pair no longer matches")
            << QList<DupCard>{{true, "a", "Anna Lee", "Night Drive", 200, L}, {true, "b", "Bo", "Day", 200, L}}
            << QList<DupMark>{{}, {}};

        // Names that normalise() keeps nothing of: different songs of one
        // length are not marked, one song twice still is.
        QTest::newRow("different songs in other scripts, one length: none marked")
            << QList<DupCard>{{true, "1", QString::fromUtf8("فيروز"), QString::fromUtf8("زهرة المدائن"), 200},
                              {true, "2", QString::fromUtf8("فيروز"), QString::fromUtf8("نسم علينا الهوى"), 200},
                              {true, "3", QString::fromUtf8("عمرو دياب"), QString::fromUtf8("تملي معاك"), 200},
                              {true, "4", QString::fromUtf8("עידן רייכל"), QString::fromUtf8("ממעמקים"), 200},
                              {true, "5", QString::fromUtf8("שלמה ארצי"), QString::fromUtf8("ירח"), 200},
                              {true, "6", QString::fromUtf8("宇多田ヒカル"), QString::fromUtf8("花束を君に"), 200},
                              {true, "7", QString::fromUtf8("米津玄師"), QString::fromUtf8("Lemon (レモン)"), 200},
                              {true, "8", QString::fromUtf8("ヨルシカ"), QString::fromUtf8("ただ君に晴れ"), 200},
                              {true, "9", "", QString::fromUtf8("\U0001F525\U0001F525"), 200},
                              {true, "10", "", QString::fromUtf8("\u2764\ufe0f"), 200},
                              {true, "11", "", "...", 200},
                              {true, "12", "", QString::fromUtf8("\u2026"), 200},
                              {true, "13", ". .", "...", 200}}
            << QList<DupMark>(13);
        // The same Latin title under two different non-Latin artists is not a match.
        QTest::newRow("two Japanese artists' Intro are two songs")
            << QList<DupCard>{{true, "a", QString::fromUtf8("宇多田ヒカル"), "Intro", 60},
                              {true, "b", QString::fromUtf8("椎名林檎"), "Intro", 60}}
            << QList<DupMark>{{}, {}};
        // The "(Remastered)" suffix is ignored for non-Latin names too, and the 2 s gap is inside
        // the window.
        QTest::newRow("one Japanese song twice, 2 s apart: likely")
            << QList<DupCard>{{true, "a", QString::fromUtf8("宇多田ヒカル"), QString::fromUtf8("花束を君に"), 280},
                              {true, "b", QString::fromUtf8("宇多田ヒカル"), QString::fromUtf8("花束を君に (Remastered)"), 282}}
            << QList<DupMark>{{QString::fromUtf8("宇多田ヒカル|花束を君に"), L},
                              {QString::fromUtf8("宇多田ヒカル|花束を君に"), L}};
        // As in the Latin row, swapped artist and title give one sorted key.
        QTest::newRow("one Arabic song twice, artist and title swapped: likely")
            << QList<DupCard>{{true, "a", QString::fromUtf8("فيروز"), QString::fromUtf8("زهرة المدائن"), 300},
                              {true, "b", QString::fromUtf8("زهرة المدائن"), QString::fromUtf8("فيروز"), 301}}
            << QList<DupMark>{{QString::fromUtf8("زهرة المدائن|فيروز"), L}, {QString::fromUtf8("زهرة المدائن|فيروز"), L}};
        // Emoji titles are compared as they are: two equal ones pair, and a different emoji under
        // the same artist stays unmarked.
        QTest::newRow("one emoji title of one artist twice: likely")
            << QList<DupCard>{{true, "a", "Anna Lee", QString::fromUtf8("\U0001F525"), 100},
                              {true, "b", "Anna Lee", QString::fromUtf8("\U0001F525"), 100},
                              {true, "c", "Anna Lee", QString::fromUtf8("\U0001F4A7"), 100}}
            << QList<DupMark>{{QString::fromUtf8("anna lee|\U0001F525"), L}, {QString::fromUtf8("anna lee|\U0001F525"), L}, {}};
        // An exact pair still uses the sorted identity key, here with the title first.
        QTest::newRow("same content, Hebrew names: exact, named after the key")
            << QList<DupCard>{{true, "d", QString::fromUtf8("עידן רייכל"), QString::fromUtf8("ממעמקים"), 200},
                              {true, "d", QString::fromUtf8("עידן רייכל"), QString::fromUtf8("ממעמקים"), 200}}
            << QList<DupMark>{{QString::fromUtf8("ממעמקים|עידן רייכל"), E}, {QString::fromUtf8("ממעמקים|עידן רייכל"), E}};
        // Dot-only names give an empty key, yet the shared digest still pairs cards 1 and 2 as
        // exact; card 3 has only the empty identity and stays unmarked.
        QTest::newRow("same content, names of dots only: still exact")
            << QList<DupCard>{{true, "d", "", "...", 200}, {true, "d", "", "...", 200}, {true, "e", "", "...", 200}}
            << QList<DupMark>{{QString(), E}, {QString(), E}, {}};
    }

    // Builds real candidates from the table, runs one refresh over the whole list, and compares
    // each card's group and kind with the row.
    void duplicateGroups()
    {
        QFETCH(QList<DupCard>, cards);
        QFETCH(QList<DupMark>, expected);
        QList<ArtworkCandidate> list;
        for (const DupCard &d : cards) {
            // Every card has the same source URL, so only the digest and the tags can tell cards
            // apart.
            ArtworkCandidate c{.sourceURL = QUrl::fromLocalFile("/m/x.mp3"), .title = d.title};
            c.processed = d.processed;
            c.fileDigest = d.digest;
            c.artist = d.artist;
            c.duration = d.duration;
            c.duplicateKind = d.before;
            c.duplicateGroup = d.before ? "stale" : "";
            list.append(c);
        }
        ReviewRules::refreshDuplicateGroups(list);
        // Compare sizes first so the loop can index expected safely.
        QCOMPARE(list.size(), expected.size());
        for (int i = 0; i < list.size(); ++i) {
            // The message names the card index and the group found, because a bare failure would
            // not say which card differed.
            QVERIFY2(list[i].duplicateGroup == expected[i].group,
                     qPrintable(QString("card %1: group '%2'").arg(i).arg(list[i].duplicateGroup)));
            QVERIFY2(list[i].duplicateKind == expected[i].kind, qPrintable(QString("card %1: kind").arg(i)));
        }
    }

    // An ignored duplicate keeps its kind but stops warning, and the ignore flag outlives changes
    // to the group.
    void ignoredWarningSurvivesRecomputation()
    {
        QList<ArtworkCandidate> list{completeCard(), completeCard()};
        list[0].fileDigest = list[1].fileDigest = "same";
        list[1].duplicateIgnored = true;
        // The returned list holds the indexes whose mark changed; both cards go from no mark to
        // exact, giving {0, 1}.
        QCOMPARE(ReviewRules::refreshDuplicateGroups(list), (QList<int>{0, 1}));
        QVERIFY(list[0].hasDuplicateWarning());
        QCOMPARE(list[1].duplicateKind, DuplicateKind::exact);
        // The exact kind stays on card 1, but the ignore flag hides the warning and removes it
        // from the attention set.
        QVERIFY(!list[1].hasDuplicateWarning());
        QVERIFY(!list[1].needsAttention());
        // A second pass changes nothing and reports nothing.
        QCOMPARE(ReviewRules::refreshDuplicateGroups(list), QList<int>{});
        // Leaving the group keeps the flag.
        list[1].fileDigest = "other";
        // Both the digest and the title change, so neither an exact nor a likely pair is left, and
        // both cards change again.
        list[1].title = "Another Song";
        QCOMPARE(ReviewRules::refreshDuplicateGroups(list), (QList<int>{0, 1}));
        QVERIFY(!list[1].duplicateKind.has_value());
        // The mark is gone, but the ignore flag is kept for any later match.
        QVERIFY(list[1].duplicateIgnored);
    }

    // Each row gives a filter and the indexes of filterCards() it should match.
    void filters_data()
    {
        QTest::addColumn<int>("filter");
        QTest::addColumn<QList<int>>("matching");
        // The cards are those of filterCards() below.
        QTest::newRow("all") << int(BatchFilter::all) << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
        // Attention covers the metadata, artwork, filename and warned duplicate cards. It leaves
        // out the ignored duplicate 6, the long track 7 and the unprocessed card 8.
        QTest::newRow("attention") << int(BatchFilter::attention) << QList<int>{1, 2, 3, 4, 5, 9};
        // A whitespace-only album (1) and a generic genre (9) both count as metadata issues.
        QTest::newRow("metadata") << int(BatchFilter::metadata) << QList<int>{1, 9};
        QTest::newRow("artwork") << int(BatchFilter::artwork) << QList<int>{2, 3};
        QTest::newRow("filenames") << int(BatchFilter::filenames) << QList<int>{4};
        QTest::newRow("duplicates") << int(BatchFilter::duplicates) << QList<int>{5};
        QTest::newRow("long tracks") << int(BatchFilter::longTracks) << QList<int>{7};
        // Complete takes card 0, the ignored duplicate 6 and the long track 7; card 8 is left out
        // because it is still being processed.
        QTest::newRow("complete") << int(BatchFilter::complete) << QList<int>{0, 6, 7};
    }

    // Ten cards that differ from a complete card in one field each, as the trailing comments say.
    static QList<ArtworkCandidate> filterCards()
    {
        QList<ArtworkCandidate> cards(10, completeCard());
        // Copies of one card would share an id, and a captured filter is a set of ids, so each
        // card needs its own.
        for (auto &c : cards)
            c.id = QUuid::createUuid();
        cards[1].album = "  \n";                                   // missing album
        cards[2].artworkMissing = true;                            // no cover
        cards[3].artworkIncompatible = true;                       // unusable cover
        cards[4].filenameNeedsCleaning = true;                     // name to clean
        cards[5].duplicateKind = DuplicateKind::likely;            // warned duplicate
        cards[6].duplicateKind = DuplicateKind::exact;             // ignored duplicate
        cards[6].duplicateIgnored = true;
        cards[7].duration = 1200.0;                                // long, otherwise complete
        cards[8].processed = false;                                // still auditing
        cards[8].lookupState = ArtworkLookupState::checking;
        cards[9].genre = "Music";                                  // generic genre
        // The baseline is taken again after the edits, so none of these fields shows up as a
        // change ready to save.
        for (auto &c : cards)
            c.originalInfo = c.trackInfo();                        // nothing to save yet
        return cards;
    }

    // Checks each filter twice: through the live rule, and through a set captured from the same
    // cards, which must give the same count.
    void filters()
    {
        QFETCH(int, filter);
        QFETCH(QList<int>, matching);
        const QList<ArtworkCandidate> cards = filterCards();
        QList<int> got;
        for (int i = 0; i < cards.size(); ++i)
            if (ReviewRules::rawFilterMatch(cards[i], BatchFilter(filter)))
                got << i;
        QCOMPARE(got, matching);
        // Frozen now, the same membership.
        const auto frozen = ReviewRules::capturedFilter(cards, BatchFilter(filter));
        // Capturing yields no set for "All" and a set for every other filter.
        QCOMPARE(frozen.has_value(), BatchFilter(filter) != BatchFilter::all);
        const ReviewRules::ReviewCounts counts = ReviewRules::countCards(cards, BatchFilter(filter), frozen);
        QCOMPARE(counts.filteredCandidateCount, matching.size());
    }

    // A captured set fixes which cards the view shows until it is captured again, whatever the
    // live rule says.
    void stableListDoesNotChangeWhileEditing()
    {
        QList<ArtworkCandidate> cards = filterCards();
        // The artwork set holds cards 2 and 3.
        const auto frozen = ReviewRules::capturedFilter(cards, BatchFilter::artwork);
        // Fix card 2's artwork and break card 0's: the view stays as it was.
        cards[2].artworkMissing = false;
        cards[0].artworkMissing = true;
        ArtworkCandidate added = completeCard();
        added.artworkMissing = true;
        cards.append(added);
        QVERIFY(ReviewRules::matchesFilter(cards[2], BatchFilter::artwork, frozen));
        QVERIFY(!ReviewRules::matchesFilter(cards[0], BatchFilter::artwork, frozen));
        QVERIFY(!ReviewRules::matchesFilter(cards.last(), BatchFilter::artwork, frozen));
        // Still cards 2 and 3: card 0 now matches the live rule but was not captured, and the
        // added card has a new id.
        QCOMPARE(ReviewRules::countCards(cards, BatchFilter::artwork, frozen).filteredCandidateCount, 2);
        // Without a frozen set the live rule decides.
        QVERIFY(!ReviewRules::matchesFilter(cards[2], BatchFilter::artwork, std::nullopt));
        // Captured again, the list follows the edits.
        const auto again = ReviewRules::capturedFilter(cards, BatchFilter::artwork);
        // Captured again, the set becomes cards 0, 3 and the added card.
        QCOMPARE(ReviewRules::countCards(cards, BatchFilter::artwork, again).filteredCandidateCount, 3);
        // Under "All" a frozen set is ignored.
        QVERIFY(ReviewRules::matchesFilter(cards[5], BatchFilter::all, again));
    }

    // Counts over a whole list, then after edits under the metadata filter, then with all cards
    // selected and for an empty list.
    void counts()
    {
        QList<ArtworkCandidate> cards = filterCards();
        ReviewRules::ReviewCounts c = ReviewRules::countCards(cards, BatchFilter::all, std::nullopt);
        QCOMPARE(c.readyChangeCount, 0);
        QCOMPARE(c.unprocessedCount, 1);
        // Six issues: cards 1, 2, 3, 4, 5 and 9, the same cards as the attention row.
        QCOMPARE(c.auditIssueCount, 6);
        // Only card 5 counts, because the ignored duplicate on card 6 is not counted.
        QCOMPARE(c.duplicateCount, 1);
        QCOMPARE(c.filteredCandidateCount, 10);
        QCOMPARE(c.filteredIssueCount, 6);
        QCOMPARE(c.batchSelectedCount, 0);
        QVERIFY(!c.allTracksBatchSelected);

        // Cards 0 and 3 give ready changes. Card 7 is still searching and card 8 is unprocessed,
        // so their edits are not counted.
        cards[0].title = "Edited";                      // tag change on a committable card
        cards[3].filenameChoice = FilenameChoice::custom; // rename
        cards[3].customName = "New name";
        cards[7].lookupState = ArtworkLookupState::searching; // changed but not committable
        cards[7].artist = "Edited";
        cards[8].title = "Edited";                      // unprocessed: no changes
        cards[1].batchSelected = cards[2].batchSelected = true;
        c = ReviewRules::countCards(cards, BatchFilter::metadata, std::nullopt);
        // 2 ready changes come from cards 0 and 3, although neither matches the metadata filter,
        // so this count covers the whole list.
        QCOMPARE(c.readyChangeCount, 2);
        // The metadata filter matches cards 1 and 9.
        QCOMPARE(c.filteredCandidateCount, 2);
        QCOMPARE(c.filteredIssueCount, 2);
        // Cards 1 and 2 are selected; card 2 is outside the filter and still counted.
        QCOMPARE(c.batchSelectedCount, 2);
        QVERIFY(!c.allTracksBatchSelected);

        for (auto &card : cards)
            card.batchSelected = true;
        QVERIFY(ReviewRules::countCards(cards, BatchFilter::all, std::nullopt).allTracksBatchSelected);
        // An empty list with an empty captured set gives counts equal to a default ReviewCounts.
        const ReviewRules::ReviewCounts empty = ReviewRules::countCards({}, BatchFilter::complete, QSet<QUuid>{});
        QCOMPARE(empty, ReviewRules::ReviewCounts{});
    }

    void timeString_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        // Expects whole seconds that are cut off, not rounded (61.9 gives 1:01), and minutes that
        // are never folded into hours (3725 = 62*60 + 5). Negative, infinite and NaN input all
        // give "0:00".
        QTest::newRow("5 s") << 5.0 << "0:05";
        QTest::newRow("61.9 s") << 61.9 << "1:01";
        QTest::newRow("3725 s, no hours") << 3725.0 << "62:05";
        QTest::newRow("59.99 s never rounds up") << 59.99 << "0:59";
        QTest::newRow("zero") << 0.0 << "0:00";
        QTest::newRow("negative") << -3.0 << "0:00";
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << "0:00";
        QTest::newRow("not a number") << std::nan("") << "0:00";
    }
    void timeString()
    {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(ReviewRules::timeString(seconds), text);
    }

    void huge_durations_still_give_text()
    {
        // Only non-empty text is required for a value far beyond any minute count.
        QVERIFY(!ReviewRules::timeString(1e300).isEmpty());
    }

    // Staging a shared cover either selects a cover already present with equal data or appends a
    // new cover built from the target's tags, and in both cases clears the artwork flags.
    void sharedArtworkSelectsOrAppends()
    {
        ArtworkCandidate holder = completeCard("Bo", "Day");
        // Indexes 1 and 2 both hold "shared"; index 1 has a different artist.
        holder.covers = {CoverMatch{.data = "first"}, CoverMatch{.data = "shared", .artist = "X"},
                         CoverMatch{.data = "shared"}};
        holder.artworkIncompatible = true;
        const CoverMatch shared{.data = "shared", .sourceContext = "from the web", .artist = "Source Artist"};
        ReviewRules::stageSharedArtwork(holder, shared);
        QCOMPARE(holder.covers.size(), 3);
        // Index 1 is chosen: the first cover with equal data, even though its artist differs, and
        // nothing is appended.
        QCOMPARE(holder.selectedCoverIndex, 1);
        QVERIFY(!holder.artworkIncompatible);
        QCOMPARE(holder.artist, "Bo"); // tags untouched although the cover says "X"

        ArtworkCandidate other = completeCard("Cy", "Night");
        other.artworkMissing = true;
        // This card has one cover with other data, so the shared cover is added as the second, and
        // that new cover is selected.
        ReviewRules::stageSharedArtwork(other, shared);
        QCOMPARE(other.covers.size(), 2);
        QCOMPARE(other.selectedCoverIndex, 1);
        const CoverMatch &added = other.covers.last();
        QCOMPARE(added.data, QByteArray("shared"));
        QCOMPARE(added.sourceContext, "from the web");
        QCOMPARE(added.artist, "Cy"); // the target's own tags, not the source's
        QCOMPARE(added.title, "Night");
        QCOMPARE(added.album, "Roads");
        // Only the data and source context come from the shared cover; the recording ID is left
        // empty.
        QVERIFY(added.recordingID.isEmpty());
        QVERIFY(!other.artworkMissing);
    }

    // Only enabled fields of a metadata draft count: a whitespace-only enabled value counts as
    // blank, and a staged value is trimmed.
    void metadataDraft()
    {
        ReviewRules::BatchMetadataDraft draft;
        QVERIFY(!draft.anyEnabled());
        draft.genreEnabled = true;
        draft.genre = "   ";
        QVERIFY(draft.anyEnabled());
        QVERIFY(draft.hasBlankEnabledValue());
        draft.genre = " Jazz ";
        draft.album = "ignored, not enabled";
        draft.artistEnabled = true;
        draft.artist = "\tNew Artist\n";
        // The album text does not count, because its field is not enabled.
        QVERIFY(!draft.hasBlankEnabledValue());

        ArtworkCandidate card = completeCard();
        card.updateTags = false;
        // Staging turns updateTags back on, keeps the original filename choice, and works out
        // whether the name needs cleaning again from the new tags.
        ReviewRules::stageMetadata(card, draft);
        QCOMPARE(card.genre, "Jazz");
        QCOMPARE(card.artist, "New Artist");
        QCOMPARE(card.album, "Roads");
        QVERIFY(card.updateTags);
        QCOMPARE(card.filenameChoice, FilenameChoice::original);
        QCOMPARE(card.filenameNeedsCleaning, card.suggestedName() != card.currentFileName());
        QVERIFY(card.filenameNeedsCleaning); // "Anna Lee - Night Drive.mp3" is no longer the suggestion
    }

    // Builds a filename from the enabled tag parts plus the extension, and decides whether the
    // cleaned title is also written to the title tag.
    void filenameDraft()
    {
        ArtworkCandidate card = completeCard("Anna Lee", "Anna Lee - Night Drive (Official Video)");
        // With only the album enabled the name is "Roads" plus the source's ".mp3", and the card
        // switches to a custom name.
        ReviewRules::BatchFilenameDraft onlyAlbum{.artistEnabled = false, .albumEnabled = true, .titleEnabled = false};
        ReviewRules::stageFilename(card, onlyAlbum);
        QCOMPARE(card.customName, "Roads.mp3");
        QCOMPARE(card.filenameChoice, FilenameChoice::custom);
        QVERIFY(card.filenameNeedsCleaning);
        QCOMPARE(card.destinationName(), "Roads.mp3");

        // Clean title on, title tag update off: the name uses the cleaned title, the tag stays.
        ArtworkCandidate keep = completeCard("Anna Lee", "Anna Lee - Night Drive (Official Video)");
        keep.updateTags = false;
        ReviewRules::BatchFilenameDraft noTag{.updateTitleTag = false};
        // The cleaned title drops the repeated artist prefix and the "(Official Video)" suffix.
        const QString cleaned = ArtworkService::cleanedFilenameTitle(keep.title, keep.artist, keep.album);
        QCOMPARE(cleaned, "Night Drive");
        QCOMPARE(ReviewRules::builtFilename(keep, noTag), "Anna Lee - Night Drive.mp3");
        ReviewRules::stageFilename(keep, noTag);
        QCOMPARE(keep.customName, "Anna Lee - Night Drive.mp3");
        QCOMPARE(keep.title, "Anna Lee - Night Drive (Official Video)");
        QVERIFY(!keep.updateTags);

        // With the update on, the cleaned title becomes the title tag.
        ArtworkCandidate take = completeCard("Anna Lee", "Anna Lee - Night Drive (Official Video)");
        take.updateTags = false;
        // A default draft writes the cleaned title into the tag and turns updateTags on, while the
        // name is the same as with the update off.
        ReviewRules::stageFilename(take, ReviewRules::BatchFilenameDraft{});
        QCOMPARE(take.title, "Night Drive");
        QVERIFY(take.updateTags);
        QCOMPARE(take.customName, "Anna Lee - Night Drive.mp3");
    }
};

// Runs the tests without a GUI application; the moc include that follows is needed because this
// Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(ReviewRulesTest)
#include "tst_reviewrules.moc"
