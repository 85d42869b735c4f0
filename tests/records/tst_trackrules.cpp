/*
 * Table-driven checks of the text rules over track tags: which genre names count as placeholders,
 * which genre a set of texts implies, which tag fields are reported as missing, whether a track
 * needs enrichment, which links point at YouTube Music and which downloader error lines yield a
 * video identifier. Each _data slot builds named rows, and its partner slot fetches one row and
 * compares the result of a single call. QtTest runs each row as its own case, and no state is
 * shared between them.
 */
#include <QtTest>

#include "records/TrackRules.h"

// Turns a UTF-8 literal into a QString for the rows that carry non-ASCII characters, such as the
// non-breaking space and the ellipsis.
static QString u8(const char *s) { return QString::fromUtf8(s); }

class TrackRulesTest : public QObject
{
    Q_OBJECT
private slots:
    void genericGenres_data()
    {
        QTest::addColumn<QString>("genre");
        QTest::addColumn<bool>("generic");
        // Placeholder matching ignores surrounding spaces and letter case, so ' Music ', 'UNKNOWN'
        // and 'other' all count.
        QTest::newRow("padded Music") << " Music " << true;
        QTest::newRow("UNKNOWN") << "UNKNOWN" << true;
        QTest::newRow("other") << "other" << true;
        // The non-breaking space is trimmed like an ordinary space before the name is compared.
        QTest::newRow("non-breaking space") << u8("\u00a0music\u00a0") << true;
        // Only the whole name is compared, so 'Other Music' is a real genre, and an empty genre is
        // not reported as a placeholder.
        QTest::newRow("Other Music") << "Other Music" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("Pop") << "Pop" << false;
    }
    void genericGenres()
    {
        QFETCH(QString, genre);
        QFETCH(bool, generic);
        QCOMPARE(ArtworkService::isGenericGenre(genre), generic);
    }

    void inferredGenre_data()
    {
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QString>("genre");
        // The keyword may come from any of the texts, and the first keyword in the table's order
        // wins over the one that appears first in the text.
        QTest::newRow("keyword in a later text") << QStringList{"Night Drive", "Deep House Mix 2019"} << "Deep House";
        QTest::newRow("table order wins") << QStringList{"Progressive House and Deep House"} << "Progressive House";
        // Keywords match as substrings, so 'Popular' yields Pop and 'Rocket' yields Rock, while
        // 'hip-hop' with a hyphen matches no keyword at all.
        QTest::newRow("substring pop") << QStringList{"Popular Songs"} << "Pop";
        QTest::newRow("substring rock") << QStringList{"Rocket Man"} << "Rock";
        QTest::newRow("hyphenated hip-hop is not a keyword") << QStringList{"hip-hop"} << "";
        // The texts are joined with a space, so a keyword split across two texts is still found.
        QTest::newRow("texts joined with a space") << QStringList{"deep", "house"} << "Deep House";
        QTest::newRow("trance") << QStringList{"Trance Classics"} << "Trance";
        // Matching ignores case, and the result takes the table's spelling rather than the
        // input's.
        QTest::newRow("drum & bass") << QStringList{"DRUM & BASS"} << "Drum & Bass";
        QTest::newRow("nothing") << QStringList{"Night Drive"} << "";
        QTest::newRow("no texts") << QStringList{} << "";
    }
    void inferredGenre()
    {
        QFETCH(QStringList, texts);
        QFETCH(QString, genre);
        QCOMPARE(ArtworkService::inferredGenre(texts), genre);
    }

