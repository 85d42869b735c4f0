#include "media/TrailingTags.h"

#include <QByteArrayView>
#include <QFile>

#include <taglib/apefooter.h>
#include <taglib/apetag.h>
#include <taglib/id3v1tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tpropertymap.h>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace TrailingTags {

namespace {

// ---- Bytes ------------------------------------------------------------------

qint64 sizeOf(int fd)
{
    struct stat info;
    return ::fstat(fd, &info) == 0 ? qint64(info.st_size) : -1;
}

// `size` bytes at `offset`, fewer where the file ends; nothing when it
// cannot be read.
std::optional<QByteArray> bytesAt(int fd, qint64 offset, qint64 size)
{
    QByteArray out(std::max<qint64>(size, 0), Qt::Uninitialized);
    qint64 done = 0;
    while (done < out.size()) {
        const ssize_t n = ::pread(fd, out.data() + done, size_t(out.size() - done), off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        done += n;
    }
    out.truncate(done);
    return out;
}

bool holdsAt(int fd, qint64 offset, QByteArrayView marker)
{
    const std::optional<QByteArray> bytes = bytesAt(fd, offset, marker.size());
    return bytes && *bytes == marker;
}

// Whether the file of `size` bytes ends with an ID3v1 tag: "TAG" at the
// start of its last 128 bytes that is not the end of an APE footer's
// "APETAGEX", as TagLib reads it.
bool holdsId3v1(int fd, qint64 size)
{
    return holdsAt(fd, size - 128, "TAG") && !(size >= 131 && holdsAt(fd, size - 131, "APETAGEX"));
}

quint32 littleEndian(const QByteArray &bytes, qsizetype at)
{
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData()) + at;
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

// ---- APE --------------------------------------------------------------------

constexpr qint64 apeFooterSize = 32;
constexpr quint32 apeHasHeader = 1u << 31;
constexpr quint32 apeIsHeader = 1u << 29;

// Whether `items` begins with `count` well-formed APE items: a value size
// and flags, a key of printable ASCII ended by a zero byte, the value.
bool apeItemsParse(const QByteArray &items, quint32 count)
{
    qsizetype at = 0;
    for (quint32 i = 0; i < count; ++i) {
        if (at + 9 > items.size())
            return false;
        const qint64 valueSize = littleEndian(items, at);
        at += 8;
        const qsizetype keyEnd = items.indexOf('\0', at);
        if (keyEnd < 0 || keyEnd == at || keyEnd - at > 255)
            return false;
        for (qsizetype k = at; k < keyEnd; ++k)
            if (uchar(items.at(k)) < 0x20 || uchar(items.at(k)) > 0x7E)
                return false;
        at = keyEnd + 1;
        if (valueSize > items.size() - at)
            return false;
        at += qsizetype(valueSize);
    }
    return true;
}

// An APE tag whose footer ends at `end`.
std::optional<Block> apeEndingAt(int fd, qint64 end, qint64 from)
{
    if (end - apeFooterSize < from)
        return std::nullopt;
    const std::optional<QByteArray> footer = bytesAt(fd, end - apeFooterSize, apeFooterSize);
    if (!footer || footer->size() != apeFooterSize || !footer->startsWith("APETAGEX"))
        return std::nullopt;
    const quint32 version = littleEndian(*footer, 8);
    const qint64 tagSize = littleEndian(*footer, 12); // items and footer
    const quint32 count = littleEndian(*footer, 16);
    const quint32 flags = littleEndian(*footer, 20);
    if ((version != 1000 && version != 2000) || (flags & apeIsHeader) || tagSize < apeFooterSize
        || tagSize > end - from || (count == 0 && tagSize != apeFooterSize))
        return std::nullopt;
    const qint64 itemsAt = end - tagSize;
    const std::optional<QByteArray> items = bytesAt(fd, itemsAt, tagSize - apeFooterSize);
    if (!items || !apeItemsParse(*items, count))
        return std::nullopt;
    qint64 start = itemsAt;
    if ((flags & apeHasHeader) && start - apeFooterSize >= from) {
        const std::optional<QByteArray> header = bytesAt(fd, start - apeFooterSize, apeFooterSize);
        if (header && header->size() == apeFooterSize && header->startsWith("APETAGEX")
            && (littleEndian(*header, 20) & apeIsHeader))
            start -= apeFooterSize;
    }
    return Block{Kind::ape, start, end};
}

// ---- Lyrics3 ----------------------------------------------------------------

// A Lyrics3 block ending at `end`: v2 ("LYRICSBEGIN", fields, a six-digit
// size and "LYRICS200") or v1 (at most 5100 bytes of lyrics between
// "LYRICSBEGIN" and "LYRICSEND").
std::optional<Block> lyrics3EndingAt(int fd, qint64 end, qint64 from)
{
    if (end - 9 - 11 < from)
        return std::nullopt;
    const std::optional<QByteArray> marker = bytesAt(fd, end - 15, 15);
    if (!marker || marker->size() != 15)
        return std::nullopt;
    if (marker->endsWith("LYRICS200")) {
        bool digits = true;
        for (int i = 0; i < 6; ++i)
            digits = digits && marker->at(i) >= '0' && marker->at(i) <= '9';
        const qint64 start = end - 15 - marker->left(6).toLongLong();
        if (digits && start >= from && holdsAt(fd, start, "LYRICSBEGIN"))
            return Block{Kind::lyrics3, start, end};
        return std::nullopt;
    }
    if (!marker->endsWith("LYRICSEND"))
        return std::nullopt;
    const qint64 windowAt = std::max(from, end - 9 - 5100 - 11);
    const std::optional<QByteArray> window = bytesAt(fd, windowAt, end - 9 - windowAt);
    const qsizetype begin = window ? window->lastIndexOf("LYRICSBEGIN") : -1;
    // (Its lyrics are text without any byte 255.)
    if (begin < 0 || window->indexOf('\xFF', begin) >= 0)
        return std::nullopt;
    return Block{Kind::lyrics3, windowAt + begin, end};
}

// ---- An ID3v2 tag with a footer ----------------------------------------------

quint32 syncsafe(const QByteArray &bytes, qsizetype at)
{
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData()) + at;
    return quint32(p[0]) << 21 | quint32(p[1]) << 14 | quint32(p[2]) << 7 | quint32(p[3]);
}

bool syncsafeBytes(const QByteArray &bytes, qsizetype at)
{
    return !((bytes.at(at) | bytes.at(at + 1) | bytes.at(at + 2) | bytes.at(at + 3)) & 0x80);
}

std::optional<Block> id3v2EndingAt(int fd, qint64 end, qint64 from)
{
    if (end - 20 < from)
        return std::nullopt;
    const std::optional<QByteArray> footer = bytesAt(fd, end - 10, 10);
    if (!footer || footer->size() != 10 || !footer->startsWith("3DI") || footer->at(3) != 4
        || !syncsafeBytes(*footer, 6))
        return std::nullopt;
    const qint64 start = end - 20 - syncsafe(*footer, 6);
    if (start < from)
        return std::nullopt;
    const std::optional<QByteArray> header = bytesAt(fd, start, 10);
    if (!header || header->size() != 10 || !header->startsWith("ID3") || header->mid(3, 7) != footer->mid(3, 7))
        return std::nullopt;
    return Block{Kind::id3v2, start, end};
}

// ---- TagLib's readings ---------------------------------------------------------

QString text(const TagLib::String &s)
{
    return QString::fromStdString(s.to8Bit(true));
}

TagLib::String taglibText(const QString &s)
{
    return TagLib::String(s.toUtf8().constData(), TagLib::String::UTF8);
}

TagLib::ByteVector vector(const QByteArray &bytes)
{
    return TagLib::ByteVector(bytes.constData(), unsigned(bytes.size()));
}

QByteArray toBytes(const TagLib::ByteVector &v)
{
    return QByteArray(v.data(), qsizetype(v.size()));
}

QStringList texts(const TagLib::StringList &list)
{
    QStringList out;
    for (const TagLib::String &s : list)
        out.append(text(s));
    return out;
}

void add(QMap<QString, QStringList> &out, const QString &prefix, const TagLib::PropertyMap &map)
{
    for (auto it = map.begin(); it != map.end(); ++it)
        out.insert(prefix + text(it->first), texts(it->second));
}

// `values` with the readings of one tag (the keys under `prefix`) replaced.
void replaceTag(QMap<QString, QStringList> &values, const QString &prefix, const TagLib::PropertyMap &map)
{
    values.removeIf([&](const auto &it) { return it.key().startsWith(prefix); });
    add(values, prefix, map);
}

// Applies the changes to one tag's properties; the names of those that
// applied.
QStringList apply(TagLib::PropertyMap &map, const Changes &changes)
{
    QStringList applied;
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        const TagLib::String key = taglibText(it.key());
        if (!map.contains(key))
            continue;
        if (it.value().isEmpty())
            map.erase(key);
        else
            map.replace(key, TagLib::StringList(taglibText(it.value())));
        applied.append(it.key());
    }
    return applied;
}

