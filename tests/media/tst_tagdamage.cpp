// Tags as taggers and players in the wild write them, damaged or unusual, each
// saved three ways (new name only, new tags, new cover) and read back with
// TagLib and ffprobe: what the source holds and the save does not replace
// comes back with the same value.

#include "media/Commit.h"
#include "media/Id3Tag.h"
#include "media/Probes.h"
#include "media/Shell.h"
#include "media/TagCheck.h"
#include "records/Records.h"

#include "Id3Fixtures.h"
#include "Mp3Fixtures.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <taglib/apetag.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tpropertymap.h>

namespace {

using Id3Fixtures::sorted;
using Id3Fixtures::syncsafe;
using Id3Fixtures::without;

// Writes the low `bytes` bytes of `value`, most significant first. For example, bigEndian(201, 4)
// gives 00 00 00 C9 and bigEndian(5, 3) gives 00 00 05. Callers here pass 3 or 4.
QByteArray bigEndian(quint32 value, int bytes)
{
    QByteArray out;
    for (int i = bytes - 1; i >= 0; --i)
        out.append(char((value >> (8 * i)) & 0xFF));
    return out;
}

// A text frame body: the ID3 encoding byte 0 (ISO-8859-1), then the text up to its first NUL.
// latin1("") is the single byte 00, which is how rows build an empty user text description.
QByteArray latin1(const char *text)
{
    return QByteArray(1, '\0') + QByteArray(text);
}

QByteArray utf8(const QString &text)
{
    return QByteArray(1, '\x03') + text.toUtf8();
}

// A v2.2 frame: a 3-letter id, a 3-byte plain size of the body, and no flags. For example,
// frame22("TYE", latin1("2001")) is "TYE" 00 00 05, then 00 and "2001".
QByteArray frame22(const char *id, const QByteArray &body)
{
    return QByteArray(id) + bigEndian(quint32(body.size()), 3) + body;
}

// A v2.3 frame: a 4-letter id, a 4-byte plain size that counts the body only, and two zero flag
// bytes. Rows that need v2.3 flags, such as compression, build the frame header by hand instead.
QByteArray frame23(const char *id, const QByteArray &body)
{
    return QByteArray(id) + bigEndian(quint32(body.size()), 4) + QByteArray(2, '\0') + body;
}

// A v2.4 frame; `plainSize` writes the size as a plain number, as some writers do.
QByteArray frame24(const char *id, const QByteArray &body, bool plainSize = false, char formatFlags = 0)
{
    // The size goes through syncsafe unless `plainSize` is set. The status byte is always 0, and
    // `formatFlags` fills the v2.4 format byte. Rows use 0x40 (grouping), 0x04 (encryption), 0x03
    // (unsynchronisation plus data length) and 0x09 (compression plus data length).
    return QByteArray(id) + (plainSize ? bigEndian(quint32(body.size()), 4) : syncsafe(quint32(body.size())))
        + QByteArray(1, '\0') + QByteArray(1, formatFlags) + body;
}

// A whole tag: "ID3", the major version, revision 0, the header flags, a syncsafe size of body
// plus padding (not counting the 10-byte header), then the body and the zero padding. Rows pass
// the flags 0x80 (unsynchronised), 0x40 (extended header) and 0x50 (extended header plus footer);
// a footer itself is appended by the caller.
QByteArray tag(int version, const QByteArray &body, char flags = 0, int padding = 0)
{
    return QByteArray("ID3") + char(version) + '\0' + flags + syncsafe(quint32(body.size() + padding)) + body
        + QByteArray(padding, '\0');
}

// FF 00 after every FF that a reader could take for a sync (followed by 00 or
// a byte from E0 up) and at the end.
QByteArray unsynchronised(const QByteArray &data)
{
    QByteArray out;
    for (qsizetype i = 0; i < data.size(); ++i) {
        out.append(data[i]);
        // For example, FF E0 becomes FF 00 E0, FF 00 becomes FF 00 00, and a trailing FF becomes
        // FF 00. FF followed by 01 is left as it is, because no reader takes it for a sync.
        if (uchar(data[i]) == 0xFF && (i + 1 == data.size() || uchar(data[i + 1]) >= 0xE0 || data[i + 1] == '\0'))
            out.append('\0');
    }
    return out;
}

// The "ID hexbytes" form that the expected frame lists use for frames with binary content. For
// example, hex("PRIV", "ab") gives "PRIV 6162".
QString hex(const char *id, const QByteArray &body)
{
    return QString::fromLatin1(id) + QLatin1Char(' ') + QString::fromLatin1(body.toHex());
}

using Tags = QMap<QString, QString>;

// Flattens the `format.tags` object of the probe's JSON into a name-to-text map. A probe without
// that object gives an empty map, and a non-string value becomes an empty string through
// QJsonValue::toString.
Tags formatTags(const QString &path)
{
    Tags out;
    const QJsonObject tags = Mp3Fixtures::probe(path).value("format").toObject().value("tags").toObject();
    for (auto it = tags.begin(); it != tags.end(); ++it)
        out.insert(it.key(), it.value().toString());
    return out;
}

// TagLib's reading: one "ID value" line per frame with a 4-letter id.
QStringList taglibFrames(const QString &path)
{
    // Audio properties are not read (the false argument), since only the tag is wanted. With
    // create set to false, ID3v2Tag returns null for a file without an ID3v2 tag, and that case
    // gives an empty list.
    TagLib::MPEG::File file(QFile::encodeName(path).constData(), false);
    QStringList out;
    TagLib::ID3v2::Tag *tag = file.ID3v2Tag(false);
    if (!tag)
        return out;
    for (TagLib::ID3v2::Frame *frame : tag->frameList()) {
        const QByteArray id(frame->frameID().data(), int(frame->frameID().size()));
        // Frames whose id is not 4 letters are left out. The text after the id is TagLib's own
        // rendering converted to UTF-8; the test only compares these lines with each other, so
        // their exact form does not matter here.
        if (id.size() == 4)
            out.append(QString::fromLatin1(id) + QLatin1Char(' ')
                       + QString::fromStdString(frame->toString().to8Bit(true)));
    }
    return out;
}

// How a row saves. rename writes to a new path and leaves the tags alone. tags writes newTags.
// cover adds a picture only. tagsAndCover writes tags, a picture and MusicBrainz ids. Rows keep
// the value as an int column and cast it back.
enum class Way { rename, tags, cover, tagsAndCover };

using Values = QMap<QString, QStringList>;

// Converts a TagLib property map to a QMap of key to values in UTF-8, keeping every value of a key
// in order. An empty map gives an empty result, which is what a missing tag is compared as.
Values valuesOf(const TagLib::PropertyMap &map)
{
    Values out;
    for (auto it = map.begin(); it != map.end(); ++it) {
        QStringList values;
        for (const TagLib::String &value : it->second)
            values.append(QString::fromStdString(value.to8Bit(true)));
        out.insert(QString::fromStdString(it->first.to8Bit(true)), values);
    }
    return out;
}

// Everything other programs read in a file: ffprobe's tags, the app's own
// reading, TagLib's ID3v2, APE and ID3v1 values, the pictures, and the audio
// as ffmpeg decodes and copies it.
struct Readings {
    // The format-level tags ffprobe reports, as formatTags builds them.
    Tags probed;
    // The app's own reading. On failure, its title carries "unreadable: " and the error text, so a
    // mismatch shows the error in QCOMPARE's output.
    TrackInfo app;
    // TagLib's property maps for each tag kind; each stays empty when the file has no tag of that
    // kind.
    Values id3v2, ape, id3v1;
    // The raw picture data that Id3Fixtures::readTag finds; it stays empty when that read returns
    // nothing.
    QList<QByteArray> pictures;
    // -1 until Mp3Fixtures::decodedSamples has filled it in. Tests require a value above zero
    // before they rely on it.
    qint64 samples = -1;
    QString audioMd5;
};

// Takes every reading of one file so that a before and an after can be compared field by field. An
// error from the app's reading is caught, so one bad reading does not stop the others from being
// taken.
Readings readingsOf(const QString &path)
{
    Readings out;
    out.probed = formatTags(path);
    try {
        out.app = ArtworkService::readInfo(QUrl::fromLocalFile(path));
    } catch (const TunelarchError &error) {
        out.app.title = QStringLiteral("unreadable: ") + error.message();
    }
    {
        // The block ends the TagLib file object's life before the fixtures and ffmpeg open the
        // same path.
        TagLib::MPEG::File file(QFile::encodeName(path).constData(), false);
        if (file.hasID3v2Tag())
            out.id3v2 = valuesOf(file.ID3v2Tag(false)->properties());
        if (file.hasAPETag())
            out.ape = valuesOf(file.APETag(false)->properties());
        if (file.hasID3v1Tag())
            out.id3v1 = valuesOf(file.ID3v1Tag(false)->properties());
    }
    if (const std::optional<Id3Fixtures::Tag> tag = Id3Fixtures::readTag(path))
        out.pictures = tag->pictures;
    out.samples = Mp3Fixtures::decodedSamples(path);
    out.audioMd5 = Mp3Fixtures::audioStreamMd5(path);
    return out;
}

// A name other readers take for one of the tags a save writes ("Album
// Artist", "ALBUM_ARTIST", "MusicBrainz Album Id"): its letters only.
QString letters(const QString &name)
{
    QString out;
    for (const QChar c : name)
        if (c.isLetterOrNumber())
            out.append(c.toLower());
    return out;
}

// `values` without the names that stand for any of `names`.
template<typename Map>
Map withoutNames(Map values, const QStringList &names)
{
    // keys() returns its own list, so removing from `values` while looping over it does not
    // disturb the loop. Works for both Tags and Values.
    for (const QString &key : values.keys())
        if (names.contains(letters(key)))
            values.remove(key);
    return values;
}

// Four bytes, least significant first. For example, 2000 gives D0 07 00 00, the APE version field
// below.
QByteArray littleEndian(quint32 value)
{
    QByteArray out;
    for (int i = 0; i < 4; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
    return out;
}

// An APEv2 tag with a header and a footer, text items in this order.
QByteArray apeTag(const QList<QPair<QByteArray, QByteArray>> &items)
{
    // Each item is a 4-byte value size, 4 zero flag bytes (a text item), the key, a NUL and the
    // value. For example, {"Title", "Old Title"} takes 4+4+5+1+9 = 23 bytes.
    QByteArray body;
    for (const auto &[key, value] : items)
        body += littleEndian(quint32(value.size())) + littleEndian(0) + key + '\0' + value;
    // Header and footer are each 32 bytes: "APETAGEX", version 2000, a size of items plus 32 (the
    // footer, not the header), the item count, the flags, and 8 zero bytes. The header sets
    // 0xA0000000 (has header, is header); the footer sets 0x80000000 (has header).
    const auto frame = [&](bool header) {
        return QByteArray("APETAGEX") + littleEndian(2000) + littleEndian(quint32(body.size() + 32))
            + littleEndian(quint32(items.size())) + littleEndian(header ? 0xA0000000u : 0x80000000u)
            + QByteArray(8, '\0');
    };
    return frame(true) + body + frame(false);
}

QByteArray id3v1Tag(const char *title, const char *artist, const char *album, const char *year, const char *comment,
                    int track, int genre)
{
    // Each field is padded with NUL to its width, and longer text is cut (the true argument). This
    // keeps the tag exactly 128 bytes: 3 + 30 + 30 + 30 + 4 + 28 + 1 + 1 + 1.
    const auto field = [](const char *text, int size) { return QByteArray(text).leftJustified(size, '\0', true); };
    // The zero byte after the 28-byte comment, followed by the track byte, is the ID3v1.1 layout.
    // The genre byte comes last, which is why tests read it at offset 127.
    return "TAG" + field(title, 30) + field(artist, 30) + field(album, 30) + field(year, 4) + field(comment, 28)
        + '\0' + char(track) + char(genre);
}

QByteArray lyrics3(const QByteArray &lyrics)
{
    // A Lyrics3 v2 block: "LYRICSBEGIN", an IND field of size 00002 holding "10", then a LYR field
    // with a 5-digit size. For "La la la" (8 bytes), the body is 11 + 8 + 2 + 3 + 5 + 8 = 37
    // bytes.
    const QByteArray body = "LYRICSBEGIN" + QByteArray("IND00002") + "10" + "LYR"
        + QByteArray::number(lyrics.size()).rightJustified(5, '0') + lyrics;
    // The 6-digit size counts the body from "LYRICSBEGIN" on, so "La la la" ends in
    // "000037LYRICS200".
    return body + QByteArray::number(body.size()).rightJustified(6, '0') + "LYRICS200";
}

// The staged values for every save in these tests that writes tags. Rows expect exactly these
// strings back as TIT2, TPE1, TALB, TPE2, TCON and TDRC, and as ffprobe's title, artist, album,
// album_artist, genre and date.
const TrackInfo newTags{"New Artist", "New Title", "New Album", "New AA", "Jazz", "2024"};

} // namespace

// Data-driven QtTest cases. All of them share one temporary folder and the audio, cover and
// checksum built once in initTestCase. Each row works in its own subfolder, and cleanup then
// checks that nothing the save makes is left behind.
class TagDamageTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Untagged MP3 frames, reused as the audio of every file the tests build.
    QByteArray audio;
    // The audio stream checksum of a file holding only `audio`. A save must keep the audio stream
    // identical to this.
    QString audioMd5;
    // A 700×700 PNG, handed to saves as the new cover.
    QByteArray coverPng;
    // A 500×500 JPEG. Its first 100 bytes make the picture that does not decode.
    QByteArray jpeg;

private slots:
    // Runs once before all rows. Everything set here is read, never changed, by the rows.
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        // Points TMPDIR at the shared folder, the one cleanup searches for left-over files after
        // each row.
        qputenv("TMPDIR", QFile::encodeName(dir.path()));
        audio = Id3Fixtures::untaggedAudio(2);
        QVERIFY(!audio.isEmpty());
        // The audio must not start with a tag of its own, or every row would carry a second tag
        // beside the one it writes.
        QVERIFY(!audio.startsWith("ID3"));
        const QString plain = dir.filePath("plain.mp3");
        // An empty tag argument writes the audio alone, so its checksum is the baseline for every
        // save.
        QVERIFY(Id3Fixtures::writeTagged(plain, QByteArray(), audio));
        audioMd5 = Mp3Fixtures::audioStreamMd5(plain);
        // Checks the checksum came back in its "MD5=" form, as a sign the tool ran at all.
        QVERIFY(audioMd5.startsWith("MD5="));
        coverPng = Mp3Fixtures::image(Mp3Fixtures::Picture{700, 700, Mp3Fixtures::PictureCodec::png});
        QVERIFY(!coverPng.isEmpty());
        jpeg = Mp3Fixtures::image(Mp3Fixtures::Picture{500, 500});
        // FF D8 opens every JPEG, so this checks the image really came out as a JPEG.
        QVERIFY(jpeg.startsWith("\xFF\xD8"));
    }

    // QtTest calls this after every data row, not only after each test function.
    void cleanup()
    {
        // A row that fails half-way leaves no tool folder or planted reading
        // of its own behind.
        Shell::setToolFoldersForTesting({});
        TagCheck::setReadingFilterForTesting({});
        // Looks for left-over files by their name patterns, hidden ones included, in the shared
        // folder. A save that leaves a temporary file fails the row that made it.
        const QStringList left = QDir(dir.path()).entryList({".tunelarch-*", "tunelarch-*"}, QDir::Files | QDir::Hidden);
        QVERIFY2(left.isEmpty(), qPrintable(left.join(", ")));
    }

    void survivesASave_data()
    {
        QTest::addColumn<QByteArray>("tagBytes");
        QTest::addColumn<QStringList>("frames");   // the new file's frames after a rename only
        QTest::addColumn<Tags>("probed");          // what ffprobe reports for it
        QTest::addColumn<QStringList>("misread");  // frames TagLib reads under other names in the source
        QTest::addColumn<int>("way");

        // "slow night drive " is 17 characters; 12 repeats make 204, cut to 200. With the encoding
        // byte the frame body is 201 bytes, a size that needs the high bit in its last byte.
        const QString longTitle = QStringLiteral("slow night drive ").repeated(12).left(200);
        struct Case {
            const char *name;
            QByteArray bytes;
            QStringList frames;
            Tags probed;
            QStringList misread;
        };
        // A private frame's owner, its NUL and binary content. The unsynchronisation rows reuse
        // it, and the frame lists expect it back byte for byte.
        const QByteArray priv = QByteArray("owner.example") + '\0' + QByteArray::fromHex("ffe012ff0034ff");
        const QByteArray rva = QByteArray::fromHex("0310000800100000");
        // A 100 KiB private frame body after the 14-byte owner "store.example" and its NUL.
        QByteArray largePriv = QByteArray("store.example") + '\0' + QByteArray(100 * 1024, '\0');
        // Starts at 14 so the owner text and its NUL are kept. The rest is filled with i*13 so the
        // data is not uniform.
        for (qsizetype i = 14; i < largePriv.size(); ++i)
            largePriv[i] = char(i * 13);
        // In the v2.2 row, TYE 2001, TDA 0305 (day, month) and TIM 1230 become TDRC
        // 2001-05-03T12:30, and LNK's linked id grows from TT2 to TIT2, so its body goes from 24
        // to 25 bytes. `misread` lists ids that TagLib reads under other names in the source,
        // which the TagLib comparison then skips.
        const QList<Case> cases{
            {"v2.4 frame sizes written as plain numbers",
             // 201 = 0xC9: not a syncsafe number.
             tag(4, frame24("TIT2", utf8(longTitle), true) + frame24("TALB", utf8("Roads"), true)
                        + frame24("TPE1", utf8("Anna Lee"), true)),
             {"TIT2 [" + longTitle + "]", "TALB [Roads]", "TPE1 [Anna Lee]"},
             {{"title", longTitle}, {"album", "Roads"}, {"artist", "Anna Lee"}},
             {}},
            {"v2.3 frame with an invalid id before the album",
             tag(3, frame23("TIT2", latin1("Night Drive")) + frame23("tpe1", latin1("Low")) + frame23("TALB", latin1("Roads"))),
             {"TIT2 [Night Drive]", "TALB [Roads]"},
             {{"title", "Night Drive"}, {"album", "Roads"}},
             {}},
            {"v2.4 frame without content before the album",
             tag(4, frame24("TIT2", utf8("Night Drive")) + frame24("TPE3", QByteArray()) + frame24("TALB", utf8("Roads"))),
             {"TIT2 [Night Drive]", "TALB [Roads]"},
             {{"title", "Night Drive"}, {"album", "Roads"}},
             {}},
            {"v2.2 tag, frames with and without a v2.3 form",
             tag(2, frame22("TT2", latin1("Night Drive")) + frame22("TP1", latin1("Anna Lee"))
                        + frame22("XYZ", latin1("no such frame")) + frame22("TAL", latin1("Roads"))
                        + frame22("TYE", latin1("2001")) + frame22("TDA", latin1("0305"))
                        + frame22("TIM", latin1("1230")) + frame22("TCM", latin1("Cleo Park"))
                        + frame22("TXT", latin1("Lyricist")) + frame22("TOA", latin1("First Band"))
                        + frame22("NCO", QByteArray("\x01\x02\x03", 3))
                        + frame22("COM", QByteArray("\0eng\0Nice one", 13)) + frame22("RVA", rva)
                        + frame22("CRM", QByteArray("owner\0about\0data", 16))
                        + frame22("LNK", QByteArray("TT2http://link.example/\0", 24))),
             {"TIT2 [Night Drive]", "TPE1 [Anna Lee]", "TALB [Roads]", "TDRC [2001-05-03T12:30]", "TCOM [Cleo Park]",
              "TEXT [Lyricist]", "TOPE [First Band]", "COMM eng [] [Nice one]", hex("RVAD", rva),
              hex("LINK", QByteArray("TIT2http://link.example/\0", 25))},
             {{"title", "Night Drive"}, {"artist", "Anna Lee"}, {"album", "Roads"}, {"date", "2001-05-03 12:30"},
              {"composer", "Cleo Park"}, {"TEXT", "Lyricist"}, {"TOPE", "First Band"}, {"comment", "Nice one"}},
             {"TOAL", "TOLY", "TDRC"}},
            {"v2.3 tag with unsynchronisation",
             tag(3, unsynchronised(frame23("TIT2", latin1("Night Drive")) + frame23("PRIV", priv)
                                   + frame23("TALB", latin1("Ro\xff\xe0" "ds"))),
                 char(0x80)),
             {"TIT2 [Night Drive]", hex("PRIV", priv), QString::fromLatin1("TALB [Ro\xff\xe0" "ds]")},
             {{"title", "Night Drive"}, {"album", QString::fromLatin1("Ro\xff\xe0" "ds")}},
             {}},
            {"v2.3 tag with an extended header",
             tag(3, bigEndian(6, 4) + QByteArray(6, '\0') + frame23("TIT2", latin1("Night Drive"))
                        + frame23("TALB", latin1("Roads")),
                 char(0x40)),
             {"TIT2 [Night Drive]", "TALB [Roads]"},
             {{"title", "Night Drive"}, {"album", "Roads"}},
             {}},
            {"v2.4 tag with an extended header and a footer",
             [&] {
                 // A 6-byte v2.4 extended header: a syncsafe size of 6 that counts itself, one
                 // flag byte count, then one zero flag byte. The 0x50 passed to tag() sets both
                 // the extended header bit and the footer bit.
                 const QByteArray body = syncsafe(6) + QByteArray("\x01\x00", 2) + frame24("TIT2", utf8("Night Drive"))
                     + frame24("TALB", utf8("Roads"));
                 // The footer repeats the header with "3DI" in place of "ID3", the same version
                 // and flags, and the same body size. tag() does not count it, so it is appended
                 // here.
                 return tag(4, body, char(0x50)) + QByteArray("3DI\x04\x00\x50", 6) + syncsafe(quint32(body.size()));
             }(),
             {"TIT2 [Night Drive]", "TALB [Roads]"},
             {{"title", "Night Drive"}, {"album", "Roads"}},
             {}},
            {"v2.4 tag with padding",
             tag(4, frame24("TIT2", utf8("Night Drive")) + frame24("TALB", utf8("Roads")), 0, 2048),
             {"TIT2 [Night Drive]", "TALB [Roads]"},
             {{"title", "Night Drive"}, {"album", "Roads"}},
             {}},
            {"v2.4 frame unsynchronised, with a data length",
             tag(4, frame24("TIT2", utf8("Night Drive"))
                        + frame24("PRIV", syncsafe(quint32(priv.size())) + unsynchronised(priv), false, 0x03)
                        + frame24("TALB", utf8("Roads"))),
             {"TIT2 [Night Drive]", hex("PRIV", priv), "TALB [Roads]"},
             {{"title", "Night Drive"}, {"album", "Roads"}},
             {}},
            {"v2.4 user text described with a bracket first",
             // (ffmpeg's own list of tags writes it as a section heading.)
             tag(4, frame24("TIT2", utf8("Night Drive")) + frame24("TXXX", utf8("[odd] key") + '\0' + "one")
                        + frame24("TXXX", utf8("[CHAPTER]") + '\0' + "two") + frame24("TALB", utf8("Roads"))),
             {"TIT2 [Night Drive]", "TXXX [[odd] key] [one]", "TXXX [[CHAPTER]] [two]", "TALB [Roads]"},
             {{"title", "Night Drive"}, {"[odd] key", "one"}, {"[CHAPTER]", "two"}, {"album", "Roads"}},
             {}},
            {"v2.4 user text without a description",
             // TagLib reads the first value as its description.
             tag(4, frame24("TIT2", utf8("Night Drive")) + frame24("TXXX", utf8("") + '\0' + "nameless")
                        + frame24("TXXX", latin1("") + '\0' + "plain") + frame24("TALB", utf8("Roads"))),
             {"TIT2 [Night Drive]", "TXXX [] [nameless]", "TXXX [] [plain]", "TALB [Roads]"},
             {{"title", "Night Drive"}, {"", "nameless"}, {"album", "Roads"}},
             {"TXXX"}},
            {"v2.4 tag with a large private frame",
             // Read back by its bytes, not through ffmpeg's escaped text of it.
             tag(4, frame24("TIT2", utf8("Night Drive")) + frame24("PRIV", largePriv) + frame24("TALB", utf8("Roads"))),
             {"TIT2 [Night Drive]", hex("PRIV", largePriv), "TALB [Roads]"},
             {{"title", "Night Drive"}, {"album", "Roads"}},
             {}},
            {"a second tag after the first",
             tag(3, frame23("TIT2", latin1("First")) + frame23("TALB", latin1("Roads")))
                 + tag(3, frame23("TIT2", latin1("Second")) + frame23("TCOM", latin1("Cleo Park"))),
             {"TIT2 [First]", "TALB [Roads]", "TCOM [Cleo Park]"},
             {{"title", "First"}, {"album", "Roads"}, {"composer", "Cleo Park"}},
             {}},
        };
        // Each case gives three rows. tagsAndCover is not among them; everyReaderSeesTheSave
        // covers it.
        for (const Case &c : cases) {
            QTest::addRow("%s, new name only", c.name) << c.bytes << c.frames << c.probed << c.misread << int(Way::rename);
            QTest::addRow("%s, new tags", c.name) << c.bytes << c.frames << c.probed << c.misread << int(Way::tags);
            QTest::addRow("%s, new cover", c.name) << c.bytes << c.frames << c.probed << c.misread << int(Way::cover);
        }
    }

    // Writes the row's tag before the audio, checks ffprobe's reading of the source, and saves one
    // way. It then expects the written v2.3 tag's frames to be the row's list, with the replaced
    // frames swapped for new ones. ffprobe and TagLib must read back the rest, and the audio
    // stream must be unchanged.
    void survivesASave()
    {
        QFETCH(QByteArray, tagBytes);
        QFETCH(QStringList, frames);
        QFETCH(Tags, probed);
        QFETCH(QStringList, misread);
        QFETCH(int, way);
        // Each row gets its own subfolder inside the shared folder. It is removed when the row
        // ends, and cleanup still sees anything the save leaves at the shared folder's top level.
        QTemporaryDir folder(dir.filePath("save-XXXXXX"));
        QVERIFY(folder.isValid());
        const QString source = folder.filePath("Song.mp3");
        QVERIFY(Id3Fixtures::writeTagged(source, tagBytes, audio));
        // What the other readers see in the source.
        const Tags sourceProbed = formatTags(source);
        // (ffmpeg misreads an unsynchronised v2.3 tag, and names v2.2 frames
        // otherwise.)
        const bool unsynchronised = tagBytes.at(3) == 3 && (tagBytes.at(5) & 0x80);
        // The loop is skipped when the flags byte (index 5) of a v2.3 tag (version byte, index 3)
        // has 0x80 set. Otherwise only the keys outside the five listed ones are checked in the
        // source; after the save every key of `probed` is checked.
        for (auto it = probed.begin(); it != probed.end() && !unsynchronised; ++it)
            if (it.key() != "TEXT" && it.key() != "TOPE" && it.key() != "composer" && it.key() != "comment"
                && it.key() != "date")
                QCOMPARE(sourceProbed.value(it.key()), it.value());
        // TagLib's reading is taken before the commit, since a rename removes the source and the
        // other ways overwrite it.
        const QStringList sourceTaglib = taglibFrames(source);

        // Only a rename writes to a new path; the other ways save over the source.
        const QString destination = way == int(Way::rename) ? folder.filePath("Renamed.mp3") : source;
        std::optional<CoverMatch> cover;
        // A cover is passed only in the cover way, and updateTags is true only in the tags way. So
        // a cover save changes nothing but the picture, and a rename changes neither.
        if (way == int(Way::cover))
            cover = CoverMatch{.data = coverPng};
        try {
            ArtworkService::commit(cover, QUrl::fromLocalFile(source), QUrl::fromLocalFile(destination), newTags,
                                   way == int(Way::tags));
        } catch (const TunelarchError &error) {
            QFAIL(qPrintable(error.message()));
        }

        // Ids the save is allowed to change. The TagLib comparison below skips them; it stays
        // empty for a rename.
        QStringList replaced;
        if (way == int(Way::tags)) {
            replaced = {"TIT2", "TPE1", "TALB", "TPE2", "TCON", "TDRC"};
            // The expected frames lose every replaced id and gain the newTags frames. For example,
            // the padding row's {"TIT2 [Night Drive]", "TALB [Roads]"} becomes the six new frames
            // alone.
            frames = without(frames, replaced)
                + QStringList{"TIT2 [New Title]", "TPE1 [New Artist]", "TALB [New Album]", "TPE2 [New AA]",
                              "TCON [Jazz]", "TDRC [2024]"};
            // The same swap for ffprobe: any source value under these keys gives way to the new
            // one.
            for (const QString &key : {"title", "artist", "album", "album_artist", "genre", "date"})
                probed.remove(key);
            probed.insert({{"title", "New Title"}, {"artist", "New Artist"}, {"album", "New Album"},
                           {"album_artist", "New AA"}, {"genre", "Jazz"}, {"date", "2024"}});
        }
        const std::optional<Id3Fixtures::Tag> written = Id3Fixtures::readTag(destination);
        QVERIFY(written);
        // Every save here is expected to write a v2.3 tag, whatever version the source held, v2.2
        // and v2.4 included.
        QCOMPARE(written->version, 3);
        QStringList got = written->frames;
        // Though coverPng is a PNG, the one picture frame is expected to declare image/jpeg with
        // picture type 3 and the description "Album cover". It is then taken out so the remaining
        // frames can be compared with the row's list.
        if (way == int(Way::cover)) {
            replaced = {"APIC"};
            const QStringList pictures = got.filter(QRegularExpression("^APIC "));
            QCOMPARE(pictures.size(), 1);
            QVERIFY2(pictures.first().startsWith("APIC image/jpeg 3 [Album cover] "), qPrintable(pictures.first()));
            got = without(got, {"APIC"});
        }
        // Sorted on both sides, so frame order in the written tag does not matter.
        QCOMPARE(sorted(got), sorted(frames));

        // ffprobe reads every value back.
        const Tags after = formatTags(destination);
        // A key ffprobe no longer reports reads as an empty string and fails against its expected
        // value.
        for (auto it = probed.begin(); it != probed.end(); ++it)
            QCOMPARE(after.value(it.key()), it.value());

        // TagLib reads back every frame it read in the source, as it read it.
        const QStringList afterTaglib = taglibFrames(destination);
        // Every TagLib line of the source must appear unchanged after the save, except replaced
        // ids, ids the row lists as misread, and TDRC when tags are rewritten.
        for (const QString &frame : sourceTaglib) {
            const QString id = frame.left(4);
            if (replaced.contains(id) || misread.contains(id) || (way == int(Way::tags) && id == "TDRC"))
                continue;
            QVERIFY2(afterTaglib.contains(frame), qPrintable(frame + " | " + afterTaglib.join(" | ")));
        }
        // Compared with the untagged baseline, not the source, so the tag bytes the save writes
        // cannot leak into the audio stream.
        QCOMPARE(Mp3Fixtures::audioStreamMd5(destination), audioMd5);
        // A rename leaves no source behind; the other ways keep the file at its path.
        QCOMPARE(QFile::exists(source), way != int(Way::rename));
    }


    // Files as other taggers, converters and players leave them, each saved
    // three ways: every reader sees what was staged, everything else the
    // file held as it was, and the same audio.
    void everyReaderSeesTheSave_data()
    {
        QTest::addColumn<QByteArray>("fileBytes");
        QTest::addColumn<int>("way");
        using namespace Id3Fixtures;
        // A small v2.3 tag placed before the audio in the rows that also have tags at the end.
        const QByteArray oldTag = tag(3, frame23("TIT2", latin1("Old Title")) + frame23("TPE1", latin1("Old Artist")));
        const QByteArray v1 = id3v1Tag("Old Title", "Old Artist", "Old Album", "1999", "From the first pressing", 7, 8);
        // An APE tag with mixed-case keys. TagLib reports them upper-cased, which is how the
        // expected end-tag values below find them.
        const QByteArray ape = apeTag({{"Title", "Old Title"}, {"Artist", "Old Artist"},
                                       {"REPLAYGAIN_TRACK_GAIN", "-6.52 dB"}, {"REPLAYGAIN_TRACK_PEAK", "0.987654"},
                                       {"MUSICBRAINZ_ALBUMID", "old-album-id"}});
        // 300 bytes of i*37+11 (11, 48, 85, …) for frames whose content must not decrypt or
        // inflate.
        QByteArray garbage(300, '\0');
        for (int i = 0; i < garbage.size(); ++i)
            garbage[i] = char(i * 37 + 11);
        // Each case is a whole file. In the picture row, the APIC header is encoding 0,
        // "image/jpeg", NUL, type 3 and an empty description. The group byte row carries group id
        // 07 after the 0x40 flag. In the dropped frame row, the TCOM header is hand-built with
        // status byte 0x40 (discard when the tag is altered). The compressed rows state a data
        // length of 40 bytes ahead of the garbage.
        const struct {
            const char *name;
            QByteArray bytes;
        } cases[] = {
            {"a picture that does not decode",
             tag(3, frame23("TIT2", latin1("Old Title"))
                        + frame23("APIC", QByteArray("\0image/jpeg\0\x03\0", 14) + jpeg.left(100)))
                 + audio},
            {"user text frames named like the tags a save writes",
             tagV24({text("TIT2", {"Old Title"}), text("TPE1", {"Old Artist"}), text("TPE2", {"Old AA"}),
                     text("TCON", {"Rock"}), userText("Title", {"Older Title"}), userText("ARTIST", {"Older Artist"}),
                     userText("album_artist", {"Older AA"}), userText("Album Artist", {"Oldest AA"}),
                     userText("GENRE", {"Polka"}), userText("MusicBrainz Album Id", {"old-album-id"}),
                     userText("MusicBrainz Release Group Id", {"old-group-id"}),
                     userText("MusicBrainz Track Id", {"old-track-id"}), userText("MOOD", {"Calm"}),
                     {"UFID", QByteArray("http://musicbrainz.org\0old-recording-id", 38)}})
                 + audio},
            {"an APEv2 tag at the end", oldTag + audio + ape},
            {"an ID3v1 tag beside an ID3v2 tag", oldTag + audio + v1},
            {"only an ID3v1 tag", audio + v1},
            {"a Lyrics3 block and an ID3v1 tag at the end", oldTag + audio + lyrics3("La la la") + v1},
            {"an APEv2 and an ID3v1 tag at the end", oldTag + audio + ape + v1},
            {"zero padding after the last frame", oldTag + audio + QByteArray(3000, '\0')},
            {"a v2.4 tag appended after the audio", oldTag + audio + tagV24({text("TCOM", {"Cleo Park"})})},
            {"a v2.3 UTF-16 frame without a byte order mark",
             tag(3, frame23("TIT2", latin1("Old Title"))
                        + frame23("TCOM", QByteArray(1, '\x01') + QByteArray("C\0l\0e\0o\0\0\0", 10)))
                 + audio},
            {"a v2.4 user text frame without a description",
             tagV24({text("TIT2", {"Old Title"}), userText("", {"no name"})}) + audio},
            {"a v2.4 frame with a group byte",
             tag(4, frame24("TIT2", utf8("Old Title")) + frame24("TCOM", QByteArray(1, '\x07') + utf8("Cleo Park"), false, 0x40))
                 + audio},
            {"a v2.4 frame to be dropped when the tag is altered",
             tag(4, frame24("TIT2", utf8("Old Title"))
                        + QByteArray("TCOM") + syncsafe(10) + QByteArray("\x40\x00", 2) + utf8("Cleo Park"))
                 + audio},
            {"a v2.4 encrypted frame",
             tag(4, frame24("TIT2", utf8("Old Title")) + frame24("PRIV", QByteArray(1, '\x81') + garbage, false, 0x04))
                 + audio},
            {"a v2.4 compressed frame that does not inflate",
             tag(4, frame24("TIT2", utf8("Old Title")) + frame24("TCOM", syncsafe(40) + garbage, false, 0x09))
                 + audio},
            {"a v2.3 compressed frame that does not inflate",
             tag(3, frame23("TIT2", latin1("Old Title"))
                        + QByteArray("TCOM") + bigEndian(quint32(garbage.size() + 4), 4) + QByteArray("\x00\x80", 2)
                        + bigEndian(40, 4) + garbage)
                 + audio},
        };
        // The third way here adds a cover and the MusicBrainz ids, which survivesASave never
        // writes.
        for (const auto &c : cases) {
            QTest::addRow("%s, new name only", c.name) << c.bytes << int(Way::rename);
            QTest::addRow("%s, new tags", c.name) << c.bytes << int(Way::tags);
            QTest::addRow("%s, new cover, tags and ids", c.name) << c.bytes << int(Way::tagsAndCover);
        }
    }

    // Takes every reading of a whole file before and after a save. The expected after is built
    // from the before by replacing exactly what the save writes: the main tags, the ids when
    // given, and the same names in user text frames and in the end tags. Everything else must read
    // the same, and the audio must match.
    void everyReaderSeesTheSave()
    {
        QFETCH(QByteArray, fileBytes);
        QFETCH(int, way);
        QTemporaryDir folder(dir.filePath("readers-XXXXXX"));
        QVERIFY(folder.isValid());
        const QString source = folder.filePath("Song.mp3");
        // The row's bytes are already a whole file, so no tag is added in front of them.
        QVERIFY(Id3Fixtures::writeTagged(source, QByteArray(), fileBytes));
        const Readings before = readingsOf(source);
        QVERIFY(before.samples > 0);
        // An untouched copy of the source, since an in-place save overwrites it and a rename
        // removes it. The rename check at the end compares against it.
        QVERIFY(Id3Fixtures::writeTagged(source + ".before", QByteArray(), fileBytes));

        // Every way but rename writes tags, so tags and tagsAndCover differ only in the cover and
        // ids.
        const QString destination = way == int(Way::rename) ? folder.filePath("Renamed.mp3") : source;
        std::optional<CoverMatch> cover;
        if (way == int(Way::tagsAndCover))
            cover = CoverMatch{.data = coverPng, .recordingID = "rec-1", .releaseID = "rel-2", .releaseGroupID = "group-3"};
        try {
            ArtworkService::commit(cover, QUrl::fromLocalFile(source), QUrl::fromLocalFile(destination), newTags,
                                   way != int(Way::rename));
        } catch (const TunelarchError &error) {
            QFAIL(qPrintable(error.message()));
        }
        // Read from the destination, which is the source path in every way but rename.
        const Readings after = readingsOf(destination);
        // The commit read the new file as ffprobe does.
        QCOMPARE(TagCheck::probedTags(destination), std::optional(after.probed));

        // The same audio, decoded to the same length. (ffmpeg takes what
        // follows a Lyrics3 block for one more packet, so its copy of such a
        // file's stream changes with the ID3v1 tag after it; the audio bytes,
        // the encoder header among them, are in the new file all the same.)
        QCOMPARE(after.samples, before.samples);
        // Rows with a Lyrics3 block still need the same sample count above and the audio bytes
        // below.
        if (!fileBytes.contains("LYRICS200"))
            QCOMPARE(after.audioMd5, before.audioMd5);
        // The raw audio bytes must sit unchanged somewhere in the new file, whatever went before
        // or after them.
        QFile written(destination);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QVERIFY(written.readAll().contains(audio));

        // Starts as the before readings; the steps below change only what the save is meant to
        // change.
        Readings expected = before;
        // TagLib reads the v2.4 user text frame without a description as one
        // named after its value; its v2.3 copy reads as it is.
        if (QByteArray(QTest::currentDataTag()).contains("without a description")) {
            QCOMPARE(expected.id3v2.take("NO NAME"), QStringList{""});
            expected.id3v2.insert("", {"no name"});
        }
        // A file that gets an ID3v2 tag of its own has its ID3v1 values in it
        // too, as other readers then look there only.
        if (before.id3v2.isEmpty() && way != int(Way::rename))
            expected.id3v2 = before.id3v1;
        if (way != int(Way::rename)) {
            // The written tags in letters() form, so a user text frame named "Album Artist" or
            // "album_artist" counts as the album artist.
            const QStringList written{"title", "artist", "album", "albumartist", "genre", "date"};
            QStringList ids;
            if (way == int(Way::tagsAndCover))
                ids = {"musicbrainzalbumid", "musicbrainzreleasegroupid", "musicbrainztrackid"};
            expected.app = newTags;
            // Drops every key that stands for a written tag. For example, ffprobe's "Album Artist"
            // and "album_artist" both turn into "albumartist" and go, so user text copies of saved
            // tags are not expected back.
            expected.probed = withoutNames(expected.probed, written + ids);
            expected.probed.insert({{"title", "New Title"}, {"artist", "New Artist"}, {"album", "New Album"},
                                    {"album_artist", "New AA"}, {"genre", "Jazz"}, {"date", "2024"}});
            // The same removal in TagLib's ID3v2 reading, before the new values go in under
            // TagLib's own keys.
            expected.id3v2 = withoutNames(expected.id3v2, written + ids);
            expected.id3v2.insert({{"TITLE", {"New Title"}}, {"ARTIST", {"New Artist"}}, {"ALBUM", {"New Album"}},
                                   {"ALBUMARTIST", {"New AA"}}, {"GENRE", {"Jazz"}}, {"DATE", {"2024"}}});
            // Only this way writes the MusicBrainz ids, under the keys given here.
            if (way == int(Way::tagsAndCover)) {
                expected.probed.insert({{"MUSICBRAINZ_TRACKID", "rec-1"}, {"MUSICBRAINZ_ALBUMID", "rel-2"},
                                        {"MUSICBRAINZ_RELEASEGROUPID", "group-3"}});
                expected.id3v2.insert({{"MUSICBRAINZ_TRACKID", {"rec-1"}}, {"MUSICBRAINZ_ALBUMID", {"rel-2"}},
                                       {"MUSICBRAINZ_RELEASEGROUPID", {"group-3"}}});
            }
            // The tags at the end carry the new values where they held one.
            const Values news{{"TITLE", {"New Title"}}, {"ARTIST", {"New Artist"}}, {"ALBUM", {"New Album"}},
                              {"ALBUMARTIST", {"New AA"}}, {"GENRE", {"Jazz"}}, {"DATE", {"2024"}},
                              {"MUSICBRAINZ_TRACKID", {"rec-1"}}, {"MUSICBRAINZ_ALBUMID", {"rel-2"}},
                              {"MUSICBRAINZ_RELEASEGROUPID", {"group-3"}}};
            // An end tag gets a new value only under a key it already held, and ids only in
            // tagsAndCover. For example, the APE tag's MUSICBRAINZ_ALBUMID stays old-album-id
            // after a tags save but reads rel-2 after tagsAndCover, while its TITLE reads New
            // Title in both.
            for (Values *tag : {&expected.ape, &expected.id3v1})
                for (auto it = news.begin(); it != news.end(); ++it)
                    if (tag->contains(it.key()) && (way == int(Way::tagsAndCover) || !it.key().startsWith("MUSICBRAINZ")))
                        tag->insert(it.key(), it.value());
        }
        // The encoder tag is left out on both sides, so it is not compared.
        expected.probed.remove("encoder");
        Tags probed = after.probed;
        probed.remove("encoder");
        // An encrypted frame is kept as it is; ffmpeg reads v2.3 private
        // frames without looking at that flag.
        if (QByteArray(QTest::currentDataTag()).contains("encrypted"))
            for (const QString &key : probed.keys())
                if (key.startsWith("id3v2_priv.") && !before.probed.contains(key))
                    probed.remove(key);
        // With the expectations built, each reading must match exactly: extra, missing and changed
        // keys all fail.
        QCOMPARE(probed, expected.probed);
        QCOMPARE(after.app, expected.app);
        QCOMPARE(after.id3v2, expected.id3v2);
        QCOMPARE(after.ape, expected.ape);
        QCOMPARE(after.id3v1, expected.id3v1);
        // The new cover is expected to be the only picture and to be JPEG data, though a PNG was
        // passed in.
        if (way == int(Way::tagsAndCover)) {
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
        // As in survivesASave, only a rename removes the source.
        QCOMPARE(QFile::exists(source), way != int(Way::rename));
    }

    void refusedInPlainWords_data()
    {
        QTest::addColumn<QByteArray>("fileBytes");
        QTest::addColumn<QString>("message");
        const QString notMp3 = QStringLiteral("This file is not MP3 audio.");
        const QString noAudio = QStringLiteral("This file holds no audio.");
        const QByteArray oldTag = tag(3, frame23("TIT2", latin1("Old Title")));
        // Real AAC and WAV audio made with ffmpeg from a 1-second sine, written to its output
        // pipe. These are files that are not MP3 audio but can still be named .mp3.
        QByteArray aac, wav;
        QTemporaryDir made;
        QVERIFY(made.isValid());
        QVERIFY(Mp3Fixtures::runTool("ffmpeg", {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                                "sine=frequency=440:duration=1", "-c:a", "aac", "-f", "adts", "pipe:1"},
                                     &aac)
                == 0);
        QVERIFY(Mp3Fixtures::runTool("ffmpeg", {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                                "sine=frequency=440:duration=1", "-c:a", "pcm_s16le", "-f", "wav",
                                                "pipe:1"},
                                     &wav)
                == 0);
        // Rows with other audio expect the not-MP3 message; rows with no audio at all expect the
        // no-audio message.
        QTest::newRow("AAC audio named .mp3") << aac << notMp3;
        QTest::newRow("AAC audio after an ID3v2 tag") << oldTag + aac << notMp3;
        QTest::newRow("WAV audio named .mp3") << wav << notMp3;
        QTest::newRow("an ID3v2 tag and nothing after it") << oldTag << noAudio;
        // 4096 zero bytes between the ID3v2 and the ID3v1 tag, so the file holds no audio though
        // it is longer than its tags.
        QTest::newRow("an ID3v2 tag, zero bytes and an ID3v1 tag")
            << oldTag + QByteArray(4096, '\0') + id3v1Tag("Old Title", "", "", "", "", 0, 255) << noAudio;
    }

    // Tries each of the three ways on the same source. Each must throw with the row's message; the
    // file must stay byte for byte as written, and no other file may appear beside it.
    void refusedInPlainWords()
    {
        // Never a tool's line, a pointer or an errno text; the file as it was.
        QFETCH(QByteArray, fileBytes);
        QFETCH(QString, message);
        QTemporaryDir folder(dir.filePath("refused-XXXXXX"));
        QVERIFY(folder.isValid());
        const QString source = folder.filePath("Song.mp3");
        QVERIFY(Id3Fixtures::writeTagged(source, QByteArray(), fileBytes));
        for (int way : {int(Way::rename), int(Way::tags), int(Way::tagsAndCover)}) {
            const QString destination = way == int(Way::rename) ? folder.filePath("Renamed.mp3") : source;
            std::optional<CoverMatch> cover;
            if (way == int(Way::tagsAndCover))
                cover = CoverMatch{.data = coverPng};
            try {
                ArtworkService::commit(cover, QUrl::fromLocalFile(source), QUrl::fromLocalFile(destination), newTags,
                                       way != int(Way::rename));
                // QFAIL records the failure and returns without throwing, so the catch below never
                // takes it.
                QFAIL("a file without MP3 audio was saved");
            } catch (const TunelarchError &error) {
                QCOMPARE(error.message(), message);
            }
        }
        QFile file(source);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), fileBytes);
        // No Renamed.mp3 and no hidden temporary file may be left after any of the three tries.
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"Song.mp3"});
    }

    void aValueOnlyFfmpegReadsStopsTheSave()
    {
        // ffmpeg's reading of the source holds a tag that the new file would
        // not: the save fails and the file stays as it was.
        QTemporaryDir folder(dir.filePath("ffmpeg-XXXXXX"));
        QVERIFY(folder.isValid());
        const QString source = folder.filePath("Song.mp3");
        // A v2.3 tag holding only a title, so any other tag in the source's reading must come from
        // the planted filter.
        QVERIFY(Id3Fixtures::writeTagged(source, tag(3, frame23("TIT2", latin1("Night Drive"))), audio));
        const QByteArray before = [&] {
            QFile f(source);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        // ffmpeg's reading of the source (the only one that holds its title)
        // has one tag more.
        TagCheck::setReadingFilterForTesting([](QJsonObject &tags) {
            // Only a reading with the old title gains the composer. The new file reads New Title,
            // so the composer is in the source's reading alone.
            if (tags.value("title") == "Night Drive")
                tags.insert("composer", "Cleo Park");
        });
        try {
            // An in-place save with tags written and no cover. The message is expected to name the
            // missing tag in parentheses.
            ArtworkService::commit(std::nullopt, QUrl::fromLocalFile(source), QUrl::fromLocalFile(source), newTags, true);
            QFAIL("the save went on without a tag of the source");
        } catch (const TunelarchError &error) {
            // The message names the lost tag in parentheses: here composer, the one tag the
            // planted filter added.
            QCOMPARE(error.message(),
                     QStringLiteral("The saved file would lose some of the tags the file holds (composer); it was left as it is."));
        }
        QFile f(source);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"Song.mp3"});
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
        // Pads with NUL or cuts to the 30 bytes of an ID3v1 field, the form the title row's
        // expected bytes take.
        const auto field = [](const QByteArray &text) { return text.leftJustified(30, '\0', true); };
        // "Night Lofi Session " is 19 characters, 133 in all. The first 30 bytes expected are
        // "Night Lofi Session Night Lofi ".
        const QString longTitle = QStringLiteral("Night Lofi Session ").repeated(7);
        QTest::newRow("a title past 30 bytes, a genre of the list")
            << longTitle << "Jazz" << field(longTitle.toLatin1()) << 8;
        // é and À are expected as the single bytes E9 and C0. A genre outside the list leaves the
        // genre byte at 255.
        QTest::newRow("a Latin-1 title, a genre outside the list")
            << QStringLiteral("Caf\u00E9 \u00C0 Minuit") << "Lo-fi Beats" << field("Caf\xE9 \xC0 Minuit") << 255;
        // 40 CJK letters are expected as one ? each, cut to the 30-byte field.
        QTest::newRow("CJK and full-width letters")
            << QString(u'\u97F3').repeated(40) << "Jazz" << field(QByteArray(30, '?')) << 8;
        QTest::newRow("letters outside the first plane")
            << QStringLiteral("Mix \U0001F3B5\U0001F3B5 End") << "Jazz" << field("Mix ?? End") << 8;
    }

    // The source holds ID3v2, APE and ID3v1 tags. The ID3v1 tag has the old title, year 1999, the
    // comment "First pressing", track 1 and genre byte 17. After one in-place save of the row's
    // title and genre, the ID3v1 bytes, and the whole values in APE, ID3v2 and ffprobe, are
    // checked.
    void theEndTagsTakeWhatTheyCanHold()
    {
        QFETCH(QString, title);
        QFETCH(QString, genre);
        QFETCH(QByteArray, v1Title);
        QFETCH(int, v1Genre);
        QTemporaryDir folder(dir.filePath("endtags-XXXXXX"));
        QVERIFY(folder.isValid());
        const QString source = folder.filePath("Song.mp3");
        QVERIFY(Id3Fixtures::writeTagged(
            source, tag(3, frame23("TIT2", latin1("Night Drive")) + frame23("TCON", latin1("Rock"))),
            audio + apeTag({{"Title", "Night Drive"}, {"Genre", "Rock"}})
                + id3v1Tag("Night Drive", "Old", "", "1999", "First pressing", 1, 17)));
        // The decoded length before the save. It must stay the same once all three tags are
        // rewritten.
        const qint64 samplesBefore = readingsOf(source).samples;
        QVERIFY(samplesBefore > 0);
        // newTags with the row's title and genre; the other staged values, date 2024 among them,
        // stay as newTags holds them.
        TrackInfo staged = newTags;
        staged.title = title;
        staged.genre = genre;
        try {
            ArtworkService::commit(std::nullopt, QUrl::fromLocalFile(source), QUrl::fromLocalFile(source), staged,
                                   true);
        } catch (const TunelarchError &error) {
            QFAIL(qPrintable(error.message()));
        }

        QFile written(source);
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QByteArray bytes = written.readAll();
        // The ID3v1 tag is expected to stay the last 128 bytes of the file.
        const QByteArray v1 = bytes.right(128);
        QVERIFY(v1.startsWith("TAG"));
        // Offsets follow the ID3v1 layout above: title at 3, year at 93, comment at 97, genre at
        // 127.
        QCOMPARE(v1.mid(3, 30), v1Title);
        QCOMPARE(int(quint8(v1.at(127))), v1Genre);
        QCOMPARE(v1.mid(93, 4), QByteArray("2024"));
        // The save writes no comment, so the source's comment must survive the rewrite with its
        // NUL padding.
        QCOMPARE(v1.mid(97, 28), QByteArray("First pressing").leftJustified(28, '\0')); // not the save's to write

        // The APE, ID3v2 and ffprobe readings must hold the whole staged title and genre, unlike
        // the cut ID3v1 field.
        const Readings after = readingsOf(source);
        QCOMPARE(after.ape.value("TITLE"), QStringList{title});
        QCOMPARE(after.ape.value("GENRE"), QStringList{genre});
        QCOMPARE(after.id3v2.value("TITLE"), QStringList{title});
        QCOMPARE(after.probed.value("title"), title);
        QCOMPARE(after.samples, samplesBefore);
    }

    void aStaleValueReadBackStopsTheSave_data()
    {
        // What the app's own reading of the new file gets wrong, planted in
        // ffmpeg's reading wherever it holds the new value: tag, new value,
        // the value read instead.
        QTest::addColumn<QList<QStringList>>("planted");
        QTest::addColumn<QString>("wrong");
        QTest::addColumn<bool>("withId3v1");
        // Each entry is tag, new value, value read instead. The filter swaps a value only where a
        // reading holds the new value, so only readings of the new file are changed.
        const QList<QStringList> title{{"title", "New Title", "Night Drive"}};
        // A changed ID3v1 tag at the end keeps the tag read beside the copy
        // from standing for the new file's: it is read after the copy.
        QTest::newRow("old title, read beside the copy") << title << "title" << false;
        QTest::newRow("old title, read after the copy") << title << "title" << true;
        // The genre reads as an empty string, which counts as stale just like a wrong value.
        QTest::newRow("genre read empty") << QList<QStringList>{{"genre", "Jazz", ""}} << "genre" << false;
        // The message is expected to name both tags in this order, joined by a comma.
        QTest::newRow("old artist and date")
            << QList<QStringList>{{"artist", "New Artist", "Old"}, {"date", "2024", "1999"}} << "artist, date" << true;
    }

    void aStaleValueReadBackStopsTheSave()
    {
        // Each row's list feeds the filter set below, and `wrong` is the text expected inside the
        // message's parentheses.
        QFETCH(QList<QStringList>, planted);
        QFETCH(QString, wrong);
        QFETCH(bool, withId3v1);
        QTemporaryDir folder(dir.filePath("readback-XXXXXX"));
        QVERIFY(folder.isValid());
        const QString source = folder.filePath("Song.mp3");
        QVERIFY(Id3Fixtures::writeTagged(
            source, tag(3, frame23("TIT2", latin1("Night Drive")) + frame23("TPE1", latin1("Old"))),
            withId3v1 ? audio + id3v1Tag("Night Drive", "Old", "", "1999", "", 1, 8) : audio));
        const QByteArray before = [&] {
            QFile f(source);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        // The list is captured by value, since the filter may run after this scope's locals are
        // gone.
        TagCheck::setReadingFilterForTesting([planted](QJsonObject &tags) {
            for (const QStringList &p : planted)
                if (tags.value(p.at(0)) == p.at(1))
                    tags.insert(p.at(0), p.at(2));
        });
        try {
            ArtworkService::commit(std::nullopt, QUrl::fromLocalFile(source), QUrl::fromLocalFile(source), newTags, true);
            QFAIL("the save went on with a value that does not read back");
        } catch (const TunelarchError &error) {
            // The message names the stale tags in parentheses, as the row's `wrong` gives them.
            QCOMPARE(error.message(), "The saved file would not read back with the new tags (" + wrong
                                          + "); it was left as it is.");
        }
        QFile f(source);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"Song.mp3"});
    }

    // Checks the comparison functions directly: which source frames (by file) or ffprobe tags (by
    // map) a copy loses or changes, with and without the main tags counted as replaced, across
    // versions and for v2.2 links.
    void checksAgainstOtherReaders()
    {
        QTemporaryDir folder(dir.filePath("check-XXXXXX"));
        QVERIFY(folder.isValid());
        const QString source = folder.filePath("source.mp3");
        const QString copy = folder.filePath("copy.mp3");
        // A v2.4 source with a full date and an involved people frame. The copy below is v2.3 with
        // another title, no composer, the date to the minute as TYER/TDAT/TIME (day 03, month 05),
        // and IPLS.
        QVERIFY(Id3Fixtures::writeTagged(
            source,
            tag(4, frame24("TIT2", utf8("Night Drive")) + frame24("TCOM", utf8("Cleo Park"))
                       + frame24("TDRC", utf8("2021-05-03T12:30:45")) + frame24("TIPL", utf8("producer\u0000Max Roe"))),
            audio));
        QVERIFY(Id3Fixtures::writeTagged(
            copy,
            tag(3, frame23("TIT2", latin1("Other")) + frame23("TYER", latin1("2021")) + frame23("TDAT", latin1("0305"))
                       + frame23("TIME", latin1("1230")) + frame23("IPLS", QByteArray("\0producer\0Max Roe\0mix\0Ida", 27))),
            audio));
        // The date to the minute and the involved people are all v2.3 keeps.
        QCOMPARE(TagCheck::lostFrames(source, copy, TagCheck::Replaced{}), (QStringList{"TIT2", "TCOM"}));
        // mainTags marks the main tags as replaced, so the changed title no longer counts and only
        // TCOM is lost.
        TagCheck::Replaced tags;
        tags.mainTags = true;
        QCOMPARE(TagCheck::lostFrames(source, copy, tags), QStringList{"TCOM"});

        // An ffprobe-style reading of the source. The encoder tag is not expected among the lost
        // ones, and TDOR 2001-04-02 against TORY 2001 is not either.
        const Tags read{{"title", "Night Drive"}, {"composer", "Cleo Park"}, {"date", "2021-05-03T12:30:45"},
                        {"encoder", "Lavf"}, {"TDOR", "2001-04-02"}};
        const Tags kept{{"title", "Other"}, {"date", "2021-05-03 12:30"}, {"TORY", "2001"}};
        // With nothing replaced, the changed title and the missing composer are lost; the expected
        // list is in alphabetical order.
        QCOMPARE(TagCheck::lostTags(read, kept, TagCheck::Replaced{}, 4, {}), (QStringList{"composer", "title"}));
        QCOMPARE(TagCheck::lostTags(read, kept, tags, 4, {}), QStringList{"composer"});
        // v2.2 frames ffmpeg has no name for keep their ids; one left out on
        // purpose is not missed.
        QCOMPARE(TagCheck::lostTags({{"TCM", "Cleo Park"}, {"TOA", "Band"}, {"XYZ", "z"}},
                                    {{"composer", "Cleo Park"}, {"TOPE", "Band"}}, TagCheck::Replaced{}, 2, {"XYZ"}),
                 QStringList{});

        // A v2.2 link's linked frame is named by its v2.3 id in the copy.
        const QString linked = folder.filePath("linked.mp3");
        // A v2.2 source whose LNK frame links the title by its v2.2 id TT2.
        QVERIFY(Id3Fixtures::writeTagged(
            linked, tag(2, frame22("TT2", latin1("Night Drive")) + frame22("LNK", QByteArray("TT2http://link.example/\0", 24))),
            audio));
        // Only a copy naming the link by TIT2 with the same URL keeps it. A copy keeping TT2
        // followed by a NUL, or pointing at another URL, loses LNK.
        for (const auto &[content, lost] : {std::pair{QByteArray("TIT2http://link.example/\0", 25), QStringList{}},
                                            std::pair{QByteArray("TT2\0http://link.example/\0", 25), QStringList{"LNK"}},
                                            std::pair{QByteArray("TIT2http://other.example/\0", 26), QStringList{"LNK"}}}) {
            QVERIFY(Id3Fixtures::writeTagged(copy, tag(3, frame23("TIT2", latin1("Night Drive")) + frame23("LINK", content)),
                                             audio));
            QCOMPARE(TagCheck::lostFrames(linked, copy, TagCheck::Replaced{}), lost);
        }

    }

    void probeFileReadsLikeTheFile_data()
    {
        QTest::addColumn<QByteArray>("tagBytes");
        QTest::addColumn<bool>("smaller");       // large frames were left out
        QTest::addColumn<bool>("privateLeftOut");
        // 100 KiB of i*5+1, for frames large enough that a probe file leaves them out.
        QByteArray large(100 * 1024, '\0');
        for (qsizetype i = 0; i < large.size(); ++i)
            large[i] = char(i * 5 + 1);
        // The owner field of the large private frame.
        const QByteArray owner = QByteArray("store.example") + '\0';
        // APIC body: encoding 0, "image/png", NUL, type 3, an empty description, then the large
        // data.
        const QByteArray picture = QByteArray("\0image/png\0\x03", 12) + '\0' + large;
        // Small frames every row holds, among them a private frame small enough to stay in any
        // probe file.
        const QByteArray texts = frame24("TIT2", utf8("Night Drive")) + frame24("TXXX", utf8("[odd] key") + '\0' + "one")
            + frame24("COMM", QByteArray("\x03" "eng") + '\0' + "Nice one")
            + frame24("PRIV", QByteArray("small.example") + '\0' + "\x01\x02");
        // With no large frame, the probe file is not smaller than the tag bytes, though the tag
        // carries 512 bytes of padding.
        QTest::newRow("no large frame: the tag as it is") << tag(4, texts, 0, 512) << false << false;
        // Only the large private frame sets privateLeftOut; a large picture or object left out
        // makes the file smaller without setting it.
        QTest::newRow("a large private frame and picture left out")
            << tag(4, texts + frame24("PRIV", owner + large) + frame24("APIC", picture) + frame24("TALB", utf8("Roads")))
            << true << true;
        // The footer copies the header's flag (0x10) and body size.
        QTest::newRow("a large picture left out of a tag with a footer")
            << [&] {
                   const QByteArray body = texts + frame24("APIC", picture) + frame24("TALB", utf8("Roads"));
                   return tag(4, body, char(0x10)) + QByteArray("3DI\x04\x00\x10", 6) + syncsafe(quint32(body.size()));
               }()
            << true << false;
        // The large object is in the first of two tags; the second tag's composer must still read
        // the same from the probe file.
        QTest::newRow("a large object left out of the first of two tags")
            << tag(3, frame23("TIT2", latin1("Night Drive"))
                          + frame23("GEOB", QByteArray("\0application/octet-stream\0a.bin\0\0", 33) + large))
                   + tag(3, frame23("TCOM", latin1("Cleo Park")))
            << true << false;
    }

    // Builds a probe file twice: from the tag read out of the source's open handle, then from its
    // frames. Each time it checks what was left out and that ffprobe, and the app's own reading,
    // see the same tags in the probe file as in the source.
    void probeFileReadsLikeTheFile()
    {
        // ffprobe reads the same tags from a probe file of a file as from the
        // file itself, less the private frames left out.
        QFETCH(QByteArray, tagBytes);
        QFETCH(bool, smaller);
        QFETCH(bool, privateLeftOut);
        QTemporaryDir folder(dir.filePath("probe-XXXXXX"));
        QVERIFY(folder.isValid());
        const QString source = folder.filePath("Song.mp3");
        const QString probe = folder.filePath("probe.mp3");
        QVERIFY(Id3Fixtures::writeTagged(source, tagBytes, audio));
        QFile file(source);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Id3::read works on the open file's handle, which writeProbeFile then reads the rest of
        // the file from.
        const std::optional<Id3::Tag> tag = Id3::read(file.handle());
        QVERIFY(tag);
        const TagCheck::Probe made = TagCheck::writeProbeFile(probe, file.handle(), *tag);
        QVERIFY(made.written);
        QCOMPARE(made.privateLeftOut, privateLeftOut);
        // The whole probe file is compared with the tag bytes alone, so rows with 100 KiB frames
        // expect it smaller and the small row does not.
        QCOMPARE(QFileInfo(probe).size() < qint64(tagBytes.size()), smaller);
        // (ffmpeg escapes the data of a private frame at 4 bytes a byte.)
        const auto withoutLargePrivate = [](Tags tags) {
            // At 4 characters per byte, a private frame over 64 KiB escapes to more than 262144
            // characters. So the 100 KiB frame is dropped from the expected tags, while the
            // small.example one stays.
            tags.removeIf([](const auto &it) { return it.key().startsWith("id3v2_priv.") && it.value().size() > 4 * 64 * 1024; });
            return tags;
        };
        // ffprobe's reading of the source; the probe file must match it less the large private
        // frame.
        const Tags expected = formatTags(source);
        QVERIFY(expected.contains("title"));
        QCOMPARE(formatTags(probe), privateLeftOut ? withoutLargePrivate(expected) : expected);
        // The commit's own reading (ffmpeg's libraries in the app's process)
        // is ffprobe's, of the probe file and of the file.
        QCOMPARE(TagCheck::probedTags(probe), std::optional(formatTags(probe)));
        QCOMPARE(TagCheck::probedTags(source), std::optional(expected));
        // The same through the frames the commit would write.
        const TagCheck::Probe fromFrames = TagCheck::writeProbeFile(probe, tag->frames, file.handle());
        QVERIFY(fromFrames.written);
        QCOMPARE(fromFrames.privateLeftOut, privateLeftOut);
        QCOMPARE(QFileInfo(probe).size() < qint64(tagBytes.size()), smaller);
    }

    void findsFramesTheCopyChanged_data()
    {
        // A frame of the source that the copy holds with other content, and
        // the same frame unchanged beside it.
        QTest::addColumn<QByteArray>("sourceTag");
        QTest::addColumn<QByteArray>("copyTag");
        QTest::addColumn<QStringList>("lost");
        const QByteArray owner = QByteArray("owner.example") + '\0';
        // 200 KiB of i*7+3 for the large rows.
        QByteArray large(200 * 1024, '\0');
        for (qsizetype i = 0; i < large.size(); ++i)
            large[i] = char(i * 7 + 3);
        // The last byte has its low bit flipped, so a comparison must reach the end of the data to
        // see the change.
        QByteArray largeChanged = large;
        largeChanged[large.size() - 1] = char(largeChanged.at(large.size() - 1) ^ 1);
        // A small real JPEG. The copy below differs from it by one bit (0x10) in its middle byte.
        const QByteArray jpeg = Mp3Fixtures::image(Mp3Fixtures::Picture{16, 16});
        QByteArray otherJpeg = jpeg;
        otherJpeg[otherJpeg.size() / 2] = char(otherJpeg.at(otherJpeg.size() / 2) ^ 0x10);
        // APIC body: encoding 0, "image/jpeg", NUL, type 3, the description "Cover", NUL, then the
        // data.
        const auto picture = [](const QByteArray &data) {
            return QByteArray("\0image/jpeg\0\x03", 13) + QByteArray("Cover") + '\0' + data;
        };
        // GEOB body: encoding 0, the MIME type, the file name "data.bin" and the description
        // "About", each ended by a NUL; the rows append 2 bytes of content.
        const QByteArray object = QByteArray("\0application/octet-stream\0data.bin\0About\0", 41);
        struct Row {
            const char *name;
            QByteArray source, copy;
            QStringList lost;
        };
        // Dates use TDAT as day then month. So 0405 is the 4th of May (a day change), 0306 is the
        // 3rd of June (a month change), and TIME 1231 against 12:30:45 is a minute change. A v2.3
        // source date change is expected to be reported under both TDRC and TDAT.
        const QList<Row> rows{
            {"private data changed", tag(4, frame24("PRIV", owner + "\x01\x02\x03")),
             tag(3, frame23("PRIV", owner + "\x01\x02\x04")), {"PRIV"}},
            {"private data kept", tag(4, frame24("PRIV", owner + "\x01\x02\x03")),
             tag(3, frame23("PRIV", owner + "\x01\x02\x03")), {}},
            {"large private data changed in its last byte", tag(4, frame24("PRIV", owner + large)),
             tag(3, frame23("PRIV", owner + largeChanged)), {"PRIV"}},
            {"large private data kept", tag(4, frame24("PRIV", owner + large)), tag(3, frame23("PRIV", owner + large)),
             {}},
            {"large private data under another owner", tag(4, frame24("PRIV", owner + large)),
             tag(3, frame23("PRIV", QByteArray("other.example") + '\0' + large)), {"PRIV"}},
            {"picture changed", tag(4, frame24("APIC", picture(jpeg))), tag(3, frame23("APIC", picture(otherJpeg))),
             {"APIC"}},
            {"large picture changed", tag(4, frame24("APIC", picture(large))),
             tag(3, frame23("APIC", picture(largeChanged))), {"APIC"}},
            {"picture kept", tag(4, frame24("APIC", picture(jpeg))), tag(3, frame23("APIC", picture(jpeg))), {}},
            {"unique file id changed", tag(4, frame24("UFID", QByteArray("http://musicbrainz.org") + '\0' + "id-1")),
             tag(3, frame23("UFID", QByteArray("http://musicbrainz.org") + '\0' + "id-2")), {"UFID"}},
            {"object changed", tag(4, frame24("GEOB", object + "\x10\x20")), tag(3, frame23("GEOB", object + "\x10\x21")),
             {"GEOB"}},
            {"music CD id changed", tag(4, frame24("MCDI", "\x01\x02\x03\x04")), tag(3, frame23("MCDI", "\x01\x02\x03\x05")),
             {"MCDI"}},
            {"unknown frame changed", tag(3, frame23("XABC", "\x01\x02")), tag(3, frame23("XABC", "\x01\x03")), {"XABC"}},
            {"date changed in its day", tag(4, frame24("TDRC", utf8("2021-05-03T12:30"))),
             tag(3, frame23("TYER", latin1("2021")) + frame23("TDAT", latin1("0405")) + frame23("TIME", latin1("1230"))),
             {"TDRC"}},
            {"date changed in its month", tag(4, frame24("TDRC", utf8("2021-05-03"))),
             tag(3, frame23("TYER", latin1("2021")) + frame23("TDAT", latin1("0306"))), {"TDRC"}},
            {"date changed in its time", tag(4, frame24("TDRC", utf8("2021-05-03T12:30:45"))),
             tag(3, frame23("TYER", latin1("2021")) + frame23("TDAT", latin1("0305")) + frame23("TIME", latin1("1231"))),
             {"TDRC"}},
            {"date kept to the minute", tag(4, frame24("TDRC", utf8("2021-05-03T12:30:45"))),
             tag(3, frame23("TYER", latin1("2021")) + frame23("TDAT", latin1("0305")) + frame23("TIME", latin1("1230"))),
             {}},
            {"v2.3 date changed in its day",
             tag(3, frame23("TYER", latin1("2021")) + frame23("TDAT", latin1("0305"))),
             tag(3, frame23("TYER", latin1("2021")) + frame23("TDAT", latin1("0405"))), {"TDRC", "TDAT"}},
            {"original release year changed", tag(4, frame24("TDOR", utf8("2001-04-02"))),
             tag(3, frame23("TORY", latin1("2002"))), {"TDOR"}},
        };
        for (const Row &row : rows)
            QTest::newRow(row.name) << row.source << row.copy << row.lost;
    }

    // Puts a title frame first in each tag, with the copy always in v2.3, and expects lostFrames
    // to name exactly the row's ids. The unchanged title must never be among them.
    void findsFramesTheCopyChanged()
    {
        QFETCH(QByteArray, sourceTag);
        QFETCH(QByteArray, copyTag);
        QFETCH(QStringList, lost);
        QTemporaryDir folder(dir.filePath("frames-XXXXXX"));
        QVERIFY(folder.isValid());
        const QString source = folder.filePath("source.mp3");
        const QString copy = folder.filePath("copy.mp3");
        // A frame the copy keeps as it is beside the one the row is about.
        const QByteArray title4 = frame24("TIT2", utf8("Night Drive"));
        const QByteArray title3 = frame23("TIT2", latin1("Night Drive"));
        // Keeps "ID3", version, revision and flags, replaces the 10-byte header's size, and puts
        // `title` before the old body. The old body must follow the header directly, as in these
        // rows, which have no padding or extended header.
        const auto withTitle = [](const QByteArray &tagBytes, const QByteArray &title) {
            // For example, a v2.4 PRIV of owner plus 3 bytes is a 27-byte body. With the 22-byte
            // v2.4 title frame the new size is 49.
            const QByteArray body = title + tagBytes.mid(10);
            return tagBytes.left(6) + syncsafe(quint32(body.size())) + body;
        };
        // The source's title takes its row's version, read from the version byte at index 3, so
        // the title frame matches its tag.
        QVERIFY(Id3Fixtures::writeTagged(source, withTitle(sourceTag, sourceTag.at(3) == 4 ? title4 : title3), audio));
        QVERIFY(Id3Fixtures::writeTagged(copy, withTitle(copyTag, title3), audio));
        QCOMPARE(TagCheck::lostFrames(source, copy, TagCheck::Replaced{}), lost);
    }

    void findsTagsFfmpegReadsChanged_data()
    {
        QTest::addColumn<Tags>("source");
        QTest::addColumn<Tags>("copy");
        QTest::addColumn<int>("sourceVersion");
        QTest::addColumn<bool>("privateByBytes");
        QTest::addColumn<QStringList>("lost");
        const Tags title{{"title", "Night Drive"}};
        // Adds the row's tags to a shared title, which lostTags must never report, since it reads
        // the same on both sides.
        const auto with = [&](const Tags &more) {
            Tags out = title;
            out.insert(more);
            return out;
        };
        // ffprobe-style dates. "2021-05-03T12:30:45" against "2021-05-04 12:30" differs in the
        // day; against "2021-05-03 12:30" it is kept to the minute.
        QTest::newRow("date changed in its day") << with({{"date", "2021-05-03T12:30:45"}})
                                                 << with({{"date", "2021-05-04 12:30"}}) << 4 << false
                                                 << QStringList{"date"};
        QTest::newRow("date changed in its month") << with({{"date", "2021-05-03"}}) << with({{"date", "2021-06-03"}})
                                                   << 4 << false << QStringList{"date"};
        QTest::newRow("date changed in its time") << with({{"date", "2021-05-03T12:30:45"}})
                                                  << with({{"date", "2021-05-03 12:31"}}) << 4 << false
                                                  << QStringList{"date"};
        QTest::newRow("date kept to the minute") << with({{"date", "2021-05-03T12:30:45"}})
                                                 << with({{"date", "2021-05-03 12:30"}}) << 4 << false << QStringList{};
        QTest::newRow("v2.2 date changed in its day") << with({{"date", "2001-05-03 12:30"}})
                                                      << with({{"date", "2001-05-04 12:30"}}) << 2 << false
                                                      << QStringList{"date"};
        // Private data as ffprobe reports it, under an id3v2_priv key with escaped bytes.
        QTest::newRow("private data changed") << with({{"id3v2_priv.owner.example", "\\x00\\x01"}})
                                              << with({{"id3v2_priv.owner.example", "\\x00\\x02"}}) << 4 << false
                                              << QStringList{"id3v2_priv.owner.example"};
        // With privateByBytes set, private keys are left out of this comparison, so a copy without
        // them loses nothing here.
        QTest::newRow("private data compared by its bytes instead")
            << with({{"id3v2_priv.owner.example", "\\x00\\x01"}}) << title << 4 << true << QStringList{};
        // Private keys being left out does not hide other changes: the title is still reported.
        QTest::newRow("title changed beside private data compared by its bytes")
            << with({{"id3v2_priv.owner.example", "\\x00\\x01"}}) << Tags{{"title", "Other"}} << 4 << true
            << QStringList{"title"};
    }

    void findsTagsFfmpegReadsChanged()
    {
        QFETCH(Tags, source);
        QFETCH(Tags, copy);
        QFETCH(int, sourceVersion);
        QFETCH(bool, privateByBytes);
        QFETCH(QStringList, lost);
        // The empty list means no ids are left out on purpose in these rows.
        QCOMPARE(TagCheck::lostTags(source, copy, TagCheck::Replaced{}, sourceVersion, {}, privateByBytes), lost);
    }

    void damagedTagSize_data()
    {
        QTest::addColumn<QByteArray>("tagBytes");
        QTest::addColumn<bool>("rename");
        // A v2.3 header whose syncsafe size claims 200 MiB, though only one frame and the audio
        // follow.
        const QByteArray past = QByteArray("ID3\x03\x00\x00", 6) + syncsafe(200 * 1024 * 1024)
            + frame23("TIT2", latin1("Night Drive"));
        // A v2.3 tag of 20 bytes with the extended header flag, whose extended header claims 4000
        // bytes. The 4 size bytes plus 16 zeros make up exactly the 20-byte body.
        const QByteArray extended = QByteArray("ID3\x03\x00\x40", 6) + syncsafe(20) + bigEndian(4000, 4)
            + QByteArray(16, '\0');
        // In place and renamed, so both save paths meet the damaged size.
        QTest::newRow("tag size past the end of the file, in place") << past << false;
        QTest::newRow("tag size past the end of the file, renamed") << past << true;
        // The extended header is damaged inside a tag whose own size is right.
        QTest::newRow("extended header past the end of the tag") << extended << false;
    }

    // Tries each damaged file without and with new tags. Both saves must throw the same plain
    // message, leave the file byte for byte, and make no other file, not even the rename target.
    void damagedTagSize()
    {
        // A clear message, never a left-over system error; the file as it was.
        QFETCH(QByteArray, tagBytes);
        QFETCH(bool, rename);
        QTemporaryDir folder(dir.filePath("damaged-XXXXXX"));
        QVERIFY(folder.isValid());
        const QString source = folder.filePath("Song.mp3");
        QVERIFY(Id3Fixtures::writeTagged(source, tagBytes, audio));
        QFile file(source);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray before = file.readAll();
        file.close();
        const QString destination = rename ? folder.filePath("Renamed.mp3") : source;
        // Both with and without tag writing, since a save that only copies the tag must refuse it
        // too.
        for (bool updateTags : {false, true}) {
            try {
                ArtworkService::commit(std::nullopt, QUrl::fromLocalFile(source), QUrl::fromLocalFile(destination),
                                       newTags, updateTags);
                QFAIL("a file with a damaged tag was saved");
            } catch (const TunelarchError &error) {
                // The same fixed text for every damage, with nothing taken from a system error.
                QCOMPARE(error.message(), QStringLiteral("The file's tag is damaged."));
            }
        }
        // The file was closed before the saves, so it is opened again to read what they left.
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
        // No Renamed.mp3 and no hidden temporary file after either try.
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"Song.mp3"});
    }
};

// A QCoreApplication-based main, so the tests need no GUI.
QTEST_GUILESS_MAIN(TagDamageTest)
#include "tst_tagdamage.moc"
