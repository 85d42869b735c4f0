#include "media/TagCheck.h"

#include "media/AudioFrames.h"
#include "media/Id3Tag.h"
#include "media/Libav.h"
#include "records/Records.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>

#include <functional>
#include <QRegularExpression>

#include <taglib/attachedpictureframe.h>
#include <taglib/chapterframe.h>
#include <taglib/commentsframe.h>
#include <taglib/generalencapsulatedobjectframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/ownershipframe.h>
#include <taglib/privateframe.h>
#include <taglib/synchronizedlyricsframe.h>
#include <taglib/tableofcontentsframe.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tfilestream.h>
#include <taglib/unknownframe.h>
#include <taglib/unsynchronizedlyricsframe.h>
#include <taglib/urllinkframe.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace TagCheck {

namespace {

using TagLib::ID3v2::Frame;

// TagLib keeps a frame's header to itself.
struct HeaderOf : Frame {
    static Frame::Header *of(const Frame &frame) { return (frame.*(&HeaderOf::header))(); }
};

QByteArray bytes(const TagLib::ByteVector &v)
{
    return QByteArray(v.data(), qsizetype(v.size()));
}

QString text(const TagLib::String &s)
{
    return QString::fromStdString(s.to8Bit(true));
}

// Frames larger than this are kept (in a reading) and left out (of a probe
// file) by their size.
constexpr qint64 largeFrame = 64 * 1024;

// The content of a frame as compared: itself, or for a large frame its size
// and BLAKE2b digest, so that a reading never holds a second copy of it.
QByteArray comparable(const QByteArray &id, QByteArrayView content)
{
    if (content.size() <= largeFrame)
        return id + content.toByteArray();
    return id + QByteArray::number(content.size()) + ':'
        + QCryptographicHash::hash(content, QCryptographicHash::Blake2b_256);
}

} // namespace

// One frame in a form that does not depend on the tag's version or the text
// encoding it was stored in.
struct Entry {
    QByteArray id;
    QByteArray canonical; // the content rendered as v2.4 with UTF-8 text (see comparable())
    QStringList fields;   // the values of a text frame ("T…"), TXXX's description first
    bool text = false;
    bool encrypted = false;
};

struct FrameReading {
    bool read = false;
    int version = 0;
    QList<Entry> entries;
};