// ID3v1 holds one value a field, in Latin-1, cut to the width of its field
// (30 bytes for title, artist, album and comment, 4 for the year), and its
// genre as a number of its fixed list. A character Latin-1 lacks goes in as
// "?" (TagLib would write the low byte of its code, another letter).
Changes forId3v1(const Changes &changes)
{
    Changes out;
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        QString value;
        for (const char32_t c : it.value().toUcs4())
            value.append(c > 0xff ? QChar(u'?') : QChar(char16_t(c)));
        out.insert(it.key(), value);
    }
    return out;
}

// An APE tag read from its bytes (a header, the items, the footer), as
// TagLib reads one in a file.
struct ApeTag : TagLib::APE::Tag {
    explicit ApeTag(const QByteArray &block)
    {
        footer()->setData(vector(block.right(apeFooterSize)));
        const qint64 tagSize = footer()->tagSize();
        parse(vector(block.mid(block.size() - tagSize, tagSize - apeFooterSize)));
    }
};

// An ID3v1 tag read from its 128 bytes.
struct Id3v1Tag : TagLib::ID3v1::Tag {
    explicit Id3v1Tag(const QByteArray &bytes) { parse(vector(bytes)); }
};

// ---- Rewriting them --------------------------------------------------------------

struct ApeItem {
    QByteArray bytes; // the whole item as stored
    QByteArray key;
    quint32 flags = 0;
};