    void completeness_data()
    {
        QTest::addColumn<TrackInfo>("info");
        QTest::addColumn<QStringList>("issues");
        QTest::addColumn<bool>("enrich");
        // metadataIssues lists blank fields in the fixed order Artist, Title, Album, Album Artist,
        // Genre, Date. A field of only spaces is blank, and a placeholder genre such as 'Music' or
        // 'Unknown' is reported as Genre.
        QTest::newRow("some blank") << TrackInfo{"Anna Lee", "Night Drive", "", " ", "Music", "2020"}
                                    << QStringList{"Album", "Album Artist", "Genre"} << true;
        QTest::newRow("only a placeholder genre") << TrackInfo{"A", "T", "Al", "AA", "Unknown", "2020"}
                                                  << QStringList{"Genre"} << true;
        QTest::newRow("all empty") << TrackInfo{}
                                   << QStringList{"Artist", "Title", "Album", "Album Artist", "Genre", "Date"} << true;
        QTest::newRow("complete") << TrackInfo{"Anna Lee", "Night Drive", "Roads", "Anna Lee", "Pop", "2020"}
                                  << QStringList{} << false;
        // The two checks differ. A single space is an issue for metadataIssues but does not by
        // itself ask for enrichment, and a title of only a non-breaking space is reported but asks
        // for no enrichment either.
        QTest::newRow("album artist of one space counts as filled for enrichment")
            << TrackInfo{"Anna Lee", "Night Drive", "Roads", " ", "Pop", "2020"} << QStringList{"Album Artist"} << false;
        QTest::newRow("genre other") << TrackInfo{"Anna Lee", "Night Drive", "Roads", "Anna Lee", "other", "2020"}
                                     << QStringList{"Genre"} << true;
        // A title with a bracketed video suffix has no missing field but still asks for
        // enrichment.
        QTest::newRow("noisy title")
            << TrackInfo{"Anna Lee", "Night Drive (Official Music Video)", "Roads", "Anna Lee", "Pop", "2020"}
            << QStringList{} << true;
        // A missing date alone is enough to ask for enrichment.
        QTest::newRow("no date") << TrackInfo{"Anna Lee", "Night Drive", "Roads", "Anna Lee", "Pop", ""}
                                 << QStringList{"Date"} << true;
        QTest::newRow("non-breaking space title") << TrackInfo{"Anna Lee", u8("\u00a0"), "Roads", "Anna Lee", "Pop", "2020"}
                                                  << QStringList{"Title"} << false;
    }
    void completeness()
    {
        QFETCH(TrackInfo, info);
        QFETCH(QStringList, issues);
        QFETCH(bool, enrich);
        QCOMPARE(ArtworkService::metadataIssues(info), issues);
        QCOMPARE(ArtworkService::needsMetadataEnrichment(info), enrich);
    }

    void youTubeMusicLinks_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("music");
        // The link is trimmed and the host is compared without regard to case; a port and any path
        // are allowed.
        QTest::newRow("music host with spaces and capitals") << "  https://MUSIC.YouTube.com/watch?v=abcdefg \n"
                                                             << true;
        QTest::newRow("music host with port and path") << "https://music.youtube.com:443/playlist?list=x" << true;
        QTest::newRow("ordinary YouTube") << "https://www.youtube.com/watch?v=abcdefg" << false;
        // A scheme is required, and the host must be exactly music.youtube.com, so longer
        // look-alike hosts and subdomains are refused.
        QTest::newRow("no scheme") << "music.youtube.com/watch?v=abcdefg" << false;
        QTest::newRow("look-alike host") << "https://music.youtube.com.example.org/watch" << false;
        QTest::newRow("subdomain") << "https://x.music.youtube.com/watch" << false;
        QTest::newRow("not a link") << "hello world" << false;
        QTest::newRow("empty") << "" << false;
    }
    void youTubeMusicLinks()
    {
        QFETCH(QString, link);
        QFETCH(bool, music);
        QCOMPARE(ArtworkService::isYouTubeMusicURL(link), music);
    }

    void errorLines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("id"); // empty: none
        // Only a line with the upper-case 'ERROR:' tag and the youtube extractor yields an
        // identifier. An 11-character identifier of letters, digits, '_' and '-' is taken, while a
        // five-character one is not.
        QTest::newRow("unavailable") << "ERROR: [youtube] abc123XYZ_-: Video unavailable" << "abc123XYZ_-";
        QTest::newRow("five characters") << "ERROR: [youtube] abcde: Video unavailable" << "";
        QTest::newRow("warning") << u8("WARNING: [youtube] abcdefg: …") << "";
        QTest::newRow("lower case") << u8("error: [youtube] abcdefg: …") << "";
        // Text before 'ERROR:', a missing space after it and spaces around the identifier are all
        // tolerated.
        QTest::newRow("prefix and space before the colon") << "[download] ERROR:[youtube]  abcdefg  : gone"
                                                           << "abcdefg";
    }
    void errorLines()
    {
        QFETCH(QString, line);
        QFETCH(QString, id);
        const auto found = ArtworkService::youtubeErrorVideoID(line);
        // An empty expected id stands for no result, so presence is checked first and the value is
        // compared only when one was found.
        QCOMPARE(found.has_value(), !id.isEmpty());
        if (found)
            QCOMPARE(*found, id);
    }
};

QTEST_GUILESS_MAIN(TrackRulesTest)
#include "tst_trackrules.moc"