namespace {

void normalise(Frame *frame)
{
    using namespace TagLib::ID3v2;
    const auto utf8 = TagLib::String::UTF8;
    HeaderOf::of(*frame)->setVersion(4);
    if (auto *f = dynamic_cast<TextIdentificationFrame *>(frame))
        f->setTextEncoding(utf8);
    else if (auto *f = dynamic_cast<CommentsFrame *>(frame))
        f->setTextEncoding(utf8);
    else if (auto *f = dynamic_cast<UnsynchronizedLyricsFrame *>(frame))
        f->setTextEncoding(utf8);
    else if (auto *f = dynamic_cast<SynchronizedLyricsFrame *>(frame))
        f->setTextEncoding(utf8);
    else if (auto *f = dynamic_cast<AttachedPictureFrame *>(frame))
        f->setTextEncoding(utf8);
    else if (auto *f = dynamic_cast<GeneralEncapsulatedObjectFrame *>(frame))
        f->setTextEncoding(utf8);
    else if (auto *f = dynamic_cast<UserUrlLinkFrame *>(frame))
        f->setTextEncoding(utf8);
    else if (auto *f = dynamic_cast<OwnershipFrame *>(frame))
        f->setTextEncoding(utf8);
    else if (auto *f = dynamic_cast<ChapterFrame *>(frame)) {
        for (Frame *inner : f->embeddedFrameList())
            normalise(inner);
    } else if (auto *f = dynamic_cast<TableOfContentsFrame *>(frame)) {
        for (Frame *inner : f->embeddedFrameList())
            normalise(inner);
    }
}

Entry entryOf(Frame *frame)
{
    Entry out;
    out.id = bytes(frame->frameID());
    out.encrypted = HeaderOf::of(*frame)->encryption();
    if (auto *unknown = dynamic_cast<TagLib::ID3v2::UnknownFrame *>(frame)) {
        // Kept as stored (TagLib reads v2.3 frames that v2.4 dropped so).
        const TagLib::ByteVector &data = unknown->data();
        out.canonical = comparable(out.id, QByteArrayView(data.data(), qsizetype(data.size())));
        if (out.id.startsWith('T') && !out.encrypted) {
            QByteArray v23 = out.id;
            const quint32 size = unknown->data().size();
            for (int shift = 24; shift >= 0; shift -= 8)
                v23.append(char((size >> shift) & 0xFF));
            v23 += QByteArray(2, '\0') + bytes(unknown->data());
            out.fields = Id3::textValues(Id3::Frame{v23});
            out.text = true;
        }
        return out;
    }
    if (auto *priv = dynamic_cast<TagLib::ID3v2::PrivateFrame *>(frame)) {
        // Its content as rendered (owner, a zero byte, the data), taken
        // without a copy of the data.
        const TagLib::ByteVector owner = priv->owner().data(TagLib::String::Latin1);
        const TagLib::ByteVector data = priv->data();
        const qsizetype size = qsizetype(owner.size()) + 1 + qsizetype(data.size());
        if (size > largeFrame) {
            QCryptographicHash hash(QCryptographicHash::Blake2b_256);
            hash.addData(QByteArrayView(owner.data(), qsizetype(owner.size())));
            hash.addData(QByteArrayView("\0", 1));
            hash.addData(QByteArrayView(data.data(), qsizetype(data.size())));
            out.canonical = out.id + QByteArray::number(size) + ':' + hash.result();
            return out;
        }
    }
    normalise(frame);
    const TagLib::ByteVector rendered = frame->render();
    out.canonical = comparable(out.id, QByteArrayView(rendered.data(), qsizetype(rendered.size())).sliced(
                                           std::min<qsizetype>(10, qsizetype(rendered.size()))));
    if (auto *t = dynamic_cast<TagLib::ID3v2::TextIdentificationFrame *>(frame)) {
        for (const TagLib::String &field : t->fieldList())
            out.fields.append(text(field));
        // TagLib drops an empty description in some encodings (then the
        // first value stands for it, and an empty value of its own pads the
        // list) and keeps it in others: empty fields of a user text are not
        // compared here (ffprobe's reading tells its description apart).
        if (out.id == "TXXX")
            out.fields.removeAll(QString());
        out.text = true;
    }
    return out;
}

FrameReading reading(const QString &path)
{
    FrameReading out;
    TagLib::FileStream stream(QFile::encodeName(path).constData(), true);
    if (!stream.isOpen())
        return out;
    TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
    if (!file.isValid())
        return out;
    out.read = true;
    TagLib::ID3v2::Tag *tag = file.hasID3v2Tag() ? file.ID3v2Tag(false) : nullptr;
    if (!tag)
        return out;
    out.version = int(tag->header()->majorVersion());
    for (Frame *frame : tag->frameList())
        out.entries.append(entryOf(frame));
    return out;
}

bool sameText(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool isReplaced(const Entry &e, const Replaced &r)
{
    if (r.picture && e.id == "APIC")
        return true;
    if (r.mainTags && (e.id == "TIT2" || e.id == "TPE1" || e.id == "TALB" || e.id == "TPE2"))
        return true;
    if (r.genre && e.id == "TCON")
        return true;
    static const QByteArrayList dates{"TDRC", "TYER", "TDAT", "TIME", "TRDA"};
    if (r.date && dates.contains(e.id))
        return true;
    for (const QString &owner : r.uniqueIdOwners)
        if (e.id == "UFID" && e.canonical.mid(4).startsWith(owner.toLatin1() + '\0'))
            return true;
    if (e.id == "TXXX") {
        const QString description = e.fields.value(0);
        if (r.date && sameText(description, QStringLiteral("date")))
            return true;
        for (const QString &id : r.identifiers)
            if (sameText(description, id))
                return true;
    }
    return false;
}

// The (role, name) pairs of the copy's involved-people frames.
QList<QPair<QString, QString>> pairs(const QStringList &fields)
{
    QList<QPair<QString, QString>> out;
    for (qsizetype i = 0; i + 1 < fields.size(); i += 2)
        out.append({fields.at(i), fields.at(i + 1)});
    return out;
}

// TagLib reads a v2.4 user text frame without a description as one whose
// description is its value (and an empty value after it); its v2.3 copy
// reads as it is.
bool undescribed(QStringList v24, const QStringList &copy)
{
    while (v24.size() > 1 && v24.last().isEmpty())
        v24.removeLast();
    return !copy.isEmpty() && copy.first().isEmpty() && !v24.isEmpty()
        && (copy.mid(1) == v24 || (v24.size() >= 2 && v24.at(0) == v24.at(1) && copy.mid(1) == v24.mid(1)));
}

} // namespace

std::shared_ptr<const FrameReading> readFrames(const QString &path)
{
    return std::make_shared<const FrameReading>(reading(path));
}

QStringList lostFrames(const QString &source, const QString &copy, const Replaced &replaced)
{
    return lostFrames(*readFrames(source), copy, replaced);
}

QStringList lostFrames(const FrameReading &before, const QString &copy, const Replaced &replaced)
{
    if (!before.read || before.entries.isEmpty())
        return {};
    const FrameReading after = reading(copy);
    QList<bool> used(after.entries.size(), false);
    QList<QPair<QString, QString>> people;
    for (const Entry &e : after.entries)
        if (e.id == "TIPL")
            people += pairs(e.fields);

    // TagLib reads a few v2.2 frames under other v2.4 names than their v2.3
    // forms have, and the frames only v2.3 defines as it reads them in a
    // v2.3 tag (the year as the date, the original year as the original
    // date), but under their own names in a v2.4 tag.
    const auto names = [&](const QByteArray &id) -> QByteArrayList {
        if (before.version == 2) {
            if (id == "TOAL")
                return {"TOAL", "TOPE"};
            if (id == "TOLY")
                return {"TOLY", "TEXT"};
            if (id == "TDRC")
                return {"TDRC", "TRDA"};
        }
        if (before.version == 4) {
            if (id == "TYER")
                return {"TDRC"};
            if (id == "TORY")
                return {"TDOR"};
        }
        return {id};
    };

    QStringList lost;
    for (const Entry &e : before.entries) {
        // A v2.2 link names the linked frame by its v2.2 id; its v2.3 form
        // names it by the v2.3 one.
        if (before.version == 2 && e.id == "LNK") {
            const QByteArray data = e.canonical.mid(3);
            const QByteArray linked = Id3::v23Name(data.left(3));
            if (linked.isEmpty())
                continue;
            const QByteArray expected = "LINK" + linked + data.mid(3);
            bool found = false;
            for (qsizetype i = 0; i < after.entries.size() && !found; ++i)
                if (!used.at(i) && after.entries.at(i).canonical == expected)
                    found = used[i] = true;
            if (!found)
                lost.append(QStringLiteral("LNK"));
            continue;
        }
        // TagLib keeps the v2.2 frames it cannot convert under their 3-letter
        // ids; those without a v2.3 form are left out on purpose.
        if (e.id.size() != 4 || e.encrypted || isReplaced(e, replaced))
            continue;
        if (e.id == "TIPL" || e.id == "TMCL" || (before.version == 4 && e.id == "IPLS")) {
            for (const auto &pair : pairs(e.fields))
                if (!people.contains(pair)) {
                    lost.append(QString::fromLatin1(e.id));
                    break;
                }
            continue;
        }
        QStringList fields = e.fields;
        if (e.id == "TDRC" && !fields.isEmpty())
            fields.first() = Id3::v23Timestamp(fields.first());
        static const QRegularExpression year(QStringLiteral("^\\d{4}(-|$)"));
        if (e.id == "TDOR" && !fields.isEmpty() && year.match(fields.first()).hasMatch())
            fields.first() = fields.first().left(4);
        const QByteArrayList ids = names(e.id);
        bool found = false;
        for (qsizetype i = 0; i < after.entries.size() && !found; ++i) {
            const Entry &candidate = after.entries.at(i);
            // (A v2.4 tag's year may stand beside its date: both read as
            // the one date.)
            const bool alsoTheDate = before.version == 4 && e.id == "TYER";
            if ((used.at(i) && !alsoTheDate) || !ids.contains(candidate.id))
                continue;
            if (((before.version == 2 && e.id == "TDRC") || (before.version == 4 && e.id == "TYER"))
                && candidate.id == "TDRC" && !fields.isEmpty())
                // TagLib reads a v2.2 year without its day and time, and a
                // year of v2.3 with them, as the date.
                found = candidate.fields.value(0).startsWith(fields.first());
            else if (e.text && candidate.text)
                found = candidate.fields == fields || (before.version == 4 && undescribed(fields, candidate.fields));
            else
                found = candidate.canonical == e.canonical;
            if (found)
                used[i] = true;
        }
        if (!found)
            lost.append(QString::fromLatin1(e.id));
    }
    return lost;
}

namespace {

std::function<void(QJsonObject &)> &readingFilter()
{
    static std::function<void(QJsonObject &)> filter;
    return filter;
}

} // namespace

void setReadingFilterForTesting(std::function<void(QJsonObject &tags)> filter)
{
    readingFilter() = std::move(filter);
}

std::optional<QString> probedAnswer(const QString &path)
{
    const Libav &av = libav();
    if (!av.ready)
        return std::nullopt;
    AVFormatContext *context = nullptr;
    const QByteArray url = "file:" + QFile::encodeName(path);
    if (av.openInput(&context, url.constData(), nullptr, nullptr) < 0)
        return std::nullopt;
    // As ffprobe does, the tags are read after a look into the streams (which
    // decodes on this thread only).
    if (av.findStreamInfo(context, nullptr) < 0) {
        av.closeInput(&context);
        return std::nullopt;
    }
    QJsonObject tags;
    const AVDictionaryEntry *entry = nullptr;
    while ((entry = av.dictGet(context->metadata, "", entry, AV_DICT_IGNORE_SUFFIX)))
        tags.insert(QString::fromUtf8(entry->key), QString::fromUtf8(entry->value));
    av.closeInput(&context);
    if (readingFilter())
        readingFilter()(tags);
    QJsonObject format;
    if (!tags.isEmpty())
        format.insert(QStringLiteral("tags"), tags);
    return QString::fromUtf8(
        QJsonDocument(QJsonObject{{QStringLiteral("format"), format}}).toJson(QJsonDocument::Compact));
}

std::optional<QMap<QString, QString>> tagsOfAnswer(const QString &answer)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(answer.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    QMap<QString, QString> out;
    const QJsonObject tags = document.object().value(QLatin1String("format")).toObject().value(QLatin1String("tags")).toObject();
    for (auto it = tags.begin(); it != tags.end(); ++it)
        out.insert(it.key(), it.value().toVariant().toString());
    return out;
}

std::optional<QMap<QString, QString>> probedTags(const QString &path)
{
    const std::optional<QString> answer = probedAnswer(path);
    return answer ? tagsOfAnswer(*answer) : std::nullopt;
}

namespace {

// ffmpeg's names for the text frames it knows, as it reads them in any version.
QString ffmpegName(const QByteArray &frameId)
{
    static const QHash<QByteArray, QString> names{
        {"TALB", "album"},        {"TCOM", "composer"},    {"TCON", "genre"},     {"TCOP", "copyright"},
        {"TENC", "encoded_by"},   {"TIT2", "title"},       {"TLAN", "language"},  {"TPE1", "artist"},
        {"TPE2", "album_artist"}, {"TPE3", "performer"},   {"TPOS", "disc"},      {"TPUB", "publisher"},
        {"TRCK", "track"},        {"TSSE", "encoder"},     {"USLT", "lyrics"},    {"TCMP", "compilation"},
        {"TDRC", "date"},         {"TDRL", "date"},        {"TDEN", "creation_time"}, {"TSOA", "album-sort"},
        {"TSOP", "artist-sort"},  {"TSOT", "title-sort"},  {"TIT1", "grouping"}};
    return names.value(frameId);
}

// The name and value a tag of the source has in the copy's ID3v2.3 reading.
QPair<QString, QString> inCopy(const QString &key, const QString &value, int sourceVersion)
{
    QString name = key;
    QString v = value;
    static const QRegularExpression v22(QStringLiteral("^[A-Z0-9]{3}$"));
    if (sourceVersion == 2 && v22.match(key).hasMatch()) {
        // A v2.2 frame ffmpeg has no name for keeps its id.
        const QByteArray id = Id3::v23Name(key.toLatin1());
        if (!id.isEmpty()) {
            const QString known = ffmpegName(id);
            name = known.isEmpty() ? QString::fromLatin1(id) : known;
        }
    }
    static const QRegularExpression year(QStringLiteral("^\\d{4}(-|$)"));
    if (name == QLatin1String("TDOR") && year.match(v).hasMatch()) {
        name = QStringLiteral("TORY");
        v = v.left(4);
    }
    return {name, v};
}

// A date as ffmpeg shows it for v2.3 (year, day and time frames joined).
QString dateForm(const QString &value)
{
    QString v = value;
    static const QRegularExpression spaced(QStringLiteral("^(\\d{4}-\\d{2}-\\d{2}) (\\d{2}:\\d{2}(:\\d{2})?)$"));
    const QRegularExpressionMatch m = spaced.match(v);
    if (m.hasMatch())
        v = m.captured(1) + QLatin1Char('T') + m.captured(2);
    return Id3::v23Timestamp(v).replace(QLatin1Char('T'), QLatin1Char(' '));
}

} // namespace

QStringList lostTags(const QMap<QString, QString> &source, const QMap<QString, QString> &copy,
                     const Replaced &replaced, int sourceVersion, const QByteArrayList &leftOut,
                     bool privateByBytes)
{
    QStringList changed;
    if (replaced.mainTags)
        changed += {QStringLiteral("title"), QStringLiteral("artist"), QStringLiteral("album"),
                    QStringLiteral("album_artist")};
    if (replaced.genre)
        changed += QStringLiteral("genre");
    if (replaced.date)
        changed += {QStringLiteral("date"), QStringLiteral("TYER"), QStringLiteral("TDAT"), QStringLiteral("TIME"),
                    QStringLiteral("TRDA")};
    changed += replaced.identifiers;
    const auto isChanged = [&](const QString &key) {
        for (const QString &c : changed)
            if (sameText(c, key))
                return true;
        return false;
    };
    QMap<QString, QString> copyFolded;
    for (auto it = copy.begin(); it != copy.end(); ++it)
        copyFolded.insert(it.key().toLower(), it.value());

    QStringList lost;
    for (auto it = source.begin(); it != source.end(); ++it) {
        if (isChanged(it.key()) || leftOut.contains(it.key().toLatin1()) || it.key() == QLatin1String("encoder"))
            continue;
        if (privateByBytes && it.key().startsWith(QLatin1String("id3v2_priv.")))
            continue;
        // Involved people and musicians share one frame in v2.3, checked frame
        // by frame.
        if (it.key() == QLatin1String("TIPL") || it.key() == QLatin1String("TMCL"))
            continue;
        const auto [name, value] = inCopy(it.key(), it.value(), sourceVersion);
        if (isChanged(name))
            continue;
        const auto found = copyFolded.constFind(name.toLower());
        // ffmpeg reads the year a v2.4 tag holds as v2.3 writes it over the
        // tag's own date, and the copy's one date whole.
        const auto sameDate = [&](const QString &copied) {
            return dateForm(copied) == dateForm(value)
                || (sourceVersion == 4 && dateForm(copied).startsWith(dateForm(value) + QLatin1Char('-')));
        };
        const bool same = found != copyFolded.constEnd()
            && (name == QLatin1String("date") ? sameDate(*found) : *found == value);
        if (!same)
            lost.append(it.key());
    }
    return lost;
}

// ---- Probe files ----------------------------------------------------------

namespace {

constexpr qint64 probeAudio = 256 * 1024;

// Frames ffmpeg reads as tags: text, comments and lyrics (and private data,
// which it reads as escaped text).
bool readAsText(const QByteArray &id)
{
    return id.startsWith('T') || id == "COMM" || id == "USLT" || id == "COM" || id == "ULT";
}

bool leftOutOfProbe(const QByteArray &id, qint64 size)
{
    return !readAsText(id) && size > largeFrame;
}

class ProbeWriter {
public:
    explicit ProbeWriter(const QString &path) : m_file(path) { m_ok = m_file.open(QIODevice::WriteOnly | QIODevice::Truncate); }

