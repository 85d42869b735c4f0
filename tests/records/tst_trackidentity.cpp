/*
 * Tests how ArtworkService derives a track's artist and title from its tags and file name: the
 * candidate readings it offers, the cleaned tags, the search text, and the key used to spot
 * duplicates. Rows cover dash and "by" file-name patterns, labels in tags or names, canonically
 * equivalent repeats, and names in non-Latin scripts. The metatype declaration and the toString
 * specialisation let QCOMPARE store PossibleIdentity lists as row data and print them when they
 * differ.
 */
#include <QtTest>

#include "records/TrackIdentity.h"

static QString u8(const char *s) { return QString::fromUtf8(s); }

using Identities = QList<PossibleIdentity>;
// Needed so QList<PossibleIdentity> can be a test data column.
Q_DECLARE_METATYPE(PossibleIdentity)

namespace QTest {
template <> char *toString(const PossibleIdentity &p)
{
    // QtTest frees the returned string with delete[], which matches the allocation qstrdup makes.
    return qstrdup(QStringLiteral("(%1, %2)").arg(p.artist, p.title).toUtf8().constData());
}
} // namespace QTest

static TrackInfo tags(const QString &artist, const QString &title, const QString &album = {})
{
    // Fills artist, title and album; the other three fields stay empty.
    return TrackInfo{artist, title, album, {}, {}, {}};
}

class TrackIdentityTest : public QObject
{
    Q_OBJECT
private slots:
    void identities_data()
    {
        QTest::addColumn<TrackInfo>("info");
        QTest::addColumn<QString>("filename");
        QTest::addColumn<Identities>("candidates");
        QTest::addColumn<QString>("cleanedArtist");
        QTest::addColumn<QString>("cleanedTitle");
        QTest::addColumn<QString>("search");

        // A dash file name yields two readings in order: first artist then title with the label
        // stripped, then the reverse reading with the raw text kept.
        QTest::newRow("video title in the file name")
            << tags("", "") << "Anna Lee - Night Drive (Official Video).mp3"
            << Identities{{"Anna Lee", "Night Drive"}, {"Night Drive (Official Video)", "Anna Lee"}} << "Anna Lee"
            << "Night Drive" << "Anna Lee - Night Drive";
        // A "title by artist" name yields one reading, with the artist taken from after "by".
        QTest::newRow("title by artist, empty tag title")
            << tags("Anna Lee", "") << "Night Drive by Anna Lee.mp3" << Identities{{"Anna Lee", "Night Drive"}}
            << "Anna Lee" << "Night Drive" << "Anna Lee - Night Drive";
        QTest::newRow("official video by")
            << tags("", "") << "Night Drive - Official Video by Anna Lee.mp3"
            << Identities{{"Anna Lee", "Night Drive"}, {"Night Drive", "Official"}} << "Anna Lee" << "Night Drive"
            << "Anna Lee - Night Drive";
        // Clean tags are kept as they are, even an artist that reads like a channel name, while
        // the candidates still offer the shortened artist.
        QTest::newRow("channel name kept in clean tags")
            << tags("Anna Lee Official Artist Channel", "Night Drive") << "track01.mp3"
            << Identities{{"Anna Lee", "Night Drive"}, {"Night Drive", "Anna Lee"}}
            << "Anna Lee Official Artist Channel" << "Night Drive" << "Anna Lee Official Artist Channel - Night Drive";
        // A name with no pattern yields one reading: no artist and the stem as title, and that
        // stem alone is the search text.
        QTest::newRow("bare file name") << tags("", "") << "track01.mp3" << Identities{{"", "track01"}} << ""
                                        << "track01" << "track01";
        // A tag title carrying a label is replaced by its cleaned form, and the album passes
        // through.
        QTest::newRow("noisy tag title replaced")
            << tags("Anna Lee", "Night Drive (Official Music Video)", "Roads") << "x.mp3"
            << Identities{{"Anna Lee", "Night Drive"}, {"Night Drive (Official Music Video)", "Anna Lee"}}
            << "Anna Lee" << "Night Drive" << "Anna Lee - Night Drive";
        // No tags and no file name give no readings and empty strings.
        QTest::newRow("nothing at all") << tags("", "") << "" << Identities{} << "" << "" << "";
        QTest::newRow("stem keeps every dot but the last")
            << tags("", "") << "Anna Lee - Vol. 2.mp3"
            << Identities{{"Anna Lee", "Vol. 2"}, {"Vol. 2", "Anna Lee"}} << "Anna Lee" << "Vol. 2"
            << "Anna Lee - Vol. 2";
        // An en dash splits like a hyphen and becomes " - " in the search text, while the no-break
        // space inside the title is kept.
        QTest::newRow("en dash separator, non-breaking spaces")
            << tags("", "") << u8("Anna Lee – Night\u00a0Drive.mp3")
            << Identities{{"Anna Lee", u8("Night\u00a0Drive")}, {u8("Night\u00a0Drive"), "Anna Lee"}} << "Anna Lee"
            << u8("Night\u00a0Drive") << u8("Anna Lee - Night\u00a0Drive");
        // A file name canonically equal to the tags adds no repeat of the tags; only its reverse
        // reading, in the file's decomposed form, is added.
        QTest::newRow("decomposed duplicate of the tags not repeated")
            << tags(u8("Ánna Lee"), "Night Drive") << u8("A\u0301nna Lee - Night Drive.mp3")
            << Identities{{u8("Ánna Lee"), "Night Drive"}, {"Night Drive", u8("A\u0301nna Lee")}} << u8("Ánna Lee")
            << "Night Drive" << u8("Ánna Lee - Night Drive");
        // Names that normalise to nothing are still names: the reverse
        // reading of a Japanese file name is another reading, not a repeat.
        QTest::newRow("Japanese file name, both readings")
            << tags("", "") << u8("宇多田ヒカル - 花束を君に.mp3")
            << Identities{{u8("宇多田ヒカル"), u8("花束を君に")}, {u8("花束を君に"), u8("宇多田ヒカル")}}
            << u8("宇多田ヒカル") << u8("花束を君に") << u8("宇多田ヒカル - 花束を君に");
        // When the file name repeats the tags, the readings are the tags' reading followed by its
        // reverse.
        QTest::newRow("Arabic tags repeated by the file name")
            << tags(u8("فيروز"), u8("زهرة المدائن")) << u8("فيروز - زهرة المدائن.mp3")
            << Identities{{u8("فيروز"), u8("زهرة المدائن")}, {u8("زهرة المدائن"), u8("فيروز")}} << u8("فيروز")
            << u8("زهرة المدائن") << u8("فيروز - زهرة المدائن");
    }
    void identities()
    {
        QFETCH(TrackInfo, info);
        QFETCH(QString, filename);
        QFETCH(Identities, candidates);
        QFETCH(QString, cleanedArtist);
        QFETCH(QString, cleanedTitle);
        QFETCH(QString, search);
        QCOMPARE(ArtworkService::possibleIdentities(info, filename), candidates);
        const TrackInfo cleaned = ArtworkService::cleanedTrackInfo(info, filename);
        QCOMPARE(cleaned.artist, cleanedArtist);
        QCOMPARE(cleaned.title, cleanedTitle);
        // The album must come through unchanged in every row.
        QCOMPARE(cleaned.album, info.album);
        QCOMPARE(ArtworkService::searchIdentity(info, filename), search);
    }

