#include "media/Id3Tag.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringDecoder>

#include <taglib/chapterframe.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2header.h>
#include <taglib/tableofcontentsframe.h>
#include <taglib/textidentificationframe.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <zlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Id3 {

QByteArray v23Name(const QByteArray &id)
{
    static const QHash<QByteArray, QByteArray> names{
        {"BUF", "RBUF"}, {"CNT", "PCNT"}, {"COM", "COMM"}, {"CRA", "AENC"}, {"EQU", "EQUA"}, {"ETC", "ETCO"},
        {"GEO", "GEOB"}, {"IPL", "IPLS"}, {"MCI", "MCDI"}, {"MLL", "MLLT"}, {"POP", "POPM"}, {"REV", "RVRB"},
        {"RVA", "RVAD"}, {"SLT", "SYLT"}, {"STC", "SYTC"}, {"TAL", "TALB"}, {"TBP", "TBPM"}, {"TCM", "TCOM"},
        {"TCO", "TCON"}, {"TCR", "TCOP"}, {"TDA", "TDAT"}, {"TDY", "TDLY"}, {"TEN", "TENC"}, {"TFT", "TFLT"},
        {"TIM", "TIME"}, {"TKE", "TKEY"}, {"TLA", "TLAN"}, {"TLE", "TLEN"}, {"TMT", "TMED"}, {"TOA", "TOPE"},
        {"TOF", "TOFN"}, {"TOL", "TOLY"}, {"TOR", "TORY"}, {"TOT", "TOAL"}, {"TP1", "TPE1"}, {"TP2", "TPE2"},
        {"TP3", "TPE3"}, {"TP4", "TPE4"}, {"TPA", "TPOS"}, {"TPB", "TPUB"}, {"TRC", "TSRC"}, {"TRD", "TRDA"},
        {"TRK", "TRCK"}, {"TSI", "TSIZ"}, {"TSS", "TSSE"}, {"TT1", "TIT1"}, {"TT2", "TIT2"}, {"TT3", "TIT3"},
        {"TXT", "TEXT"}, {"TXX", "TXXX"}, {"TYE", "TYER"}, {"UFI", "UFID"}, {"ULT", "USLT"}, {"WAF", "WOAF"},
        {"WAR", "WOAR"}, {"WAS", "WOAS"}, {"WCM", "WCOM"}, {"WCP", "WCOP"}, {"WPB", "WPUB"}, {"WXX", "WXXX"},
        // Written by iTunes and others, with the v2.3 forms they use.
        {"TCP", "TCMP"}, {"TS2", "TSO2"}, {"TSA", "TSOA"}, {"TSC", "TSOC"}, {"TSP", "TSOP"}, {"TST", "TSOT"}};
    return names.value(id);
}

