/*
 * Builds raw ID3v2 frames and v2.4 tags for tests and reads a file's leading ID3v2.3 or v2.4 tag
 * back as one text line per frame. The builders write text as UTF-8 (encoding byte 3) and frame
 * sizes in syncsafe form, and tagV24 joins frames behind a header with no padding. readTag parses
 * the header and any extended header, then describeFrames walks the frames and describe formats
 * each, recursing into chapter and table-of-contents frames. v2.3 date, involved-people and
 * original-year frames are folded into their v2.4 forms so tags of either version compare line for
 * line.
 */
#include "Id3Fixtures.h"

#include "Mp3Fixtures.h"

#include <QCryptographicHash>
#include <QFile>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QtEndian>

#include <algorithm>

namespace Id3Fixtures {

// Stores seven bits per byte, most significant first, leaving each top bit clear: 300 becomes 00
// 00 02 2C. Bits above the 28th are lost.
QByteArray syncsafe(quint32 value)
{
    QByteArray out(4, '\0');
    for (int i = 3; i >= 0; --i) {
        out[i] = char(value & 0x7f);
        value >>= 7;
    }
    return out;
}

namespace {

QByteArray frameBytes(const RawFrame &frame)
{
    // Frame layout: four-byte id, syncsafe body size, two zero flag bytes, then the body.
    return frame.id + syncsafe(quint32(frame.body.size())) + QByteArray(2, '\0') + frame.body;
}

QByteArray utf8(const QString &text)
{
    return text.toUtf8();
}

// Reads big-endian, seven bits per byte when safe: 00 00 02 2C reads as 300 safe and 556
// otherwise.
quint32 number(const uchar *p, int bytes, bool safe)
{
    quint32 v = 0;
    for (int i = 0; i < bytes; ++i)
        v = safe ? (v << 7) | (p[i] & 0x7f) : (v << 8) | p[i];
    return v;
}

QString decode(char encoding, QByteArrayView bytes, bool *littleEndian)
{
    // Encoding 0 is Latin-1, 3 is UTF-8 and 1 and 2 are UTF-16; any other byte is shown as a
    // marker instead of text.
    switch (encoding) {
    case 0:
        return QString::fromLatin1(bytes);
    case 3:
        return QString::fromUtf8(bytes);
    case 1:
    case 2: {
        // Encoding 2 starts big-endian, while an encoding 1 string without a byte-order mark keeps
        // whatever order the previous string of the same frame left in littleEndian, little-endian
        // at first.
        if (encoding == 2)
            *littleEndian = false;
        // A byte-order mark sets the order for this string and the ones after it, and is not part
        // of the text.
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
    }
    return QStringLiteral("<encoding %1>").arg(int(encoding));
}

// Reads one terminated string at `*pos` (or the rest when unterminated).
QString takeString(char encoding, const QByteArray &body, qsizetype *pos, bool *littleEndian)
{
    const bool wide = encoding == 1 || encoding == 2;
    qsizetype end = *pos;
    qsizetype next = body.size();
    // Wide strings end at a zero pair aligned on two bytes from the start; with no such pair, or
    // only a lone trailing byte, the string runs to the body's end.
    if (wide) {
        for (; end + 1 < body.size(); end += 2)
            if (body[end] == '\0' && body[end + 1] == '\0') {
                next = end + 2;
                break;
            }
        if (end + 1 >= body.size())
            end = body.size();
    } else {
        // One zero byte ends a narrow string.
        end = body.indexOf('\0', *pos);
        if (end < 0)
            end = body.size();
        else
            next = end + 1;
    }
    const QString out = decode(encoding, QByteArrayView(body).sliced(*pos, end - *pos), littleEndian);
    *pos = std::min(next, body.size());
    return out;
}

QStringList values(char encoding, const QByteArray &body, qsizetype pos)
{
    QStringList out;
    // Shared across all values so that a mark on the first string carries to later ones.
    bool littleEndian = true;
    // A terminator at the very end adds no empty value, but two terminators in a row add one.
    while (pos < body.size())
        out.append(takeString(encoding, body, &pos, &littleEndian));
    return out;
}

QString md5(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

QStringList describeFrames(const QByteArray &data, int version, QList<QByteArray> *pictures);

QString describe(const QByteArray &id, const QByteArray &body, int version, QList<QByteArray> *pictures)
{
    const auto list = [](const QStringList &items) { return QLatin1Char('[') + items.join(QLatin1Char('|')) + QLatin1Char(']'); };
    // An empty body reads as Latin-1.
    const char encoding = body.isEmpty() ? 0 : body.at(0);
    bool littleEndian = true;
    if (id == "TXXX") {
        // The first string of a TXXX is its description, the rest its values.
        QStringList all = values(encoding, body, 1);
        const QString description = all.isEmpty() ? QString() : all.takeFirst();
        return QStringLiteral("TXXX [%1] %2").arg(description, list(all));
    }
    if (id.startsWith('T'))
        return QString::fromLatin1(id) + QLatin1Char(' ') + list(values(encoding, body, 1));
    if (id == "COMM" || id == "USLT") {
        // Skips the encoding byte and the three-byte language.
        qsizetype pos = 4;
        const QString description = takeString(encoding, body, &pos, &littleEndian);
        // The text is the rest of the body, terminator or not.
        const QString text = decode(encoding, QByteArrayView(body).sliced(pos), &littleEndian);
        return QStringLiteral("%1 %2 [%3] [%4]")
            .arg(QString::fromLatin1(id), QString::fromLatin1(body.mid(1, 3)), description, text);
    }
    if (id == "WXXX") {
        qsizetype pos = 1;
        const QString description = takeString(encoding, body, &pos, &littleEndian);
        return QStringLiteral("WXXX [%1] %2").arg(description, QString::fromLatin1(body.mid(pos)));
    }
    // Plain URL frames hold Latin-1 with no encoding byte, and any zero characters are dropped.
    if (id.startsWith('W'))
        return QString::fromLatin1(id) + QLatin1Char(' ') + QString::fromLatin1(body).remove(QChar(0));
    if (id == "APIC") {
        qsizetype pos = 1;
        // The MIME type is Latin-1 ended by one zero byte whatever the encoding, and the picture
        // type byte follows it.
        const QByteArray mime = body.mid(pos, body.indexOf('\0', pos) - pos);
        pos += mime.size() + 1;
        const int type = uchar(body.at(pos++));
        const QString description = takeString(encoding, body, &pos, &littleEndian);
        const QByteArray data = body.mid(pos);
        // Picture bytes are collected only for the outer tag; nested frames pass a null list.
        if (pictures)
            pictures->append(data);
        return QStringLiteral("APIC %1 %2 [%3] %4").arg(QString::fromLatin1(mime)).arg(type).arg(description, md5(data));
    }
    if (id == "POPM") {
        // An email address up to a zero byte, a rating byte, then a big-endian play counter of any
        // length.
        const qsizetype end = body.indexOf('\0');
        const int rating = uchar(body.at(end + 1));
        quint64 counter = 0;
        for (qsizetype i = end + 2; i < body.size(); ++i)
            counter = (counter << 8) | uchar(body.at(i));
        return QStringLiteral("POPM %1 %2 %3").arg(QString::fromLatin1(body.left(end))).arg(rating).arg(counter);
    }
    if (id == "PCNT") {
        quint64 counter = 0;
        for (char c : body)
            counter = (counter << 8) | uchar(c);
        return QStringLiteral("PCNT %1").arg(counter);
    }
    if (id == "UFID") {
        const qsizetype end = body.indexOf('\0');
        return QStringLiteral("UFID %1 %2")
            .arg(QString::fromLatin1(body.left(end)), QString::fromLatin1(body.mid(end + 1).toHex()));
    }
    if (id == "GEOB") {
        qsizetype pos = 1;
        const QByteArray mime = body.mid(pos, body.indexOf('\0', pos) - pos);
        pos += mime.size() + 1;
        const QString file = takeString(encoding, body, &pos, &littleEndian);
        const QString description = takeString(encoding, body, &pos, &littleEndian);
        return QStringLiteral("GEOB %1 [%2] [%3] %4").arg(QString::fromLatin1(mime), file, description, md5(body.mid(pos)));
    }
    if (id == "CHAP") {
        const qsizetype end = body.indexOf('\0');
        // After the element id come big-endian start and end times and two more four-byte fields,
        // so the nested frames begin 16 bytes in.
        const auto *p = reinterpret_cast<const uchar *>(body.constData()) + end + 1;
        return QStringLiteral("CHAP %1 %2-%3 {%4}")
            .arg(QString::fromLatin1(body.left(end)))
            .arg(number(p, 4, false))
            .arg(number(p + 4, 4, false))
            .arg(describeFrames(body.mid(end + 1 + 16), version, nullptr).join(QStringLiteral("; ")));
    }
    if (id == "CTOC") {
        // Element id, a flags byte, a child count byte, that many zero-ended child ids, then
        // nested frames.
        qsizetype pos = body.indexOf('\0');
        const QString element = QString::fromLatin1(body.left(pos));
        ++pos;
        const int flags = uchar(body.at(pos++));
        const int count = uchar(body.at(pos++));
        QStringList children;
        for (int i = 0; i < count; ++i) {
            const qsizetype end = body.indexOf('\0', pos);
            children.append(QString::fromLatin1(body.mid(pos, end - pos)));
            pos = end + 1;
        }
        return QStringLiteral("CTOC %1 %2 %3 {%4}")
            .arg(element)
            .arg(flags)
            .arg(list(children), describeFrames(body.mid(pos), version, nullptr).join(QStringLiteral("; ")));
    }
    // Any other frame is shown as its id and its body in hex.
    return QString::fromLatin1(id) + QLatin1Char(' ') + QString::fromLatin1(body.toHex());
}

// Every frame in `data` (frames back to back, then padding), v2.3 dates joined.
QStringList describeFrames(const QByteArray &data, int version, QList<QByteArray> *pictures)
{
    QStringList out;
    QString year, dayMonth, time;
    qsizetype datePosition = -1;
    const auto *p = reinterpret_cast<const uchar *>(data.constData());
    qsizetype pos = 0;
    QStringList people;
    qsizetype peoplePosition = -1;
    // A zero byte where an id would start marks padding and ends the walk, as do fewer than ten
    // bytes left for a header.
    while (pos + 10 <= data.size() && p[pos] != 0) {
        const QByteArray id = data.mid(pos, 4);
        // Only v2.4 frame sizes are syncsafe; v2.3 sizes use all eight bits.
        const quint32 size = number(p + pos + 4, 4, version == 4);
        // A size reaching past the data leaves a short body and moves pos past the end, which ends
        // the loop.
        const QByteArray body = data.mid(pos + 10, size);
        pos += 10 + size;
        // v2.4 frames that v2.3 writes in another form read as that form;
        // left in a v2.3 tag under their v2.4 name, they show it.
        if (version == 3 && (id == "TDRC" || id == "TDOR" || id == "TIPL" || id == "TMCL")) {
            out.append(QStringLiteral("v2.4 frame in v2.3: ") + describe(id, body, version, pictures));
            continue;
        }
        // TORY is shown as the TDOR line that a v2.4 tag would give.
        if (version == 3 && id == "TORY") {
            out.append(QStringLiteral("TDOR [%1]").arg(values(body.at(0), body, 1).value(0)));
            continue;
        }
        // Involved-people frames of either version gather into one IPLS line, placed where the
        // first of them stood.
        if ((version == 4 && (id == "TIPL" || id == "TMCL")) || (version == 3 && id == "IPLS")) {
            people += values(body.at(0), body, 1);
            if (peoplePosition < 0)
                peoplePosition = out.size();
            continue;
        }
        // The last frame of each kind wins, and the joined TDRC line goes where the first of them
        // stood.
        if (version == 3 && (id == "TYER" || id == "TDAT" || id == "TIME")) {
            const QString value = values(body.at(0), body, 1).value(0);
            (id == "TYER" ? year : id == "TDAT" ? dayMonth : time) = value;
            if (datePosition < 0)
                datePosition = out.size();
            continue;
        }
        out.append(describe(id, body, version, pictures));
    }
    if (peoplePosition >= 0) {
        // A trailing empty value is dropped when others are present.
        if (people.size() > 1 && people.last().isEmpty())
            people.removeLast();
        out.insert(peoplePosition, QStringLiteral("IPLS [%1]").arg(people.join(QLatin1Char('|'))));
        // Inserting the people line shifts a date slot that lay after it; a date slot at the same
        // index goes in ahead of the people line.
        if (datePosition > peoplePosition)
            ++datePosition;
    }
    if (datePosition >= 0) {
        QString date = year;
        // TDAT holds day then month, so DDMM becomes -MM-DD, and TIME's HHMM becomes THH:MM;
        // values of other lengths are left out.
        if (dayMonth.size() == 4)
            date += QLatin1Char('-') + dayMonth.mid(2, 2) + QLatin1Char('-') + dayMonth.left(2);
        if (time.size() == 4)
            date += QLatin1Char('T') + time.left(2) + QLatin1Char(':') + time.mid(2, 2);
        out.insert(datePosition, QStringLiteral("TDRC [%1]").arg(date));
    }
    return out;
}

} // namespace

RawFrame text(const char *id, const QStringList &values)
{
    // Encoding byte 3, then the values as UTF-8 separated by zero characters, with no final
    // terminator.
    return {QByteArray(id), '\x03' + utf8(values.join(QChar(0)))};
}

RawFrame userText(const QString &description, const QStringList &values)
{
    return {"TXXX", '\x03' + utf8(description) + '\0' + utf8(values.join(QChar(0)))};
}

RawFrame comment(const char *id, const QByteArray &language, const QString &description, const QString &text)
{
    // The language goes in as given, so callers supply exactly three bytes.
    return {QByteArray(id), '\x03' + language + utf8(description) + '\0' + utf8(text)};
}

RawFrame url(const char *id, const QByteArray &address)
{
    // URL frames carry the address without an encoding byte.
    return {QByteArray(id), address};
}

RawFrame userUrl(const QString &description, const QByteArray &address)
{
    return {"WXXX", '\x03' + utf8(description) + '\0' + address};
}

RawFrame picture(const QByteArray &mimeType, int type, const QString &description, const QByteArray &data)
{
    // The picture type is one byte; the MIME type and the description each end with one zero byte.
    return {"APIC", '\x03' + mimeType + '\0' + char(type) + utf8(description) + '\0' + data};
}

RawFrame chapter(const QByteArray &element, quint32 startMs, quint32 endMs, const QList<RawFrame> &inner)
{
    QByteArray body = element + '\0';
    // Start and end times in milliseconds, big-endian, then two all-ones four-byte fields.
    for (quint32 v : {startMs, endMs, 0xFFFFFFFFu, 0xFFFFFFFFu}) {
        char bytes[4];
        qToBigEndian(v, bytes);
        body.append(bytes, 4);
    }
    for (const RawFrame &frame : inner)
        body.append(frameBytes(frame));
    return {"CHAP", body};
}

RawFrame tableOfContents(const QByteArray &element, const QByteArrayList &children)
{
    // The child count is a single byte, so only lists shorter than 256 are counted right.
    QByteArray body = element + '\0' + char(0x03) + char(children.size());
    for (const QByteArray &child : children)
        body.append(child + '\0');
    return {"CTOC", body};
}

QByteArray tagV24(const QList<RawFrame> &frames)
{
    QByteArray body;
    for (const RawFrame &frame : frames)
        body.append(frameBytes(frame));
    // Header: ID3, version 4, revision 0, no flags, then the body's syncsafe size; no padding
    // follows.
    return QByteArray("ID3\x04\x00\x00", 6) + syncsafe(quint32(body.size())) + body;
}

QByteArray untaggedAudio(double seconds)
{
    return Mp3Fixtures::untaggedAudio(seconds);
}

bool writeTagged(const QString &path, const QByteArray &tag, const QByteArray &audio)
{
    QFile file(path);
    // Empty audio is refused before the file is opened; otherwise true only when every byte was
    // written.
    return !audio.isEmpty() && file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(tag + audio) == tag.size() + audio.size();
}

std::optional<Tag> readTag(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray header = file.read(10);
    if (header.size() < 10 || !header.startsWith("ID3") || (header.at(5) & 0x80))
        return std::nullopt; // no tag, or one this reader does not undo (unsynchronisation)
    const auto *h = reinterpret_cast<const uchar *>(header.constData());
    Tag tag;
    tag.version = h[3];
    if (tag.version != 3 && tag.version != 4)
        return std::nullopt;
    // The tag size is syncsafe in both versions and leaves out the ten-byte header.
    QByteArray body = file.read(number(h + 6, 4, true));
    // An extended header's size leaves out its own four size bytes in v2.3 but includes them in
    // v2.4, hence the added 4 for v2.3.
    if (h[5] & 0x40) {
        const auto *e = reinterpret_cast<const uchar *>(body.constData());
        body = body.mid(tag.version == 3 ? 4 + number(e, 4, false) : number(e, 4, true));
    }
    tag.frames = describeFrames(body, tag.version, &tag.pictures);
    return tag;
}

QStringList sorted(QStringList frames)
{
    // For comparisons where frame order does not matter.
    std::sort(frames.begin(), frames.end());
    return frames;
}

QStringList without(const QStringList &frames, const QStringList &kinds)
{
    QStringList out;
    for (const QString &frame : frames)
        if (!kinds.contains(frame.section(QLatin1Char(' '), 0, 0)))
            out.append(frame);
    return out;
}

} // namespace Id3Fixtures
