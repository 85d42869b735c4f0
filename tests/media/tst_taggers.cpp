// ID3v2 tags as other taggers, converters and players leave them, each file
// saved three ways (new name only, new tags, new cover with tags and ids; a
// file with only an ID3v1 tag also with a new cover alone):
// every reader sees what was staged, everything else the file held as it
// was, and the same audio, byte for byte.

#include "media/TagCheck.h"
#include "records/Records.h"

#include "Id3Fixtures.h"
#include "Mp3Fixtures.h"
#include "Saves.h"
#include "TagForms.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace TagForms;
using Id3Fixtures::sorted;

class TaggersTest : public QObject {
    Q_OBJECT

    TagForms::Fixture fixture;

private slots:
    void initTestCase() { QVERIFY(fixture.make()); }

    void cleanup() { QVERIFY2(fixture.leftovers().isEmpty(), qPrintable(fixture.leftovers().join(", "))); }

    void everyReaderSeesTheSave_data()
    {
        QTest::addColumn<QByteArray>("fileBytes");
        QTest::addColumn<int>("way");
        using namespace Id3Fixtures;
        const QByteArray v1 = id3v1Tag("Old Title", "Old Artist", "Old Album", "1999", "From the first pressing", 7, 8);
        QByteArray garbage(300, '\0');
        for (int i = 0; i < garbage.size(); ++i)
            garbage[i] = char(i * 37 + 11);
        // Each row after another encoding's audio.
        int next = 0;
        const auto audio = [&] { return fixture.audios.at(next++ % fixture.audios.size()); };
        const struct {
            const char *name;
            QByteArray bytes;
        } cases[] = {
            {"a picture that does not decode",
             tag(3, frame23("TIT2", latin1("Old Title"))
                        + frame23("APIC", QByteArray("\0image/jpeg\0\x03\0", 14) + fixture.jpeg.left(100)))
                 + audio()},
            {"user text frames named like the tags a save writes",
             tagV24({text("TIT2", {"Old Title"}), text("TPE1", {"Old Artist"}), text("TPE2", {"Old AA"}),
                     text("TCON", {"Rock"}), userText("Title", {"Older Title"}), userText("ARTIST", {"Older Artist"}),
                     userText("album_artist", {"Older AA"}), userText("Album Artist", {"Oldest AA"}),
                     userText("GENRE", {"Polka"}), userText("MusicBrainz Album Id", {"old-album-id"}),
                     userText("MusicBrainz Release Group Id", {"old-group-id"}),
                     userText("MusicBrainz Track Id", {"old-track-id"}), userText("MOOD", {"Calm"}),
                     {"UFID", QByteArray("http://musicbrainz.org\0old-recording-id", 38)}})
                 + audio()},
            {"only an ID3v1 tag", audio() + v1},
            {"a v2.3 UTF-16 frame without a byte order mark",
             tag(3, frame23("TIT2", latin1("Old Title"))
                        + frame23("TCOM", QByteArray(1, '\x01') + QByteArray("C\0l\0e\0o\0\0\0", 10)))
                 + audio()},
            {"a v2.4 user text frame without a description",
             tagV24({text("TIT2", {"Old Title"}), userText("", {"no name"})}) + audio()},
            {"a v2.4 frame with a group byte",
             tag(4, frame24("TIT2", utf8("Old Title")) + frame24("TCOM", QByteArray(1, '\x07') + utf8("Cleo Park"), false, 0x40))
                 + audio()},
            {"a v2.4 frame to be dropped when the tag is altered",
             tag(4, frame24("TIT2", utf8("Old Title"))
                        + QByteArray("TCOM") + syncsafe(10) + QByteArray("\x40\x00", 2) + utf8("Cleo Park"))
                 + audio()},
            {"a v2.4 encrypted frame",
             tag(4, frame24("TIT2", utf8("Old Title")) + frame24("PRIV", QByteArray(1, '\x81') + garbage, false, 0x04))
                 + audio()},
            {"a v2.4 compressed frame that does not inflate",
             tag(4, frame24("TIT2", utf8("Old Title")) + frame24("TCOM", syncsafe(40) + garbage, false, 0x09))
                 + audio()},
            {"a v2.3 compressed frame that does not inflate",
             tag(3, frame23("TIT2", latin1("Old Title"))
                        + QByteArray("TCOM") + bigEndian(quint32(garbage.size() + 4), 4) + QByteArray("\x00\x80", 2)
                        + bigEndian(40, 4) + garbage)
                 + audio()},
        };
        for (const auto &c : cases) {
            QTest::addRow("%s, new name only", c.name) << c.bytes << int(Way::rename);
            QTest::addRow("%s, new tags", c.name) << c.bytes << int(Way::tags);
            QTest::addRow("%s, new cover, tags and ids", c.name) << c.bytes << int(Way::tagsAndCover);
            // A new cover alone, where the file's only tag is the one at its
            // end: its values go into the new file's own tag too.
            if (QByteArrayView(c.name) == "only an ID3v1 tag")
                QTest::addRow("%s, new cover only", c.name) << c.bytes << int(Way::cover);
        }
    }