    void duplicateKeys_data()
    {
        QTest::addColumn<QString>("artist");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("key");
        // The key joins the artist and title keys with a bar, and the version label is gone from
        // the title.
        QTest::newRow("artist and version") << "Anna Lee" << "Night Drive (Radio Edit)" << "anna lee|night drive";
        // Swapping artist and title gives the same key, so the order of the parts does not depend
        // on which field held which.
        QTest::newRow("swapped") << "Night Drive" << "Anna Lee" << "anna lee|night drive";
        // An empty part adds no bar.
        QTest::newRow("empty artist") << "" << "Night Drive - Remix" << "night drive";
        QTest::newRow("both empty") << "" << "" << "";
        QTest::newRow("decomposed accents") << u8("A\u0301nna Lee") << "Night Drive" << "anna lee|night drive";
        // A title that is only a version word drops out of the key.
        QTest::newRow("a version word only") << "Anna Lee" << "Remix" << "anna lee";
        // A part that normalises to nothing keeps its own letters, in order
        // after the Latin part.
        QTest::newRow("Japanese artist, Latin title") << u8("宇多田ヒカル") << "Intro" << u8("intro|宇多田ヒカル");
        // The featuring clause is removed even from a name in another script.
        QTest::newRow("Japanese artist with a featuring clause")
            << u8("宇多田ヒカル feat. 椎名林檎") << "First Love" << u8("first love|宇多田ヒカル");
        // Non-Latin parts keep their letters, and a bracketed label is still removed from them.
        QTest::newRow("Arabic") << u8("فيروز") << u8("زهرة المدائن (Live)") << u8("زهرة المدائن|فيروز");
        // Hebrew vowel points are kept, unlike Latin accents.
        QTest::newRow("Hebrew, points kept") << u8("עִידָן רַייכֶל") << u8("ממעמקים") << u8("ממעמקים|עִידָן רַייכֶל");
        // Half-width katakana becomes its full-width form in the key.
        QTest::newRow("half-width katakana is the full-width text") << u8("ｳﾀﾀﾞ") << u8("ﾋｶﾙ") << u8("ウタダ|ヒカル");
        // Voicing marks are kept, so words that differ only by them get different keys.
        QTest::newRow("voicing marks tell words apart") << "" << u8("ガラス") << u8("ガラス");
        // Full-width Latin becomes plain lower-case ASCII, while Ø, which has no ASCII form, is
        // only lower-cased.
        QTest::newRow("full-width Latin") << u8("ＡＢＣ") << "Intro" << "abc|intro";
        QTest::newRow("a Latin letter with no ASCII form") << u8("Ø") << "Intro" << u8("intro|ø");
        // The variation selector U+FE0F is dropped, and the emoji themselves form the key.
        QTest::newRow("emoji, variation selectors dropped") << "" << u8("\u2764\ufe0f\U0001F525") << u8("\u2764\U0001F525");
        QTest::newRow("an emoji title is a title") << "Anna Lee" << u8("\U0001F525") << u8("anna lee|\U0001F525");
        // A bar inside a name becomes a space, so in a key the bar appears only as the separator.
        QTest::newRow("a bar is no part of a name") << u8("日|本") << "" << u8("日 本");
        // Text made only of dots, an ellipsis or a bullet gives an empty key.
        QTest::newRow("dots name nothing") << "" << "..." << "";
        QTest::newRow("an ellipsis and a bullet name nothing") << u8("\u2026") << u8("\u2022") << "";
    }
    void duplicateKeys()
    {
        QFETCH(QString, artist);
        QFETCH(QString, title);
        QFETCH(QString, key);
        QCOMPARE(ArtworkService::duplicateIdentity(artist, title), key);
    }
};

QTEST_GUILESS_MAIN(TrackIdentityTest)
#include "tst_trackidentity.moc"
