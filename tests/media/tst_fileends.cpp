// The tags, blocks and padding other programs leave after the audio of an MP3
// file, each saved three ways (new name only, new tags, new cover): the audio
// comes back byte for byte, the APE and ID3v1 tags take the new values where
// they held a value of that name, and every other byte after the audio is as
// it was, read back with TagLib and ffprobe.

#include "media/Commit.h"
#include "records/Records.h"

#include "FileEnds.h"
#include "Id3Fixtures.h"
#include "Mp3Fixtures.h"
#include "Saves.h"
#include "TagForms.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace TagForms;

class FileEndsTest : public QObject {
    Q_OBJECT

    TagForms::Fixture fixture;
    QList<FileEnds::Audio> audios;

private slots:
    void initTestCase()
    {
        QVERIFY(fixture.make());
        audios = FileEnds::audios(fixture.audios);
        QVERIFY(!audios.isEmpty());
    }

    void cleanup() { QVERIFY2(fixture.leftovers().isEmpty(), qPrintable(fixture.leftovers().join(", "))); }

    void theTagsAtTheEndTakeTheSave_data()
    {
        QTest::addColumn<QByteArray>("audio");
        QTest::addColumn<QByteArray>("end");
        QTest::addColumn<QByteArray>("kept"); // bytes of it every save keeps as they are
        QTest::addColumn<int>("way");
        const QByteArray v1 = id3v1Tag("Old Title", "Old Artist", "Old Album", "1999", "From the first pressing", 7, 8);
        const QByteArray olderV1 = id3v1Tag("Older Title", "Older Artist", "", "1998", "", 0, 255);
        // The album artist and the year under the APE keys TagLib reads them
        // from, and, in the tag without a header, under the names of the
        // properties it reads them as.
        const QByteArray ape = apeTag({{"Title", "Old Title"}, {"Artist", "Old Artist"}, {"Album Artist", "Old AA"},
                                       {"Year", "1999"}, {"REPLAYGAIN_TRACK_GAIN", "-6.52 dB"},
                                       {"REPLAYGAIN_TRACK_PEAK", "0.987654"}, {"MUSICBRAINZ_ALBUMID", "old-album-id"}});
        const QByteArray apeWithoutHeader =
            apeTag({{"Title", "Old Title"}, {"Album", "Old Album"}, {"ALBUMARTIST", "Old AA"}, {"Date", "1999"}}, false);
        // Version 1 of the APE tag has no header, and says 1000 in its footer.
        QByteArray apeV1 = apeTag({{"Title", "Old Title"}, {"Artist", "Old Artist"}}, false);
        apeV1.replace(apeV1.size() - 24, 4, littleEndian(1000));
        // TAG+ holds what does not fit the ID3v1 fields.
        const QByteArray extended = "TAG+" + QByteArray("Old Title goes on").leftJustified(60, '\0')
            + QByteArray(60, '\0') + QByteArray(60, '\0') + '\0' + QByteArray(30, '\0') + "000000" + "000000";
        QByteArray junk(300, '\0');
        for (int i = 0; i < junk.size(); ++i)
            junk[i] = char(i * 37 + 11);
        const QByteArray appended = tagV24WithFooter();
        // An item whose bytes are no UTF-8 and a binary one: the save writes
        // neither.
        const QByteArray odd = littleEndian(6) + littleEndian(0) + "Comment" + '\0' + QByteArray("\xDE\x60\0\x7F\xFF!", 6);
        const QByteArray binary =
            littleEndian(5) + littleEndian(2) + "Cover Art (Back)" + '\0' + QByteArray("\xFF\xD8\xFF\0\x01", 5);
        const QByteArray apeWithOddItems = [&] {
            QByteArray tagBytes = apeTag({{"Title", "Old Title"}});
            const QByteArray items = odd + binary;
            // Two more items in its size and count, before the footer.
            tagBytes.insert(tagBytes.size() - 32, items);
            for (const qsizetype at : {qsizetype(0), tagBytes.size() - 32}) {
                tagBytes.replace(at + 12, 4, littleEndian(quint32(32 + items.size() + 8 + 6 + 9)));
                tagBytes.replace(at + 16, 4, littleEndian(3));
            }
            return tagBytes;
        }();
        const struct {
            const char *name;
            QByteArray end;
            QByteArray kept;
        } ends[] = {
            {"nothing", {}},
            {"an ID3v1 tag", v1},
            {"an APEv2 tag", ape},
            {"an APEv2 tag without a header", apeWithoutHeader},
            {"an APEv2 and an ID3v1 tag", ape + v1},
            {"an APEv1 and an ID3v1 tag", apeV1 + v1},
            {"a Lyrics3 v2 block and an ID3v1 tag", lyrics3("La la la") + v1},
            {"a Lyrics3 v1 block and an ID3v1 tag", lyrics3v1("La la la\r\nla la") + v1},
            {"an APEv2 tag, a Lyrics3 block and an ID3v1 tag", ape + lyrics3("La la la") + v1},
            {"zero padding", QByteArray(3000, '\0')},
            {"zero padding and an ID3v1 tag", QByteArray(700, '\0') + v1},
            {"padding of 0xFF bytes and an ID3v1 tag", QByteArray(333, '\xFF') + v1},
            {"stray bytes and an ID3v1 tag", junk + v1},
            {"two ID3v1 tags", olderV1 + v1},
            {"an extended ID3v1 tag", extended + v1},
            {"a v2.4 tag appended", Id3Fixtures::tagV24({Id3Fixtures::text("TCOM", {"Cleo Park"})})},
            {"a v2.4 tag with a footer and an ID3v1 tag", appended + v1},
            {"an APEv2 tag with items the save does not write", apeWithOddItems + v1, odd + binary},
        };
        int i = 0;
        for (const auto &e : ends) {
            // Each end after another encoding's audio.
            const FileEnds::Audio &audio = audios.at(i++ % audios.size());
            const QString name = QString::fromLatin1(e.name) + QStringLiteral(" after ") + audio.encoding.name();
            for (const auto &[way, wayName] : threeWays())
                QTest::addRow("%s, %s", qPrintable(name), wayName) << audio.bytes << e.end << e.kept << int(way);
        }
    }