namespace {

constexpr qint64 largestTag = (qint64(1) << 28) + 20;

quint32 syncsafe(const uchar *p)
{
    return (quint32(p[0] & 0x7f) << 21) | (quint32(p[1] & 0x7f) << 14) | (quint32(p[2] & 0x7f) << 7) | (p[3] & 0x7f);
}

quint32 bigEndian(const uchar *p, int bytes)
{
    quint32 v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | p[i];
    return v;
}

QByteArray syncsafeBytes(quint32 value)
{
    QByteArray out(4, '\0');
    for (int i = 3; i >= 0; --i) {
        out[i] = char(value & 0x7f);
        value >>= 7;
    }
    return out;
}

bool validId(const uchar *p, int length)
{
    for (int i = 0; i < length; ++i)
        if (!((p[i] >= 'A' && p[i] <= 'Z') || (p[i] >= '0' && p[i] <= '9')))
            return false;
    return true;
}

bool readAt(int fd, qint64 offset, char *buffer, qint64 size)
{
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, buffer + done, size_t(size - done), off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            errno = EIO; // the file is shorter than it was a moment ago
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Undoes the tag-wide unsynchronisation of v2.2 and v2.3 tags (FF 00 -> FF).
QByteArray resynchronised(const QByteArray &data)
{
    QByteArray out;
    out.reserve(data.size());
    for (qsizetype i = 0; i < data.size(); ++i) {
        out.append(data[i]);
        if (uchar(data[i]) == 0xFF && i + 1 < data.size() && data[i + 1] == '\0')
            ++i;
    }
    return out;
}

// TagLib's reading of the size of the v2.4 frame that `data` starts with:
// syncsafe (or the plain number when a byte of it has the high bit set),
// and over 127 bytes the plain number instead when a frame id follows
// that one and none follows the first (as some writers put v2.3 sizes
// into v2.4 tags). Read here from the bytes in place: handing TagLib a
// copy of a frame of many megabytes only for its size costs more than
// reading the frame.
qint64 v24FrameSize(QByteArrayView data)
{
    if (data.size() < 10)
        return 0;
    const auto *d = reinterpret_cast<const uchar *>(data.constData());
    const qint64 plain = bigEndian(d + 4, 4);
    const bool syncsafeSize = !((d[4] | d[5] | d[6] | d[7]) & 0x80);
    qint64 size = syncsafeSize ? qint64(syncsafe(d + 4)) : plain;
    const auto idAt = [&](qint64 at) {
        return at >= 0 && at + 4 <= data.size() && validId(d + at, 4);
    };
    if (size > 127 && !idAt(size + 10) && idAt(plain + 10))
        size = plain;
    return size;
}

// TagLib keeps a frame's header to itself and its tag; the version a frame
// is rendered in lives there.
struct FrameHeader : TagLib::ID3v2::Frame {
    static TagLib::ID3v2::Frame::Header *of(const TagLib::ID3v2::Frame &frame)
    {
        return (frame.*(&FrameHeader::header))();
    }
};

QByteArray render(TagLib::ID3v2::Frame &frame)
{
    FrameHeader::of(frame)->setVersion(3);
    // Frames inside chapters and tables of contents follow their parent.
    if (auto *chapter = dynamic_cast<TagLib::ID3v2::ChapterFrame *>(&frame))
        for (TagLib::ID3v2::Frame *inner : chapter->embeddedFrameList())
            FrameHeader::of(*inner)->setVersion(3);
    if (auto *toc = dynamic_cast<TagLib::ID3v2::TableOfContentsFrame *>(&frame))
        for (TagLib::ID3v2::Frame *inner : toc->embeddedFrameList())
            FrameHeader::of(*inner)->setVersion(3);
    const TagLib::ByteVector bytes = frame.render();
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

QByteArray textFrame(const char *id, const QString &text)
{
    TagLib::ID3v2::TextIdentificationFrame frame(TagLib::ByteVector(id, 4), TagLib::String::Latin1);
    frame.setText(TagLib::String(text.toUtf8().constData(), TagLib::String::UTF8));
    return render(frame);
}

// The v2.4 timestamp as v2.3 writes it (TYER, TDAT, TIME), or nothing when
// the text is not a timestamp.
std::optional<QList<QByteArray>> splitTimestamp(const QString &text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^(\\d{4})(?:-(\\d{2})(?:-(\\d{2})(?:T(\\d{2})(?::(\\d{2})(?::\\d{2})?)?)?)?)?$"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    QList<QByteArray> frames{textFrame("TYER", m.captured(1))};
    if (m.capturedLength(3) > 0)
        frames.append(textFrame("TDAT", m.captured(3) + m.captured(2)));
    if (m.capturedLength(5) > 0)
        frames.append(textFrame("TIME", m.captured(4) + m.captured(5)));
    return frames;
}

QByteArray v23Frame(const QByteArray &id, const QByteArray &content, char statusFlags = 0, char formatFlags = 0);

// Whether zlib data inflates to exactly `size` bytes.
bool inflates(const QByteArray &data, quint32 size)
{
    QByteArray out(qsizetype(size), Qt::Uninitialized);
    uLongf length = size;
    return ::uncompress(reinterpret_cast<Bytef *>(out.data()), &length,
                        reinterpret_cast<const Bytef *>(data.constData()), uLong(data.size()))
        == Z_OK
        && length == size;
}

// A v2.4 frame that TagLib cannot carry into v2.3 with its meaning, as its
// v2.3 form byte for byte: one in a group, encrypted, compressed data that
// does not inflate, or one with status flags. Nothing when it needs no such
// care.
std::optional<QByteArray> keptAsStored(const QByteArray &raw)
{
    const uchar status = uchar(raw.at(8));
    const uchar format = uchar(raw.at(9));
    const bool grouped = format & 0x40, compressed = format & 0x08, encrypted = format & 0x04;
    const bool unsynchronised = format & 0x02, withLength = format & 0x01;
    QByteArray body = raw.mid(10);
    qsizetype pos = 0;
    QByteArray group, method;
    quint32 length = 0;
    if (grouped)
        group = body.mid(pos++, 1);
    if (encrypted)
        method = body.mid(pos++, 1);
    if (withLength) {
        if (body.size() < pos + 4)
            return std::nullopt;
        length = syncsafe(reinterpret_cast<const uchar *>(body.constData()) + pos);
        pos += 4;
    }
    if (pos > body.size())
        return std::nullopt;
    QByteArray data = body.mid(pos);
    if (unsynchronised)
        data = resynchronised(data);
    const bool keepCompressed = compressed && (encrypted || !inflates(data, length));
    if (!grouped && !encrypted && !keepCompressed && (status & 0x70) == 0)
        return std::nullopt;
    if (compressed && !keepCompressed) {
        // Inflated, the frame is an ordinary one in a group.
        QByteArray plain(qsizetype(length), Qt::Uninitialized);
        uLongf size = length;
        ::uncompress(reinterpret_cast<Bytef *>(plain.data()), &size, reinterpret_cast<const Bytef *>(data.constData()),
                     uLong(data.size()));
        data = plain;
    }
    // v2.3 puts the inflated size, the encryption method and the group in
    // this order before the data.
    QByteArray content;
    if (keepCompressed) {
        for (int shift = 24; shift >= 0; shift -= 8)
            content.append(char(((length ? length : quint32(data.size())) >> shift) & 0xFF));
    }
    content += method + group + data;
    const char v23Status = char(((status & 0x40) ? 0x80 : 0) | ((status & 0x20) ? 0x40 : 0) | ((status & 0x10) ? 0x20 : 0));
    const char v23Format = char((keepCompressed ? 0x80 : 0) | (encrypted ? 0x40 : 0) | (grouped ? 0x20 : 0));
    return v23Frame(raw.left(4), content, v23Status, v23Format);
}

// A v2.4 user text frame without a description, which TagLib reads as one
// whose description is its value: as v2.3 in UTF-16, the values as stored.
std::optional<QByteArray> undescribedUserText(const QByteArray &raw)
{
    if (raw.left(4) != "TXXX" || raw.at(9) != 0 || raw.size() < 11)
        return std::nullopt;
    const char encoding = raw.at(10);
    const QByteArray body = raw.mid(11);
    const bool wide = encoding == 1 || encoding == 2;
    const bool empty = wide ? body.startsWith(QByteArray(2, '\0')) || body.startsWith("\xFF\xFE\0\0")
                                  || body.startsWith("\xFE\xFF\0\0")
                            : body.startsWith('\0');
    if (!empty)
        return std::nullopt;
    const QStringList values = textValues(Frame{v23Frame("TXXX", raw.mid(10))});
    QByteArray content(1, '\x01');
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (i > 0)
            content.append(QByteArray(2, '\0'));
        content.append("\xFF\xFE", 2);
        const QString &value = values.at(i);
        content.append(reinterpret_cast<const char *>(value.utf16()), value.size() * 2);
    }
    return v23Frame("TXXX", content);
}

// Whether a v2.4 user text frame (as stored) has an empty description: its
// text starts with the terminator. Unknown (false) for a compressed or
// encrypted one.
bool withoutDescription(const QByteArray &raw)
{
    if (raw.size() < 11)
        return false;
    const uchar flags = uchar(raw.at(9));
    if (flags & 0x0C)
        return false;
    // The group byte and the data length come before the text.
    const qsizetype start = 10 + ((flags & 0x40) ? 1 : 0) + ((flags & 0x01) ? 4 : 0);
    const QByteArrayView text = QByteArrayView(raw).sliced(std::min(start, raw.size()));
    if (text.size() < 2)
        return false;
    const bool wide = text.at(0) == 1 || text.at(0) == 2;
    return wide ? text.size() >= 3 && text.at(1) == 0 && text.at(2) == 0 : text.at(1) == 0;
}

QString decode(char encoding, QByteArrayView bytes, bool *littleEndian);
QList<QByteArrayView> pieces(char encoding, QByteArrayView bytes, int limit = -1);
QStringList strings(char encoding, QByteArrayView bytes);

// One frame of a v2.4 or v2.2 tag as v2.3 frames (usually one, none when it
// cannot be carried). `people` collects TIPL, TMCL and IPLS for one IPLS
// frame.
QList<QByteArray> converted(const QByteArray &raw, const TagLib::ID3v2::Header &tagHeader,
                            TagLib::StringList &people, bool *peopleFirst)
{
    if (const std::optional<QByteArray> frame = keptAsStored(raw))
        return {*frame};
    if (raw.left(4) == "IPLS" && raw.size() > 10 && raw.at(9) == 0) {
        // v2.3's list of involved people, which TagLib keeps as bytes in a
        // v2.4 tag: its text in any v2.4 encoding.
        *peopleFirst = people.isEmpty();
        for (const QString &name : strings(raw.at(10), QByteArrayView(raw).sliced(11)))
            people.append(TagLib::String(name.toUtf8().constData(), TagLib::String::UTF8));
        return {};
    }
    if (const std::optional<QByteArray> frame = undescribedUserText(raw))
        return {*frame};
    const TagLib::ByteVector data(raw.constData(), unsigned(raw.size()));
    std::unique_ptr<TagLib::ID3v2::Frame> frame(
        TagLib::ID3v2::FrameFactory::instance()->createFrame(data, &tagHeader));
    if (!frame || FrameHeader::of(*frame)->encryption() || FrameHeader::of(*frame)->tagAlterPreservation())
        return {};
    const QByteArray id(frame->frameID().data(), int(frame->frameID().size()));
    auto *text = dynamic_cast<TagLib::ID3v2::TextIdentificationFrame *>(frame.get());
    if (text && id == "TXXX" && withoutDescription(raw)) {
        // TagLib drops an empty description and takes the first value for
        // it (and pads the list with an empty value of its own, having read
        // no empty value): the description goes back in front of the values.
        TagLib::StringList fields(TagLib::String{});
        for (const TagLib::String &value : text->fieldList())
            if (!value.isEmpty())
                fields.append(value);
        text->TextIdentificationFrame::setText(fields);
    }
    if (text && id == "TDRC") {
        if (const auto frames = splitTimestamp(QString::fromStdString(text->toString().to8Bit(true))))
            return *frames;
    }
    if (text && id == "TDOR") {
        const QString value = QString::fromStdString(text->toString().to8Bit(true));
        if (value.size() >= 4 && value.left(4).toInt() > 0 && (value.size() == 4 || value.at(4) == QLatin1Char('-')))
            return {textFrame("TORY", value.left(4))};
    }
    if (text && (id == "TIPL" || id == "TMCL")) {
        *peopleFirst = people.isEmpty();
        people.append(text->fieldList());
        return {};
    }
    return {render(*frame)};
}

QByteArray v23Frame(const QByteArray &id, const QByteArray &content, char statusFlags, char formatFlags)
{
    QByteArray out = id;
    const quint32 size = quint32(content.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char((size >> shift) & 0xFF));
    out.append(statusFlags);
    out.append(formatFlags);
    return out + content;
}

// A v2.4 frame whose content reads the same in v2.3, as that v2.3 frame,
// without TagLib (and the copies of a large frame its conversion makes):
// binary data, or a picture or object whose texts are in Latin-1 or UTF-16
// with a byte order mark, stored without any flag.
std::optional<QByteArray> sameInV23(QByteArrayView raw)
{
    static const QByteArrayList binary{"PRIV", "UFID", "MCDI"};
    static const QByteArrayList withText{"APIC", "GEOB"};
    if (raw.size() <= 10 || raw.at(8) != 0 || raw.at(9) != 0)
        return std::nullopt;
    const QByteArray id = raw.first(4).toByteArray();
    if (!binary.contains(id) && !(withText.contains(id) && (raw.at(10) == 0 || raw.at(10) == 1)))
        return std::nullopt;
    const qsizetype size = raw.size() - 10;
    QByteArray out;
    out.reserve(raw.size());
    out.append(id);
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char((size >> shift) & 0xFF));
    out.append(QByteArray(2, '\0'));
    out.append(raw.sliced(10));
    return out;
}

// One frame of a v2.2 tag as its v2.3 frame; nothing when v2.3 has no form
// for it.
std::optional<QByteArray> fromV22(const QByteArray &raw, const TagLib::ID3v2::Header &tagHeader)
{
    const QByteArray id = raw.left(3);
    const QByteArray content = raw.mid(6);
    if (id == "PIC") {
        // The image format ("JPG") becomes a MIME type.
        const TagLib::ByteVector data(raw.constData(), unsigned(raw.size()));
        std::unique_ptr<TagLib::ID3v2::Frame> frame(
            TagLib::ID3v2::FrameFactory::instance()->createFrame(data, &tagHeader));
        if (!frame || frame->frameID() != "APIC")
            return std::nullopt;
        return render(*frame);
    }
    if (id == "LNK") {
        // The linked frame's id is a v2.2 one too.
        const QByteArray linked = v23Name(content.left(3));
        if (content.size() < 3 || linked.isEmpty())
            return std::nullopt;
        return v23Frame("LINK", linked + content.mid(3));
    }
    const QByteArray name = v23Name(id);
    if (name.isEmpty())
        return std::nullopt;
    return v23Frame(name, content);
}

QByteArray peopleFrame(const TagLib::StringList &people)
{
    TagLib::ID3v2::TextIdentificationFrame frame(TagLib::ByteVector("IPLS", 4), TagLib::String::UTF16);
    frame.setText(people);
    return render(frame);
}

QString decode(char encoding, QByteArrayView bytes, bool *littleEndian)
{
    switch (encoding) {
    case 0:
        return QString::fromLatin1(bytes);
    case 3:
        return QString::fromUtf8(bytes);
    case 1:
    case 2: {
        if (encoding == 2)
            *littleEndian = false;
        if (bytes.size() >= 2 && uchar(bytes[0]) == 0xFF && uchar(bytes[1]) == 0xFE) {
            *littleEndian = true;
            bytes = bytes.sliced(2);
        } else if (bytes.size() >= 2 && uchar(bytes[0]) == 0xFE && uchar(bytes[1]) == 0xFF) {
            *littleEndian = false;
            bytes = bytes.sliced(2);
        }
        QStringDecoder decoder(*littleEndian ? QStringConverter::Utf16LE : QStringConverter::Utf16BE);
        return decoder.decode(bytes);
    }
    default:
        return QString();
    }
}

// Splits encoded strings at their terminators (one zero byte, or two at an
// even offset for UTF-16). `limit` pieces at most; the last takes the rest.
QList<QByteArrayView> pieces(char encoding, QByteArrayView bytes, int limit)
{
    const bool wide = encoding == 1 || encoding == 2;
    QList<QByteArrayView> out;
    qsizetype start = 0;
    qsizetype i = 0;
    while (i < bytes.size() && (limit < 0 || out.size() < limit - 1)) {
        if (wide) {
            if (i + 1 < bytes.size() && bytes[i] == '\0' && bytes[i + 1] == '\0') {
                out.append(bytes.sliced(start, i - start));
                start = i + 2;
            }
            i += 2;
        } else {
            if (bytes[i] == '\0') {
                out.append(bytes.sliced(start, i - start));
                start = i + 1;
            }
            ++i;
        }
    }
    if (start <= bytes.size())
        out.append(bytes.sliced(std::min(start, bytes.size())));
    return out;
}

// The strings of a text in an ID3 encoding, separated by terminators.
QStringList strings(char encoding, QByteArrayView bytes)
{
    bool littleEndian = true;
    QStringList out;
    for (QByteArrayView piece : pieces(encoding, bytes))
        out.append(decode(encoding, piece, &littleEndian));
    // The terminator after the last value leaves an empty piece behind.
    if (out.size() > 1 && out.last().isEmpty())
        out.removeLast();
    return out;
}

bool plainBody(const Frame &frame)
{
    // v2.3 flags, second byte: compression 0x80, encryption 0x40.
    return frame.bytes.size() >= 11 && (uchar(frame.bytes[9]) & 0xC0) == 0;
}

} // namespace

