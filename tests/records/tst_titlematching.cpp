/*
 * Table-driven tests fix how ArtworkService turns noisy video or file titles into comparable
 * forms: a normalised key, a core title without version suffixes, a catalogue title without
 * channel labels, scores for similarity and for affinity to surrounding text, noise detection, and
 * extraction of a featured artist. Each *_data slot supplies rows, and the slot of the same name
 * checks one static function per row. Scores are doubles, so they are compared within 1e-9 rather
 * than exactly.
 */
#include <QtTest>

#include "records/TitleMatching.h"

static QString u8(const char *s) { return QString::fromUtf8(s); }

class TitleMatchingTest : public QObject
{
    Q_OBJECT
private slots:
    void normalise_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("key");
        // The key drops featuring clauses, bracketed and trailing labels, accents and case,
        // leaving lower-case words separated by single spaces.
        QTest::newRow("featuring clause and label") << "Night Drive (feat. Tom Ray) [Official Video]" << "night drive";
        QTest::newRow("accents and trailing label") << u8("Café del Mar – Remastered") << "cafe del mar";
        QTest::newRow("decomposed accents") << u8("Cafe\u0301 del Mar") << "cafe del mar";
        // A featuring clause without brackets runs to the end of the title and takes the trailing
        // label with it.
        QTest::newRow("clause runs to the end") << "Night Drive ft. Tom Ray - Radio Edit" << "night drive";
        // Punctuation such as & disappears, and the spaces around it merge into one.
        QTest::newRow("punctuation") << "Love & Hate" << "love hate";
        // Words are matched whole, so "Mix" inside "Mixtape" survives.
        QTest::newRow("mix inside a word") << "Mixtape Blues" << "mixtape blues";
        QTest::newRow("word starting with feat") << "Feather Song" << "";
        // A title written only in a non-Latin script gives an empty key.
        QTest::newRow("non-Latin script") << u8("夜のドライブ") << "";
        // No-break and ideographic spaces count as word separators.
        QTest::newRow("non-breaking spaces") << u8("Night\u00a0Drive\u3000Home") << "night drive home";
    }
    void normalise()
    {
        QFETCH(QString, text);
        QFETCH(QString, key);
        QCOMPARE(ArtworkService::normalise(text), key);
    }

    void coreTitle_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("core");
        QTest::newRow("bracketed extra") << "Night Drive (Live at Home)" << "Night Drive";
        // Only trailing brackets are removed; a leading bracket is part of the title.
        QTest::newRow("leading bracket kept") << "(Intro) Night Drive" << "(Intro) Night Drive";
        QTest::newRow("trailing version") << "Night Drive - Radio Edit" << "Night Drive";
        // A dash part without a version word is kept. Once any later part holds one, the rows
        // expect everything from the first dash onward to go.
        QTest::newRow("plain second part kept") << "Night Drive - Part Two" << "Night Drive - Part Two";
        QTest::newRow("version in a later part") << "Night Drive - Part Two - Remix" << "Night Drive";
        QTest::newRow("en dash label") << u8("Night Drive – Official Music Video") << "Night Drive";
        // After a separator, "Music" counts as a version word.
        QTest::newRow("music counts after a separator") << "Night Drive - Music Box" << "Night Drive";
        // Version words at the end are removed even without a separator.
        QTest::newRow("words without separator") << "Night Drive Extended Mix" << "Night Drive";
        // When stripping would leave nothing, the title is returned as passed, and so is blank
        // input.
        QTest::newRow("only a version word") << "Remix" << "Remix";
        QTest::newRow("only a bracket") << "[Remix]" << "[Remix]";
        QTest::newRow("blank returned as passed") << "  " << "  ";
        QTest::newRow("non-breaking space before label") << u8("Night Drive\u00a0Remix") << "Night Drive";
    }
    void coreTitle()
    {
        QFETCH(QString, title);
        QFETCH(QString, core);
        QCOMPARE(ArtworkService::coreTitle(title), core);
    }

    void catalogueTitle_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("result");
        QTest::newRow("featuring and video label") << "Night Drive (feat. Tom Ray) (Official Music Video HD)"
                                                   << "Night Drive";
        // Music-note symbols are stripped along with the label.
        QTest::newRow("note symbols and audio label") << u8("♫ Night Drive ♫ (Official Audio)") << "Night Drive";
        QTest::newRow("video inside a word") << "Videogame Love" << "game Love";
        QTest::newRow("nothing left: core title") << "Official Video" << "Official";
    }
    void catalogueTitle()
    {
        QFETCH(QString, title);
        QFETCH(QString, result);
        QCOMPARE(ArtworkService::catalogueTitle(title), result);
    }

    void similarity_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<double>("score");
        // similarity compares keys, so labels and case make no difference: both sides normalise to
        // "night drive" and score 1.0.
        QTest::newRow("same key") << "Night Drive" << "night drive (Official Video)" << 1.0;
        // The expected score is written as 0.88 times 0.75; the shorter key makes up three of the
        // four words of the longer one.
        QTest::newRow("containment") << "Night Drive Home Again" << "Night Drive Home" << 0.88 * 0.75;
        QTest::newRow("ratio below the limit") << "Night Drive" << "Night Drive Home" << 2.0 / 3.0;
        QTest::newRow("half") << "Night Drive" << "Night" << 0.5;
        // Repeated words count once per occurrence, as the row name's multiset overlap says, and
        // the expected score is 0.5.
        QTest::newRow("multiset overlap") << "a b a" << "a b b" << 0.5;
        // "in lovely" contains "in love" as characters though not as whole words, and that scores
        // 0.88.
        QTest::newRow("character containment") << "in love" << "in lovely" << 0.88;
        // An empty key scores 0.0 even against an identical title.
        QTest::newRow("empty key") << "Remix" << "Remix" << 0.0;
        QTest::newRow("accents ignored") << u8("Ánna Lee") << "anna lee" << 1.0;
        QTest::newRow("nothing shared") << "Night Drive" << "Morning Walk" << 0.0;
    }
    void similarity()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(double, score);
        QVERIFY(qAbs(ArtworkService::similarity(a, b) - score) < 1e-9);
        // Both argument orders must give the same score.
        QVERIFY(qAbs(ArtworkService::similarity(b, a) - score) < 1e-9);
    }

    void contextAffinity_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("context");
        QTest::addColumn<double>("affinity");
        QTest::newRow("contained") << "Night Drive" << "Anna Lee - Night Drive (Official Video)" << 1.0;
        // Two of the three words of "Night Drive Home" appear in the context, which gives 2/3.
        QTest::newRow("share of words") << "Night Drive Home" << "Anna Lee night drive" << 2.0 / 3.0;
        // Containment by characters is enough: "love" inside "glove" scores 1.0.
        QTest::newRow("character containment") << "love" << "glove story" << 1.0;
        // An empty key or an empty context scores 0.0.
        QTest::newRow("empty key") << "Official Video" << "Official Video" << 0.0;
        QTest::newRow("empty context") << "Night" << "" << 0.0;
    }
    void contextAffinity()
    {
        QFETCH(QString, text);
        QFETCH(QString, context);
        QFETCH(double, affinity);
        QVERIFY(qAbs(ArtworkService::contextAffinity(text, context) - affinity) < 1e-9);
    }

    void noise_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("noise");
        QTest::newRow("official music video") << "Night Drive (Official Music Video)" << true;
        QTest::newRow("hd") << "Night Drive HD" << true;
        QTest::newRow("video by") << "Video by Anna Lee" << true;
        QTest::newRow("lyrics") << "Night Drive Lyrics" << true;
        QTest::newRow("uploaded by") << "Uploaded by someone" << true;
        // A no-break space counts as a space inside a label.
        QTest::newRow("nbsp inside the label") << u8("Official\u00a0Video") << true;
        QTest::newRow("plain title") << "Night Drive" << false;
        // A channel name ending in "Topic" is not noise.
        QTest::newRow("topic channel") << "Anna Lee - Topic" << false;
        // Labels match only as whole words, so "HD" inside "HDTV" does not count.
        QTest::newRow("hd inside a word") << "HDTV" << false;
    }
    void noise()
    {
        QFETCH(QString, text);
        QFETCH(bool, noise);
        QCOMPARE(ArtworkService::looksLikeNoise(text), noise);
    }

    void featuredArtist_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("name");
        // featuredArtist returns the text after a feat., featuring or ft marker.
        QTest::newRow("feat.") << "Night Drive (feat. Tom Ray)" << "Tom Ray";
        QTest::newRow("featuring") << "Night Drive (featuring Tom Ray)" << "Tom Ray";
        // The name stops at a dash, so the trailing " - Remix" is not part of it.
        QTest::newRow("ends at a dash") << "Night Drive ft. Tom Ray & Ana Sol - Remix" << "Tom Ray & Ana Sol";
        QTest::newRow("opening bracket does not end it") << "Night Drive feat Tom Ray [Live]" << "Tom Ray [Live";
        QTest::newRow("none") << "Night Drive" << "";
        QTest::newRow("word starting with feat") << "Feather Song" << "her Song";
        // The marker is matched without regard to case.
        QTest::newRow("upper-case marker") << "Night Drive FT. Tom Ray" << "Tom Ray";
    }
    void featuredArtist()
    {
        QFETCH(QString, text);
        QFETCH(QString, name);
        QCOMPARE(ArtworkService::featuredArtist(text), name);
    }
};

QTEST_GUILESS_MAIN(TitleMatchingTest)
#include "tst_titlematching.moc"