QByteArray apeItem(const QByteArray &key, quint32 flags, const QByteArray &value)
{
    QByteArray out;
    for (const quint32 v : {quint32(value.size()), flags})
        for (int shift = 0; shift < 32; shift += 8)
            out.append(char((v >> shift) & 0xFF));
    return out + key + '\0' + value;
}

// The APE item key TagLib reads as a property of that name.
QByteArray apeKeyOf(const QString &property)
{
    static const QMap<QString, QByteArray> keys{{"TRACKNUMBER", "TRACK"}, {"DATE", "YEAR"},
                                                {"ALBUMARTIST", "ALBUM ARTIST"}, {"DISCNUMBER", "DISC"},
                                                {"MIXARTIST", "REMIXER"}};
    return keys.value(property, property.toUtf8());
}

// Whether TagLib reads the APE item `key` as the property `property`: under
// the APE key for it ("Album Artist", "Year") or under the property's own
// name ("ALBUMARTIST", "Date"), in any letter case.
bool apeKeyReadsAs(const QByteArray &key, const QString &property)
{
    const QByteArray upper = key.toUpper();
    return upper == apeKeyOf(property).toUpper() || upper == property.toUtf8().toUpper();
}

void putLittleEndian(QByteArray &bytes, qsizetype at, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char((value >> (8 * i)) & 0xFF);
}