    void write(QByteArrayView bytes)
    {
        m_ok = m_ok && m_file.write(bytes.data(), bytes.size()) == bytes.size();
    }

    // `size` bytes of the open file from `offset` (fewer at its end).
    void copy(int fd, qint64 offset, qint64 size)
    {
        QByteArray buffer(std::min<qint64>(std::max<qint64>(size, 0), 1 << 20), Qt::Uninitialized);
        while (m_ok && size > 0) {
            const ssize_t n = ::pread(fd, buffer.data(), size_t(std::min<qint64>(size, buffer.size())), off_t(offset));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                m_ok = false;
            if (n <= 0)
                return;
            write(QByteArrayView(buffer.constData(), n));
            offset += n;
            size -= n;
        }
    }

    bool finish() { return m_ok && m_file.flush(); }

private:
    QFile m_file;
    bool m_ok = false;
};

qint64 sizeOf(int fd)
{
    struct stat info;
    return ::fstat(fd, &info) == 0 ? qint64(info.st_size) : -1;
}

// The first of the audio, and the ID3v1 tag at the end of the file (which
// ffmpeg reads when the ID3v2 tag gives it nothing).
bool writeAudio(ProbeWriter &writer, int fd)
{
    const qint64 start = AudioFrames::audioStart(fd);
    const qint64 size = sizeOf(fd);
    if (start < 0 || size < 0)
        return false;
    qint64 end = size;
    char last[3] = {};
    if (size - 128 >= start && ::pread(fd, last, 3, off_t(size - 128)) == 3 && QByteArrayView(last, 3) == "TAG")
        end = size - 128;
    writer.copy(fd, start, std::min(probeAudio, end - start));
    if (end != size)
        writer.copy(fd, end, 128);
    return true;
}

QByteArray syncsafeSize(qint64 value)
{
    QByteArray out(4, '\0');
    for (int i = 3; i >= 0; --i) {
        out[i] = char(value & 0x7f);
        value >>= 7;
    }
    return out;
}

} // namespace

Probe writeProbeFile(const QString &path, int fd, const Id3::Tag &tag)
{
    Probe probe;
    ProbeWriter writer(path);
    qint64 at = 0;
    for (const Id3::Tag::Stored &stored : tag.stored) {
        QList<Id3::Tag::StoredFrame> cut;
        qint64 cutSize = 0;
        for (const Id3::Tag::StoredFrame &frame : stored.frames)
            if (leftOutOfProbe(frame.id, frame.size)) {
                cut.append(frame);
                cutSize += frame.size;
                probe.privateLeftOut = probe.privateLeftOut || frame.id == "PRIV";
            }
        if (cut.isEmpty())
            continue;
        // The tag without those frames: its header (and footer) with the new
        // size, every other byte as it is.
        writer.copy(fd, at, stored.offset - at);
        QByteArray header(10, '\0');
        if (::pread(fd, header.data(), 10, off_t(stored.offset)) != 10)
            return {};
        const bool footer = header.at(3) == 4 && (header.at(5) & 0x10);
        const qint64 end = stored.offset + stored.size - (footer ? 10 : 0);
        header.replace(6, 4, syncsafeSize(end - stored.offset - 10 - cutSize));
        writer.write(header);
        qint64 position = stored.offset + 10;
        for (const Id3::Tag::StoredFrame &frame : cut) {
            writer.copy(fd, position, frame.offset - position);
            position = frame.offset + frame.size;
        }
        writer.copy(fd, position, end - position);
        if (footer)
            writer.write(QByteArray("3DI") + header.mid(3));
        at = stored.offset + stored.size;
    }
    const qint64 audioStart = AudioFrames::audioStart(fd);
    if (audioStart < 0)
        return {};
    writer.copy(fd, at, audioStart - at);
    probe.written = writeAudio(writer, fd) && writer.finish();
    return probe;
}

Probe writeProbeFile(const QString &path, const QList<Id3::Frame> &frames, int audio)
{
    Probe probe;
    QList<Id3::Frame> kept;
    for (const Id3::Frame &frame : frames) {
        if (frame.id() == "APIC")
            continue;
        if (leftOutOfProbe(frame.id(), frame.bytes.size())) {
            probe.privateLeftOut = probe.privateLeftOut || frame.id() == "PRIV";
            continue;
        }
        kept.append(frame);
    }
    ProbeWriter writer(path);
    writer.write(Id3::render(kept));
    probe.written = writeAudio(writer, audio) && writer.finish();
    return probe;
}

namespace {

// Reads `size` bytes at `offset` in pieces of at most 1 MB, handing each to
// `use`; false when the file ends first or cannot be read, or `use` says so.
bool eachPiece(int fd, qint64 offset, qint64 size, const std::function<bool(QByteArrayView)> &use)
{
    QByteArray buffer(std::min<qint64>(std::max<qint64>(size, 0), 1 << 20), Qt::Uninitialized);
    while (size > 0) {
        const ssize_t n = ::pread(fd, buffer.data(), size_t(std::min<qint64>(size, buffer.size())), off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || !use(QByteArrayView(buffer.constData(), n)))
            return false;
        offset += n;
        size -= n;
    }
    return true;
}

// The ID3v1 tag at the end of the file; empty when there is none.
QByteArray id3v1(int fd)
{
    const qint64 size = sizeOf(fd);
    QByteArray out(128, '\0');
    if (size < 128 || ::pread(fd, out.data(), 128, off_t(size - 128)) != 128 || !out.startsWith("TAG"))
        return {};
    return out;
}

} // namespace

bool sameTagBytes(int fd, const Id3::Tag &tag, const QList<Id3::Frame> &frames)
{
    if (tag.version != 3 || tag.unsynchronised || tag.damaged || !tag.leftOut.isEmpty() || tag.stored.size() != 1)
        return false;
    const Id3::Tag::Stored &stored = tag.stored.first();
    char header[10];
    if (stored.offset != 0 || ::pread(fd, header, 10, 0) != 10 || header[5] != 0
        || AudioFrames::audioStart(fd) != stored.size || stored.frames.size() != frames.size())
        return false;
    // Every frame where the one before it ends, and as it is.
    qint64 at = 10;
    for (qsizetype i = 0; i < frames.size(); ++i) {
        const Id3::Frame &frame = frames.at(i);
        if (stored.frames.at(i).offset != at || stored.frames.at(i).size != frame.bytes.size())
            return false;
        qint64 done = 0;
        if (!eachPiece(fd, at, frame.bytes.size(), [&](QByteArrayView piece) {
                const bool same = QByteArrayView(frame.bytes).sliced(done, piece.size()) == piece;
                done += piece.size();
                return same;
            }))
            return false;
        at += frame.bytes.size();
    }
    // Then padding only.
    return eachPiece(fd, at, stored.size - at, [](QByteArrayView piece) {
        return std::all_of(piece.begin(), piece.end(), [](char c) { return c == 0; });
    });
}

bool sameEnd(int first, int second)
{
    return id3v1(first) == id3v1(second);
}

// ---- The source's readings ----------------------------------------------------

SourceReadings::SourceReadings(Setup setup) : m_setup(std::move(setup))
{
    m_thread = std::thread([this] {
        const int fd = m_setup.source;
        if (m_setup.readTags && !m_setup.sourceProbe.isEmpty()) {
            const Probe probe = writeProbeFile(m_setup.sourceProbe, fd, *m_setup.sourceTag);
            m_results.privateLeftOut = probe.privateLeftOut;
            if (probe.written)
                m_results.sourceTags = probedTags(m_setup.sourceProbe);
        }
        std::optional<QString> carriedAnswer;
        bool carriedPrivate = false;
        if (m_setup.carried && m_setup.readTags) {
            const Probe probe = writeProbeFile(m_setup.carriedProbe, *m_setup.carried, fd);
            carriedPrivate = probe.privateLeftOut;
            if (probe.written)
                carriedAnswer = probedAnswer(m_setup.carriedProbe);
        }
        m_results.frames = readFrames(QStringLiteral("/proc/self/fd/%1").arg(fd));
        if (carriedAnswer)
            m_results.carriedTags = tagsOfAnswer(*carriedAnswer);
        if (m_results.carriedTags)
            m_results.carriedAnswer = std::move(carriedAnswer);
        m_results.privateLeftOut = m_results.privateLeftOut || carriedPrivate;
    });
}

SourceReadings::~SourceReadings()
{
    if (m_thread.joinable())
        m_thread.join();
}

const SourceReadings::Results &SourceReadings::results()
{
    if (m_thread.joinable())
        m_thread.join();
    return m_results;
}

} // namespace TagCheck
