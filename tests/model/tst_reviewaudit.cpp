// The local audit: how its result fills a card, and the full-set rule.

#include "model/ReviewAudit.h"

#include <QtTest>

class ReviewAuditTest : public QObject
{
    Q_OBJECT
private slots:
    void fullSetRule_data()
    {
        QTest::addColumn<double>("duration");
        QTest::addColumn<QString>("album");
        QTest::addColumn<QString>("expected");
        QTest::newRow("exactly 1200 s, empty album") << 1200.0 << "" << "Full Set";
        QTest::newRow("long, blank album") << 3600.0 << " \n\t" << "Full Set";
        QTest::newRow("1199.9 s") << 1199.9 << "" << "";
        QTest::newRow("long with an album keeps it") << 4000.0 << "Live at Home" << "Live at Home";
    }
    void fullSetRule()
    {
        QFETCH(double, duration);
        QFETCH(QString, album);
        QFETCH(QString, expected);
        TrackInfo info{"Anna Lee", "Night Drive", album, "Anna Lee", "Pop", "2020"};
        ReviewAudit::applyFullSetRule(info, duration);
        QCOMPARE(info.album, expected);
        QCOMPARE(info.title, "Night Drive");
        QCOMPARE(info.genre, "Pop");
    }

    void resultWithArtworkFillsTheCard()
    {
        ArtworkCandidate card{.sourceURL = QUrl::fromLocalFile("/m/Anna Lee - Night Drive.mp3"),
                              .customName = "Anna Lee - Night Drive.mp3",
                              .title = "Anna Lee - Night Drive"};
        card.lookupState = ArtworkLookupState::checking;
        LocalAuditResult r;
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

    void resultWithoutArtworkKeepsTheCovers()
    {
        ArtworkCandidate card{.sourceURL = QUrl::fromLocalFile("/m/track01.mp3"), .customName = "track01.mp3",
                              .title = "track01"};
        card.covers = {CoverMatch{.data = "earlier"}};
        LocalAuditResult r;
        r.info = TrackInfo{"", "track01", "", "", "", ""};
        r.requiresRewrite = false;
        r.cleaned = r.info;
        ReviewAudit::applyAuditResult(card, r);
        QVERIFY(card.artworkMissing);
        QVERIFY(!card.artworkIncompatible);
        QVERIFY(!card.originalArtwork.has_value());
        QCOMPARE(card.covers.size(), 1);
        QVERIFY(card.processed);
    }
};

QTEST_GUILESS_MAIN(ReviewAuditTest)
#include "tst_reviewaudit.moc"