// The APE tag `block` (as found: a header, the items, the footer) with the
// text items the changes name holding the new values (gone for an empty
// one), every other item as it was, byte for byte and in its place; nothing
// when no change applies.
std::optional<QByteArray> apeWithChanges(const QByteArray &block, const Changes &changes)
{
    const QByteArray footer = block.right(apeFooterSize);
    const qint64 tagSize = littleEndian(footer, 12);
    const quint32 count = littleEndian(footer, 16);
    const qsizetype itemsAt = block.size() - tagSize;
    const QByteArray items = block.mid(itemsAt, tagSize - apeFooterSize);
    QList<ApeItem> list;
    qsizetype at = 0;
    for (quint32 i = 0; i < count && at + 9 <= items.size(); ++i) {
        const qsizetype valueSize = littleEndian(items, at);
        const quint32 flags = littleEndian(items, at + 4);
        const qsizetype keyEnd = items.indexOf('\0', at + 8);
        const qsizetype end = keyEnd + 1 + valueSize;
        list.append(ApeItem{items.mid(at, end - at), items.mid(at + 8, keyEnd - at - 8), flags});
        at = end;
    }
    const QByteArray slack = items.mid(at);
    bool any = false;
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        bool placed = it.value().isEmpty();
        for (qsizetype i = 0; i < list.size(); ++i) {
            ApeItem &item = list[i];
            if (!apeKeyReadsAs(item.key, it.key()) || ((item.flags >> 1) & 3) != 0)
                continue; // another key, or not text
            any = true;
            if (!placed) {
                item.bytes = apeItem(item.key, item.flags, it.value().toUtf8());
                placed = true;
            } else {
                list.removeAt(i--);
            }
        }
    }
    if (!any)
        return std::nullopt;
    QByteArray body;
    for (const ApeItem &item : list)
        body += item.bytes;
    body += slack;
    QByteArray newFooter = footer;
    putLittleEndian(newFooter, 12, quint32(body.size() + apeFooterSize));
    putLittleEndian(newFooter, 16, quint32(list.size()));
    QByteArray header;
    if (itemsAt == apeFooterSize) {
        header = block.left(apeFooterSize);
        putLittleEndian(header, 12, quint32(body.size() + apeFooterSize));
        putLittleEndian(header, 16, quint32(list.size()));
    }
    return header + body + newFooter;
}

// Where an ID3v1 field lies in the tag's 128 bytes, by TagLib's property name.
std::pair<int, int> id3v1Field(const QString &property)
{
    static const QMap<QString, std::pair<int, int>> fields{
        {"TITLE", {3, 30}}, {"ARTIST", {33, 30}}, {"ALBUM", {63, 30}}, {"DATE", {93, 4}},
        {"COMMENT", {97, 30}}, {"TRACKNUMBER", {125, 2}}, {"GENRE", {127, 1}}};
    return fields.value(property, {0, 0});
}

// The ID3v1 tag `bytes` with the fields the changes name holding the new
// values as far as they fit, every other byte as it was; nothing when no
// change applies.
std::optional<QByteArray> id3v1WithChanges(const QByteArray &bytes, const Changes &changes)
{
    Id3v1Tag tag(bytes);
    TagLib::PropertyMap map = tag.properties();
    const QStringList applied = apply(map, forId3v1(changes));
    if (applied.isEmpty())
        return std::nullopt;
    tag.setProperties(map);
    const QByteArray rendered = toBytes(tag.render());
    QByteArray out = bytes;
    for (const QString &property : applied) {
        const auto [at, length] = id3v1Field(property);
        out.replace(at, length, rendered.mid(at, length));
    }
    return out;
}

} // namespace

