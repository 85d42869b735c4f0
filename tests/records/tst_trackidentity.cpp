#include <QtTest>

#include "records/TrackIdentity.h"

static QString u8(const char *s) { return QString::fromUtf8(s); }

using Identities = QList<PossibleIdentity>;
Q_DECLARE_METATYPE(PossibleIdentity)

namespace QTest {
template <> char *toString(const PossibleIdentity &p)
{
    return qstrdup(QStringLiteral("(%1, %2)").arg(p.artist, p.title).toUtf8().constData());
}
} // namespace QTest

static TrackInfo tags(const QString &artist, const QString &title, const QString &album = {})
{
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

        QTest::newRow("video title in the file name")
            << tags("", "") << "Anna Lee - Night Drive (Official Video).mp3"
            << Identities{{"Anna Lee", "Night Drive"}, {"Night Drive (Official Video)", "Anna Lee"}} << "Anna Lee"
            << "Night Drive" << "Anna Lee - Night Drive";
        QTest::newRow("title by artist, empty tag title")
            << tags("Anna Lee", "") << "Night Drive by Anna Lee.mp3" << Identities{{"Anna Lee", "Night Drive"}}
            << "Anna Lee" << "Night Drive" << "Anna Lee - Night Drive";
        QTest::newRow("official video by")
            << tags("", "") << "Night Drive - Official Video by Anna Lee.mp3"
            << Identities{{"Anna Lee", "Night Drive"}, {"Night Drive", "Official"}} << "Anna Lee" << "Night Drive"
            << "Anna Lee - Night Drive";
        QTest::newRow("channel name kept in clean tags")
            << tags("Anna Lee Official Artist Channel", "Night Drive") << "track01.mp3"
            << Identities{{"Anna Lee", "Night Drive"}, {"Night Drive", "Anna Lee"}}
            << "Anna Lee Official Artist Channel" << "Night Drive" << "Anna Lee Official Artist Channel - Night Drive";
        QTest::newRow("bare file name") << tags("", "") << "track01.mp3" << Identities{{"", "track01"}} << ""
                                        << "track01" << "track01";
        QTest::newRow("noisy tag title replaced")
            << tags("Anna Lee", "Night Drive (Official Music Video)", "Roads") << "x.mp3"
            << Identities{{"Anna Lee", "Night Drive"}, {"Night Drive (Official Music Video)", "Anna Lee"}}
            << "Anna Lee" << "Night Drive" << "Anna Lee - Night Drive";
        QTest::newRow("nothing at all") << tags("", "") << "" << Identities{} << "" << "" << "";
        QTest::newRow("stem keeps every dot but the last")
            << tags("", "") << "Anna Lee - Vol. 2.mp3"
            << Identities{{"Anna Lee", "Vol. 2"}, {"Vol. 2", "Anna Lee"}} << "Anna Lee" << "Vol. 2"
            << "Anna Lee - Vol. 2";
        QTest::newRow("en dash separator, non-breaking spaces")
            << tags("", "") << u8("Anna Lee – Night\u00a0Drive.mp3")
            << Identities{{"Anna Lee", u8("Night\u00a0Drive")}, {u8("Night\u00a0Drive"), "Anna Lee"}} << "Anna Lee"
            << u8("Night\u00a0Drive") << u8("Anna Lee - Night\u00a0Drive");
        QTest::newRow("decomposed duplicate of the tags not repeated")
            << tags(u8("Ánna Lee"), "Night Drive") << u8("A\u0301nna Lee - Night Drive.mp3")
            << Identities{{u8("Ánna Lee"), "Night Drive"}, {"Night Drive", u8("A\u0301nna Lee")}} << u8("Ánna Lee")
            << "Night Drive" << u8("Ánna Lee - Night Drive");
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
        QCOMPARE(cleaned.album, info.album);
        QCOMPARE(ArtworkService::searchIdentity(info, filename), search);
    }

    void duplicateKeys_data()
    {
        QTest::addColumn<QString>("artist");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("key");
        QTest::newRow("artist and version") << "Anna Lee" << "Night Drive (Radio Edit)" << "anna lee|night drive";
        QTest::newRow("swapped") << "Night Drive" << "Anna Lee" << "anna lee|night drive";
        QTest::newRow("empty artist") << "" << "Night Drive - Remix" << "night drive";
        QTest::newRow("both empty") << "" << "" << "";
        QTest::newRow("decomposed accents") << u8("A\u0301nna Lee") << "Night Drive" << "anna lee|night drive";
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