    void theTagsAtTheEndTakeTheSave()
    {
        QFETCH(QByteArray, audio);
        QFETCH(QByteArray, end);
        QFETCH(QByteArray, kept);
        QFETCH(int, way);
        QTemporaryDir folder(fixture.dir.filePath("ends-XXXXXX"));
        QVERIFY(folder.isValid());
        FileEnds::saveAndCheck(folder.path(), {}, audio, end, true, Way(way), fixture.coverPng);
        if (!QTest::currentTestFailed() && !kept.isEmpty())
            QVERIFY(contents(folder.filePath(Way(way) == Way::rename ? "Renamed.mp3" : "Song.mp3")).contains(kept));
        if (QTest::currentTestFailed() || Way(way) != Way::tags || !end.contains("APETAGEX"))
            return;
        // An APE tag TagLib does not see (one before a Lyrics3 block) takes
        // the new values too.
        // (What follows the audio up to the APE tag's footer.)
        const QByteArray written = contents(folder.filePath("Song.mp3")).right(end.size() + 200);
        QVERIFY(written.left(written.lastIndexOf("APETAGEX") + 32).contains("New Title"));
    }

    // New values an ID3v1 tag at the end cannot hold whole (too long, not
    // Latin-1, a genre outside its list) go in as far as it holds them; the
    // APE tag beside it and the ID3v2 tag take them whole. The bytes of the
    // ID3v1 tag are what every reader of it gets.
    void theEndTagsTakeWhatTheyCanHold_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("genre");
        QTest::addColumn<QByteArray>("v1Title"); // the 30 bytes of its field
        QTest::addColumn<int>("v1Genre");
        const auto field = [](const QByteArray &text) { return text.leftJustified(30, '\0', true); };
        const QString longTitle = QStringLiteral("Night Lofi Session ").repeated(7);
        QTest::newRow("a title past 30 bytes, a genre of the list")
            << longTitle << "Jazz" << field(longTitle.toLatin1()) << 8;
        QTest::newRow("a Latin-1 title, a genre outside the list")
            << QStringLiteral("Caf\u00E9 \u00C0 Minuit") << "Lo-fi Beats" << field("Caf\xE9 \xC0 Minuit") << 255;
        QTest::newRow("CJK and full-width letters")
            << QString(u'\u97F3').repeated(40) << "Jazz" << field(QByteArray(30, '?')) << 8;
        QTest::newRow("letters outside the first plane")
            << QStringLiteral("Mix \U0001F3B5\U0001F3B5 End") << "Jazz" << field("Mix ?? End") << 8;
    }

    void theEndTagsTakeWhatTheyCanHold()
    {
        QFETCH(QString, title);
        QFETCH(QString, genre);
        QFETCH(QByteArray, v1Title);
        QFETCH(int, v1Genre);
        QTemporaryDir folder(fixture.dir.filePath("endtags-XXXXXX"));
        QVERIFY(folder.isValid());
        const QString source = folder.filePath("Song.mp3");
        QVERIFY(Id3Fixtures::writeTagged(
            source, tag(3, frame23("TIT2", latin1("Night Drive")) + frame23("TCON", latin1("Rock"))),
            audios.first().bytes + apeTag({{"Title", "Night Drive"}, {"Genre", "Rock"}})
                + id3v1Tag("Night Drive", "Old", "", "1999", "First pressing", 1, 17)));
        const qint64 samplesBefore = readingsOf(source).samples;
        QVERIFY(samplesBefore > 0);
        TrackInfo staged = newTags();
        staged.title = title;
        staged.genre = genre;
        QVERIFY_SAVED(std::nullopt, QUrl::fromLocalFile(source), QUrl::fromLocalFile(source), staged, true);

        const QByteArray bytes = contents(source);
        const QByteArray v1 = bytes.right(128);
        QVERIFY(v1.startsWith("TAG"));
        QCOMPARE(v1.mid(3, 30), v1Title);
        QCOMPARE(int(quint8(v1.at(127))), v1Genre);
        QCOMPARE(v1.mid(93, 4), QByteArray("2024"));
        QCOMPARE(v1.mid(97, 28), QByteArray("First pressing").leftJustified(28, '\0')); // not the save's to write

        const Readings after = readingsOf(source);
        QCOMPARE(after.ape.value("TITLE"), QStringList{title});
        QCOMPARE(after.ape.value("GENRE"), QStringList{genre});
        QCOMPARE(after.id3v2.value("TITLE"), QStringList{title});
        QCOMPARE(after.probed.value("title"), title);
        QCOMPARE(after.samples, samplesBefore);
    }

private:
    // A v2.4 tag with a footer, as a tagger appends one.
    static QByteArray tagV24WithFooter()
    {
        const QByteArray body = frame24("TCOM", utf8("Cleo Park"));
        return tag(4, body, char(0x10)) + QByteArray("3DI\x04\x00\x10", 6) + Id3Fixtures::syncsafe(quint32(body.size()));
    }
};

QTEST_GUILESS_MAIN(FileEndsTest)
#include "tst_fileends.moc"