    void everyReaderSeesTheSave()
    {
        QFETCH(QByteArray, fileBytes);
        QFETCH(int, way);
        QTemporaryDir folder(fixture.dir.filePath("readers-XXXXXX"));
        QVERIFY(folder.isValid());
        const QString source = folder.filePath("Song.mp3");
        QVERIFY(Id3Fixtures::writeTagged(source, QByteArray(), fileBytes));
        const Readings before = readingsOf(source);
        QVERIFY(before.samples > 0);
        QVERIFY(Id3Fixtures::writeTagged(source + ".before", QByteArray(), fileBytes));

        const QString destination = way == int(Way::rename) ? folder.filePath("Renamed.mp3") : source;
        std::optional<CoverMatch> cover;
        if (way == int(Way::tagsAndCover))
            cover = coverWithIds(fixture.coverPng);
        if (way == int(Way::cover))
            cover = CoverMatch{.data = fixture.coverPng};
        QVERIFY_SAVED(cover, QUrl::fromLocalFile(source), QUrl::fromLocalFile(destination), newTags(),
                      way == int(Way::tags) || way == int(Way::tagsAndCover));
        const Readings after = readingsOf(destination);
        // The save read the new file as ffprobe does.
        QCOMPARE(TagCheck::probedTags(destination), std::optional(after.probed));

        // The same audio, byte for byte after the tag, decoded to the same
        // length.
        QCOMPARE(after.samples, before.samples);
        QCOMPARE(after.audioMd5, before.audioMd5);
        const QByteArray written = contents(destination);
        QByteArray audio = fileBytes.mid(leadingTagsSize(fileBytes));
        if (audio.right(128).startsWith("TAG"))
            audio.chop(128);
        QVERIFY(written.mid(leadingTagsSize(written), audio.size()) == audio);

        Readings read = before;
        // TagLib reads the v2.4 user text frame without a description as one
        // named after its value; its v2.3 copy reads as it is.
        if (QByteArray(QTest::currentDataTag()).contains("without a description")) {
            QCOMPARE(read.id3v2.take("NO NAME"), QStringList{""});
            read.id3v2.insert("", {"no name"});
        }
        const Readings expected = expectedAfter(read, Way(way));
        Tags probed = after.probed;
        probed.remove("encoder");
        // An encrypted frame is kept as it is; ffmpeg reads v2.3 private
        // frames without looking at that flag.
        if (QByteArray(QTest::currentDataTag()).contains("encrypted"))
            for (const QString &key : probed.keys())
                if (key.startsWith("id3v2_priv.") && !before.probed.contains(key))
                    probed.remove(key);
        QCOMPARE(probed, expected.probed);
        QCOMPARE(after.app, expected.app);
        QCOMPARE(after.id3v2, expected.id3v2);
        QCOMPARE(after.ape, expected.ape);
        QCOMPARE(after.id3v1, expected.id3v1);
        if (way == int(Way::tagsAndCover) || way == int(Way::cover)) {
            QCOMPARE(after.pictures.size(), 1);
            QVERIFY(after.pictures.first().startsWith("\xFF\xD8"));
        } else {
            // A picture that does not decode stays as it was.
            QCOMPARE(after.pictures, before.pictures);
        }
        // Frames no reader above shows come back as they were.
        if (way == int(Way::rename))
            QCOMPARE(sorted(Id3Fixtures::readTag(destination).value_or(Id3Fixtures::Tag{}).frames),
                     sorted(Id3Fixtures::readTag(source + ".before").value_or(Id3Fixtures::Tag{}).frames));
        QCOMPARE(QFile::exists(source), way != int(Way::rename));
    }
};

QTEST_GUILESS_MAIN(TaggersTest)
#include "tst_taggers.moc"