namespace {

// The bytes the extended header of a v2.3 or v2.4 tag takes at the start of
// its body. Taggers set the flag without writing one: where a frame id
// stands instead, or the size given runs past the tag, other readers read
// the frames from the start of the body, and so is it read here.
qsizetype extendedHeaderSize(const QByteArray &body, int version)
{
    if (body.size() < 4)
        return 0;
    const auto *e = reinterpret_cast<const uchar *>(body.constData());
    if (validId(e, 4))
        return 0;
    const bool plain = version == 3 || ((e[0] | e[1] | e[2] | e[3]) & 0x80);
    const qint64 size = version == 3 ? 4 + qint64(bigEndian(e, 4)) : plain ? qint64(bigEndian(e, 4)) : qint64(syncsafe(e));
    return size <= body.size() ? qsizetype(size) : 0;
}

// The tag that starts at `offset`.
std::optional<Tag> readOne(int fd, qint64 offset)
{
    char headerBytes[10];
    Tag tag;
    {
        const ssize_t n = ::pread(fd, headerBytes, 10, off_t(offset));
        if (n < 0)
            return std::nullopt;
        const auto *h = reinterpret_cast<const uchar *>(headerBytes);
        if (n < 10 || QByteArrayView(headerBytes, 3) != "ID3" || h[3] < 2 || h[3] > 4 || h[4] == 0xFF
            || ((h[6] | h[7] | h[8] | h[9]) & 0x80))
            return tag;
    }
    const auto *h = reinterpret_cast<const uchar *>(headerBytes);
    tag.version = h[3];
    const int flags = h[5];
    const qint64 size = syncsafe(h + 6);
    tag.size = 10 + size + (tag.version == 4 && (flags & 0x10) ? 10 : 0);
    struct stat info;
    if (::fstat(fd, &info) != 0)
        return std::nullopt;
    if (offset + tag.size > qint64(info.st_size) || tag.size > largestTag) {
        tag.damaged = true;
        return tag;
    }
    QByteArray body(size, Qt::Uninitialized);
    if (size > 0 && !readAt(fd, offset + 10, body.data(), size))
        return std::nullopt;
    if (tag.version < 4 && (flags & 0x80)) {
        body = resynchronised(body);
        tag.unsynchronised = true;
    }
    tag.stored.append(Tag::Stored{offset, tag.size, {}});

    qsizetype pos = 0;
    if (flags & 0x40) {
        if (tag.version == 2)
            return tag; // a compressed v2.2 tag: nothing can be read from it
        pos = extendedHeaderSize(body, tag.version);
    }

    const int headerSize = tag.version == 2 ? 6 : 10;
    const int idSize = tag.version == 2 ? 3 : 4;
    TagLib::ID3v2::Header tagHeader(TagLib::ByteVector(headerBytes, 10));
    TagLib::StringList people;
    qsizetype peopleAt = -1;
    // Where the v2.3 date frames a v2.4 timestamp is written as are.
    QList<qsizetype> fromTimestamps;
    const auto *b = reinterpret_cast<const uchar *>(body.constData());
    while (pos + headerSize <= body.size() && b[pos] != 0) {
        qint64 frameSize = 0;
        if (tag.version == 2) {
            frameSize = bigEndian(b + pos + 3, 3);
        } else if (tag.version == 3) {
            frameSize = bigEndian(b + pos + 4, 4);
        } else {
            // TagLib looks for the next frame after either reading of the
            // size, as far as the larger one reaches.
            const qint64 reach = std::min<qint64>(qint64(bigEndian(b + pos + 4, 4)) + 14, body.size() - pos);
            frameSize = v24FrameSize(QByteArrayView(body.constData() + pos, reach));
        }
        if (pos + headerSize + frameSize > body.size())
            break; // runs past the tag: what follows is not a frame
        // The frame's bytes in place; copied once, into the frame kept.
        const QByteArrayView stored(body.constData() + pos, headerSize + frameSize);
        const qint64 storedAt = offset + 10 + pos;
        pos += headerSize + frameSize;
        // A frame with an invalid id or without content is skipped; the
        // frames after it are read.
        if (!validId(reinterpret_cast<const uchar *>(stored.data()), idSize) || frameSize == 0)
            continue;
        if (!tag.unsynchronised)
            tag.stored.last().frames.append(Tag::StoredFrame{stored.first(idSize).toByteArray(), storedAt, stored.size()});
        if (tag.version == 3) {
            tag.frames.append(Frame{stored.toByteArray()});
            continue;
        }
        if (tag.version == 2) {
            if (const std::optional<QByteArray> frame = fromV22(stored.toByteArray(), tagHeader))
                tag.frames.append(Frame{*frame});
            else
                tag.leftOut.append(stored.first(3).toByteArray());
            continue;
        }
        if (std::optional<QByteArray> same = sameInV23(stored)) {
            tag.frames.append(Frame{std::move(*same)});
            continue;
        }
        // The size in its header as v2.4 writes it: handed the frame alone,
        // TagLib has no next frame to tell a plain size from a syncsafe one
        // by, and would read a plain size whose bytes also make a syncsafe
        // number as that smaller one, cutting a long frame's value short.
        QByteArray raw = stored.toByteArray();
        raw.replace(4, 4, syncsafeBytes(quint32(frameSize)));
        bool peopleFirst = false;
        const QList<QByteArray> frames = converted(raw, tagHeader, people, &peopleFirst);
        if (peopleFirst)
            peopleAt = tag.frames.size();
        if (frames.isEmpty() && !peopleFirst && raw.left(4) != "TIPL" && raw.left(4) != "TMCL" && raw.left(4) != "IPLS")
            tag.leftOut.append(raw.left(4));
        const bool fromTimestamp = raw.left(4) == "TDRC" || raw.left(4) == "TDOR";
        for (const QByteArray &frame : frames) {
            if (fromTimestamp)
                fromTimestamps.append(tag.frames.size());
            tag.frames.append(Frame{frame});
        }
    }
    // A v2.4 tag that also holds the year, day, time or original year as
    // v2.3 writes them (as iTunes did): the same value once; one that says
    // otherwise stays, and before it, as a v2.3 reader (ffmpeg) takes the
    // first of two and readers of the v2.4 tag took that one.
    if (!fromTimestamps.isEmpty()) {
        const auto isMade = [&](qsizetype i) { return fromTimestamps.contains(i); };
        QList<Frame> kept, later;
        qsizetype keptPeopleAt = -1;
        for (qsizetype i = 0; i < tag.frames.size(); ++i) {
            if (i == peopleAt)
                keptPeopleAt = kept.size();
            const Frame &frame = tag.frames.at(i);
            bool repeated = false, conflicting = false;
            for (qsizetype j = 0; j < tag.frames.size(); ++j) {
                if (j == i || isMade(i) == isMade(j) || tag.frames.at(j).id() != frame.id())
                    continue;
                const bool same = textValues(tag.frames.at(j)) == textValues(frame);
                repeated = repeated || (!isMade(i) && same);
                conflicting = conflicting || (isMade(i) && !same);
            }
            if (!repeated)
                (conflicting ? later : kept).append(frame);
        }
        if (peopleAt >= 0)
            peopleAt = keptPeopleAt >= 0 ? keptPeopleAt : kept.size();
        tag.frames = kept + later;
    }
    if (peopleAt >= 0)
        tag.frames.insert(peopleAt, Frame{peopleFrame(people)});
    return tag;
}

// Whether a frame of a later tag says nothing the frames so far do not: a
// text frame of a kind already there (a user text with the same
// description), or a frame equal to one there.
bool alreadyThere(const Frame &frame, const QList<Frame> &frames)
{
    const bool text = frame.id().startsWith('T');
    const QString description = frame.id() == "TXXX" ? textValues(frame).value(0) : QString();
    for (const Frame &other : frames) {
        if (other == frame)
            return true;
        if (text && other.id() == frame.id() && (frame.id() != "TXXX" || textValues(other).value(0) == description))
            return true;
    }
    return false;
}

} // namespace