QList<Block> locate(int fd, qint64 from)
{
    QList<Block> out;
    const qint64 size = sizeOf(fd);
    if (size < 0)
        return out;
    qint64 end = size;
    if (size - 128 >= from && holdsId3v1(fd, size)) {
        out.prepend(Block{Kind::id3v1, size - 128, size});
        end = size - 128;
        if (end - 227 >= from && holdsAt(fd, end - 227, "TAG+")) {
            out.prepend(Block{Kind::id3v1Extension, end - 227, end});
            end -= 227;
        }
    }
    for (;;) {
        std::optional<Block> block = apeEndingAt(fd, end, from);
        if (!block)
            block = lyrics3EndingAt(fd, end, from);
        if (!block)
            block = id3v2EndingAt(fd, end, from);
        if (!block)
            break;
        out.prepend(*block);
        end = block->start;
    }
    return out;
}

QMap<QString, QStringList> values(const QString &path)
{
    QMap<QString, QStringList> out;
    TagLib::MPEG::File file(QFile::encodeName(path).constData(), false);
    if (!file.isValid())
        return out;
    if (file.hasAPETag())
        add(out, QStringLiteral("APE:"), file.APETag(false)->properties());
    if (file.hasID3v1Tag())
        add(out, QStringLiteral("ID3v1:"), file.ID3v1Tag(false)->properties());
    return out;
}

QList<QPair<QString, QString>> id3v1AsFfmpegReadsIt(const QString &path)
{
    QList<QPair<QString, QString>> out;
    TagLib::MPEG::File file(QFile::encodeName(path).constData(), false);
    if (!file.isValid() || !file.hasID3v1Tag())
        return out;
    const TagLib::ID3v1::Tag *tag = file.ID3v1Tag(false);
    const auto put = [&](const char *name, const QString &value) {
        if (!value.trimmed().isEmpty())
            out.append({QLatin1String(name), value.trimmed()});
    };
    put("title", text(tag->title()));
    put("artist", text(tag->artist()));
    put("album", text(tag->album()));
    put("date", tag->year() ? QString::number(tag->year()) : QString());
    put("comment", text(tag->comment()));
    put("track", tag->track() ? QString::number(tag->track()) : QString());
    put("genre", text(tag->genre()));
    return out;
}

std::optional<End> rewrittenEnd(int fd, qint64 audioEnd, const Changes &changes)
{
    const qint64 size = sizeOf(fd);
    if (size < 0 || audioEnd < 0 || audioEnd > size)
        return std::nullopt;
    const std::optional<QByteArray> tail = bytesAt(fd, audioEnd, size - audioEnd);
    if (!tail || tail->size() != size - audioEnd)
        return std::nullopt;
    End out;
    if (tail->isEmpty())
        return out;
    out.values = values(QStringLiteral("/proc/self/fd/%1").arg(fd));
    // Where TagLib looks for them: the last 128 bytes, and an APE footer
    // before those or at the very end.
    const bool taglibId3v1 = size >= 128 && holdsId3v1(fd, size);
    const qint64 taglibApeEnd = taglibId3v1 ? size - 128 : size;
    const bool taglibApe = taglibApeEnd >= apeFooterSize && holdsAt(fd, taglibApeEnd - apeFooterSize, "APETAGEX");

    qint64 at = audioEnd;
    const auto piece = [&](qint64 from, qint64 to) { return tail->mid(from - audioEnd, to - from); };
    for (const Block &block : locate(fd, audioEnd)) {
        out.bytes += piece(at, block.start);
        QByteArray bytes = piece(block.start, block.end);
        if (block.kind == Kind::ape) {
            if (const std::optional<QByteArray> rewritten = apeWithChanges(bytes, changes)) {
                bytes = *rewritten;
                if (taglibApe && block.end == taglibApeEnd)
                    replaceTag(out.values, QStringLiteral("APE:"), ApeTag(bytes).properties());
            }
        } else if (block.kind == Kind::id3v1 && block.end == size) {
            if (const std::optional<QByteArray> rewritten = id3v1WithChanges(bytes, changes)) {
                bytes = *rewritten;
                replaceTag(out.values, QStringLiteral("ID3v1:"), Id3v1Tag(bytes).properties());
            }
        }
        out.bytes += bytes;
        at = block.end;
    }
    out.bytes += piece(at, size);
    return out;
}

} // namespace TrailingTags
