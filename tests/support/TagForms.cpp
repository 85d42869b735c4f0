/*
 * Builds raw tag bytes for test files and reads files back through several tools at once. The
 * builders cover ID3v2 frames and headers in forms 2.2 to 2.4, unsynchronisation, APE, ID3v1 and
 * Lyrics3 blocks. readingsOf gathers into one Readings the probe's format tags, the app's own
 * readInfo, TagLib's ID3v2, APE and ID3v1 properties, the pictures, the decoded samples and an
 * audio MD5. expectedAfter derives from such a reading what it should become after a rename, new
 * tags, a new cover, or tags and cover together. Fixture::make prepares the temporary folder and
 * media, and threeWays chooses which ways a table runs.
 */
#include "TagForms.h"

#include "Id3Fixtures.h"
#include "Mp3Fixtures.h"

#include "media/Probes.h"

#include <QDir>
#include <QFile>
#include <QtConcurrent>
#include <QJsonObject>
#include <QUrl>

#include <taglib/apetag.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tpropertymap.h>

namespace TagForms {

// Most significant byte first, `bytes` wide; bits above 8*bytes are dropped, so
// bigEndian(0x01020304, 3) gives 02 03 04.
QByteArray bigEndian(quint32 value, int bytes)
{
    QByteArray out;
    for (int i = bytes - 1; i >= 0; --i)
        out.append(char((value >> (8 * i)) & 0xFF));
    return out;
}

// Always four bytes, least significant first: 2000 (0x7D0) gives D0 07 00 00.
QByteArray littleEndian(quint32 value)
{
    QByteArray out;
    for (int i = 0; i < 4; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
    return out;
}

// A text frame body with encoding byte 0 ahead of the text; no terminator is added.
QByteArray latin1(const char *text)
{
    return QByteArray(1, '\0') + QByteArray(text);
}

// Encoding byte 3, then the UTF-8 text, unterminated.
QByteArray utf8(const QString &text)
{
    return QByteArray(1, '\x03') + text.toUtf8();
}

// ID3v2.2 frame layout: the id as given, a plain three-byte size, and no flag bytes.
QByteArray frame22(const char *id, const QByteArray &body)
{
    return QByteArray(id) + bigEndian(quint32(body.size()), 3) + body;
}

// ID3v2.3 frame layout: id, plain four-byte size, two zero flag bytes.
QByteArray frame23(const char *id, const QByteArray &body)
{
    return QByteArray(id) + bigEndian(quint32(body.size()), 4) + QByteArray(2, '\0') + body;
}

// ID3v2.4 frame layout: the size is syncsafe unless plainSize asks for a plain big-endian one;
// then a zero status byte and the given format-flag byte.
QByteArray frame24(const char *id, const QByteArray &body, bool plainSize, char formatFlags)
{
    return QByteArray(id)
        + (plainSize ? bigEndian(quint32(body.size()), 4) : Id3Fixtures::syncsafe(quint32(body.size())))
        + QByteArray(1, '\0') + QByteArray(1, formatFlags) + body;
}

// "ID3", major version, revision 0, flags, then a syncsafe size that counts body plus padding; a
// 10-byte body with padding 20 declares 30, followed by 20 zero bytes.
QByteArray tag(int version, const QByteArray &body, char flags, int padding)
{
    return QByteArray("ID3") + char(version) + '\0' + flags + Id3Fixtures::syncsafe(quint32(body.size() + padding))
        + body + QByteArray(padding, '\0');
}

// Inserts a zero after each 0xFF that ends the data or is followed by 0xE0 or above or by zero: FF
// E0 becomes FF 00 E0, FF 00 becomes FF 00 00.
QByteArray unsynchronised(const QByteArray &data)
{
    QByteArray out;
    for (qsizetype i = 0; i < data.size(); ++i) {
        out.append(data[i]);
        if (uchar(data[i]) == 0xFF && (i + 1 == data.size() || uchar(data[i + 1]) >= 0xE0 || data[i + 1] == '\0'))
            out.append('\0');
    }
    return out;
}

// Id, a space and the body in lowercase hex.
QString hex(const char *id, const QByteArray &body)
{
    return QString::fromLatin1(id) + QLatin1Char(' ') + QString::fromLatin1(body.toHex());
}

// Each item holds value size and item flags (0 text, 2 binary) little-endian, then key, a zero and
// the value. The size field counts the items plus the 32-byte footer, never the header. With a
// header, the header carries "has header" and "is header" bits, while the footer carries only "has
// header"; without one, the footer's flags are 0.
QByteArray apeTag(const QList<QPair<QByteArray, QByteArray>> &items, bool header,
                  const QList<QPair<QByteArray, QByteArray>> &binaryItems)
{
    QByteArray body;
    for (const auto &[key, value] : items)
        body += littleEndian(quint32(value.size())) + littleEndian(0) + key + '\0' + value;
    for (const auto &[key, value] : binaryItems)
        body += littleEndian(quint32(value.size())) + littleEndian(2) + key + '\0' + value;
    const auto frame = [&](quint32 flags) {
        return QByteArray("APETAGEX") + littleEndian(2000) + littleEndian(quint32(body.size() + 32))
            + littleEndian(quint32(items.size() + binaryItems.size())) + littleEndian(flags) + QByteArray(8, '\0');
    };
    return header ? frame(0xA0000000u) + body + frame(0x80000000u) : body + frame(0);
}

// 128 bytes: "TAG", fields cut or zero-padded to 30, 30, 30 and 4, a 28-byte comment, a zero byte
// and the track byte in the ID3v1.1 form, then the genre byte.
QByteArray id3v1Tag(const char *title, const char *artist, const char *album, const char *year, const char *comment,
                    int track, int genre)
{
    const auto field = [](const char *text, int size) { return QByteArray(text).leftJustified(size, '\0', true); };
    return "TAG" + field(title, 30) + field(artist, 30) + field(album, 30) + field(year, 4) + field(comment, 28)
        + '\0' + char(track) + char(genre);
}

// Lyrics3 v2: an IND field of length 2 and an LYR field with a five-digit length, then a six-digit
// size and the LYRICS200 marker. The size counts from LYRICSBEGIN on, so 4 bytes of lyrics give
// 11+8+2+3+5+4 = 33, written 000033.
QByteArray lyrics3(const QByteArray &lyrics)
{
    const QByteArray body = "LYRICSBEGIN" + QByteArray("IND00002") + "10" + "LYR"
        + QByteArray::number(lyrics.size()).rightJustified(5, '0') + lyrics;
    return body + QByteArray::number(body.size()).rightJustified(6, '0') + "LYRICS200";
}

// Lyrics3 v1: only the text between its markers, with no size field.
QByteArray lyrics3v1(const QByteArray &lyrics)
{
    return "LYRICSBEGIN" + lyrics + "LYRICSEND";
}

// A missing format or tags object gives an empty map, and a non-string value becomes an empty
// string.
Tags formatTags(const QString &path)
{
    Tags out;
    const QJsonObject tags = Mp3Fixtures::probe(path).value("format").toObject().value("tags").toObject();
    for (auto it = tags.begin(); it != tags.end(); ++it)
        out.insert(it.key(), it.value().toString());
    return out;
}

QStringList taglibFrames(const QString &path)
{
    // The false skips reading audio properties; only the tags are needed.
    TagLib::MPEG::File file(QFile::encodeName(path).constData(), false);
    QStringList out;
    TagLib::ID3v2::Tag *tag = file.ID3v2Tag(false);
    if (!tag)
        return out;
    for (TagLib::ID3v2::Frame *frame : tag->frameList()) {
        const QByteArray id(frame->frameID().data(), int(frame->frameID().size()));
        // Ids that are not four characters are left out; each line is the id, a space and TagLib's
        // text of the frame as UTF-8.
        if (id.size() == 4)
            out.append(QString::fromLatin1(id) + QLatin1Char(' ')
                       + QString::fromStdString(frame->toString().to8Bit(true)));
    }
    return out;
}

namespace {

// Each property key with all of its values, converted from TagLib strings as UTF-8.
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

} // namespace

Readings readingsOf(const QString &path)
{
    Readings out;
    // The tools' readings side by side.
    QFuture<qint64> samples = QtConcurrent::run([path] { return Mp3Fixtures::decodedSamples(path); });
    QFuture<QString> md5 = QtConcurrent::run([path] { return Mp3Fixtures::audioStreamMd5(path); });
    out.probed = formatTags(path);
    try {
        out.app = ArtworkService::readInfo(QUrl::fromLocalFile(path));
    } catch (const TunelarchError &error) {
        // An unreadable file is recorded in the title instead of throwing, so the comparison fails
        // showing the message.
        out.app.title = QStringLiteral("unreadable: ") + error.message();
    }
    {
        // The block closes the TagLib file before the file is read again below.
        TagLib::MPEG::File file(QFile::encodeName(path).constData(), false);
        if (file.hasID3v2Tag())
            out.id3v2 = valuesOf(file.ID3v2Tag(false)->properties());
        if (file.hasAPETag())
            out.ape = valuesOf(file.APETag(false)->properties());
        if (file.hasID3v1Tag())
            out.id3v1 = valuesOf(file.ID3v1Tag(false)->properties());
    }
    // Pictures stay empty when no tag is read.
    if (const std::optional<Id3Fixtures::Tag> tag = Id3Fixtures::readTag(path))
        out.pictures = tag->pictures;
    out.samples = samples.result();
    out.audioMd5 = md5.result();
    return out;
}

// Keeps letters and digits, lowercased: "New_Title 2.mp3" gives "newtitle2mp3".
QString letters(const QString &name)
{
    QString out;
    for (const QChar c : name)
        if (c.isLetterOrNumber())
            out.append(c.toLower());
    return out;
}

// Walks ID3v2 tags lying back to back at the start: each adds a 10-byte header, its syncsafe size,
// and 10 more when a v2.4 tag sets flag 0x10 for a footer. One tag of size 100 gives 110. It stops
// where "ID3" is absent or fewer than 10 bytes remain.
qint64 leadingTagsSize(const QByteArray &bytes)
{
    qint64 at = 0;
    while (bytes.size() >= at + 10 && bytes.mid(at, 3) == "ID3") {
        const auto *h = reinterpret_cast<const uchar *>(bytes.constData() + at);
        const qint64 size = qint64(h[6] & 0x7f) << 21 | qint64(h[7] & 0x7f) << 14 | qint64(h[8] & 0x7f) << 7
            | qint64(h[9] & 0x7f);
        at += 10 + size + (h[3] == 4 && (h[5] & 0x10) ? 10 : 0);
    }
    return at;
}

// Empty both when the file cannot be opened and when it is empty.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool Fixture::make()
{
    if (!dir.isValid())
        return false;
    // Temporary files made through TMPDIR then land in the fixture's folder, where leftovers()
    // looks.
    qputenv("TMPDIR", QFile::encodeName(dir.path()));
    audios = Mp3Fixtures::untaggedAudios(2, Mp3Fixtures::encodings());
    coverPng = Mp3Fixtures::image(Mp3Fixtures::Picture{700, 700, Mp3Fixtures::PictureCodec::png});
    jpeg = Mp3Fixtures::image(Mp3Fixtures::Picture{500, 500});
    // False when any media failed or the JPEG lacks the FF D8 start marker.
    return !audios.isEmpty() && !coverPng.isEmpty() && jpeg.startsWith("\xFF\xD8");
}

QStringList Fixture::leftovers() const
{
    // Files, hidden ones included, in the fixture's folder whose names start with ".tunelarch-" or
    // "tunelarch-".
    return QDir(dir.path()).entryList({".tunelarch-*", "tunelarch-*"}, QDir::Files | QDir::Hidden);
}

const QList<QPair<Way, const char *>> &threeWays()
{
    // CTest runs the long tables one way at a time, each as a test of its
    // own (TUNELARCH_TEST_WAY: "rename", "tags" or "cover"); run by hand, a
    // binary takes all three.
    static const QList<QPair<Way, const char *>> ways = [] {
        const QList<QPair<Way, const char *>> all{
            {Way::rename, "new name only"}, {Way::tags, "new tags"}, {Way::cover, "new cover"}};
        const QByteArray only = qgetenv("TUNELARCH_TEST_WAY");
        if (only.isEmpty())
            return all;
        QList<QPair<Way, const char *>> chosen;
        for (const auto &way : all)
            if ((way.first == Way::rename && only == "rename") || (way.first == Way::tags && only == "tags")
                || (way.first == Way::cover && only == "cover"))
                chosen << way;
        // An unknown value stops the binary rather than running no rows.
        if (chosen.isEmpty())
            qFatal("TUNELARCH_TEST_WAY is \"%s\"; it takes rename, tags or cover", only.constData());
        return chosen;
    }();
    return ways;
}

TrackInfo newTags()
{
    // The values each tag-writing way sets; expectedAfter expects exactly these.
    return TrackInfo{"New Artist", "New Title", "New Album", "New AA", "Jazz", "2024"};
}

CoverMatch coverWithIds(const QByteArray &image)
{
    // Fixed ids that expectedAfter looks for as the MusicBrainz tags under Way::tagsAndCover.
    CoverMatch cover;
    cover.data = image;
    cover.recordingID = QStringLiteral("rec-1");
    cover.releaseID = QStringLiteral("rel-2");
    cover.releaseGroupID = QStringLiteral("group-3");
    return cover;
}

Readings expectedAfter(const Readings &before, Way way, bool apeTakesNewValues, bool id3v1TakesNewValues)
{
    Readings expected = before;
    // The probe's encoder tag is not compared in any way, rename included.
    expected.probed.remove(QStringLiteral("encoder"));
    if (way == Way::rename)
        return expected;
    // A file that gets an ID3v2 tag of its own has its ID3v1 values in it
    // too, as other readers then look there only.
    if (before.id3v2.isEmpty())
        expected.id3v2 = before.id3v1;
    if (way == Way::cover)
        return expected;
    // Old values under these names are removed before the new ones go in.
    const QStringList written{"title", "artist", "album", "albumartist", "genre", "date"};
    QStringList ids;
    if (way == Way::tagsAndCover)
        ids = {"musicbrainzalbumid", "musicbrainzreleasegroupid", "musicbrainztrackid"};
    expected.app = newTags();
    expected.probed = withoutNames(expected.probed, written + ids);
    expected.probed.insert({{"title", "New Title"}, {"artist", "New Artist"}, {"album", "New Album"},
                            {"album_artist", "New AA"}, {"genre", "Jazz"}, {"date", "2024"}});
    expected.id3v2 = withoutNames(expected.id3v2, written + ids);
    expected.id3v2.insert({{"TITLE", {"New Title"}}, {"ARTIST", {"New Artist"}}, {"ALBUM", {"New Album"}},
                           {"ALBUMARTIST", {"New AA"}}, {"GENRE", {"Jazz"}}, {"DATE", {"2024"}}});
    if (way == Way::tagsAndCover) {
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
    QList<Values *> taking;
    if (apeTakesNewValues)
        taking.append(&expected.ape);
    if (id3v1TakesNewValues)
        taking.append(&expected.id3v1);
    // Tags at the end only change keys they already hold, and MusicBrainz keys only with
    // tagsAndCover: under Way::tags, an APE tag with TITLE and MUSICBRAINZ_TRACKID gets New Title
    // but keeps its track id, and an ID3v1 without ALBUMARTIST gains none.
    for (Values *tag : taking)
        for (auto it = news.begin(); it != news.end(); ++it)
            if (tag->contains(it.key()) && (way == Way::tagsAndCover || !it.key().startsWith("MUSICBRAINZ")))
                tag->insert(it.key(), it.value());
    return expected;
}

} // namespace TagForms