std::optional<Tag> read(int fd)
{
    std::optional<Tag> tag = readOne(fd, 0);
    if (!tag || tag->version == 0 || tag->damaged)
        return tag;
    // Tags that follow the first one (some writers add a new tag in front of
    // the old one): other readers take the values the first does not have
    // from them.
    for (qint64 offset = tag->size; offset < tag->size + largestTag;) {
        const std::optional<Tag> next = readOne(fd, offset);
        if (!next || next->version == 0 || next->damaged || next->size <= 0)
            break;
        for (const Frame &frame : next->frames)
            if (!alreadyThere(frame, tag->frames))
                tag->frames.append(frame);
        tag->leftOut += next->leftOut;
        tag->stored += next->stored;
        tag->unsynchronised = tag->unsynchronised || next->unsynchronised;
        offset += next->size;
    }
    return tag;
}

QString v23Timestamp(const QString &text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^(\\d{4})(?:-(\\d{2})(?:-(\\d{2})(?:T(\\d{2})(?::(\\d{2})(?::\\d{2})?)?)?)?)?$"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        return text;
    QString out = m.captured(1);
    if (m.capturedLength(3) > 0)
        out += QLatin1Char('-') + m.captured(2) + QLatin1Char('-') + m.captured(3);
    if (m.capturedLength(3) > 0 && m.capturedLength(5) > 0)
        out += QLatin1Char('T') + m.captured(4) + QLatin1Char(':') + m.captured(5);
    return out;
}

QByteArray v23Header(quint32 size)
{
    return QByteArray("ID3\x03\x00\x00", 6) + syncsafeBytes(size);
}

QByteArray render(const QList<Frame> &frames)
{
    if (frames.isEmpty())
        return {};
    // Built in place: a tag may hold frames of many megabytes.
    qsizetype size = 0;
    for (const Frame &frame : frames)
        size += frame.bytes.size();
    QByteArray out;
    out.reserve(10 + size);
    out.append(v23Header(quint32(size)));
    for (const Frame &frame : frames)
        out.append(frame.bytes);
    return out;
}

bool startsWith(int fd, const QList<Frame> &frames)
{
    char header[10];
    const ssize_t got = ::pread(fd, header, 10, 0);
    if (frames.isEmpty())
        return got >= 0 && (got < 3 || QByteArrayView(header, 3) != "ID3");
    const auto *h = reinterpret_cast<const uchar *>(header);
    if (got != 10 || QByteArrayView(header, 6) != QByteArrayView("ID3\x03\x00\x00", 6) || ((h[6] | h[7] | h[8] | h[9]) & 0x80))
        return false;
    const qint64 end = 10 + qint64(syncsafe(h + 6));
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    qint64 at = 10;
    // Compares `size` bytes at `at` with `expected` (null: zeros).
    const auto holds = [&](const char *expected, qint64 size) {
        while (size > 0) {
            const qint64 n = std::min<qint64>(size, buffer.size());
            if (at + n > end || !readAt(fd, at, buffer.data(), n))
                return false;
            if (expected ? std::memcmp(buffer.constData(), expected, size_t(n)) != 0
                         : std::any_of(buffer.constData(), buffer.constData() + n, [](char c) { return c != 0; }))
                return false;
            at += n;
            size -= n;
            if (expected)
                expected += n;
        }
        return true;
    };
    for (const Frame &frame : frames)
        if (!holds(frame.bytes.constData(), frame.bytes.size()))
            return false;
    if (!holds(nullptr, end - at))
        return false;
    // And no other tag after it.
    char next[3];
    return ::pread(fd, next, 3, off_t(end)) != 3 || QByteArrayView(next, 3) != "ID3";
}

QStringList textValues(const Frame &frame)
{
    if (!frame.id().startsWith('T') || !plainBody(frame))
        return {};
    const QByteArray body = frame.body();
    return strings(body.at(0), QByteArrayView(body).sliced(1));
}

std::optional<Picture> picture(const Frame &frame)
{
    if (frame.id() != "APIC" || !plainBody(frame))
        return std::nullopt;
    const QByteArray body = frame.body();
    const char encoding = body.at(0);
    const qsizetype mimeEnd = body.indexOf('\0', 1);
    if (mimeEnd < 0 || mimeEnd + 2 > body.size())
        return std::nullopt;
    Picture out;
    out.mimeType = body.mid(1, mimeEnd - 1);
    out.type = uchar(body.at(mimeEnd + 1));
    const QList<QByteArrayView> rest = pieces(encoding, QByteArrayView(body).sliced(mimeEnd + 2), 2);
    if (rest.size() < 2)
        return std::nullopt;
    bool littleEndian = true;
    out.description = decode(encoding, rest.at(0), &littleEndian);
    out.data = rest.at(1).toByteArray();
    return out;
}

} // namespace Id3
