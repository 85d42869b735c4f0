#include "media/TagCheck.h"

#include "media/Id3Tag.h"
#include "media/Shell.h"
#include "records/Records.h"

#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <taglib/attachedpictureframe.h>
#include <taglib/chapterframe.h>
#include <taglib/commentsframe.h>
#include <taglib/generalencapsulatedobjectframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/ownershipframe.h>
#include <taglib/synchronizedlyricsframe.h>
#include <taglib/tableofcontentsframe.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tfilestream.h>
#include <taglib/unknownframe.h>
#include <taglib/unsynchronizedlyricsframe.h>
#include <taglib/urllinkframe.h>

#include <memory>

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

// One frame in a form that does not depend on the tag's version or the text
// encoding it was stored in.
struct Entry {
    QByteArray id;
    QByteArray canonical; // the content rendered as v2.4 with UTF-8 text
    QStringList fields;   // the values of a text frame ("T…"), TXXX's description first
    bool text = false;
    bool encrypted = false;
};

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
        out.canonical = out.id + bytes(unknown->data());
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
    normalise(frame);
    out.canonical = out.id + bytes(frame->render()).mid(10);
    if (auto *t = dynamic_cast<TagLib::ID3v2::TextIdentificationFrame *>(frame)) {
        for (const TagLib::String &field : t->fieldList())
            out.fields.append(text(field));
        out.text = true;
    }
    return out;
}

struct Reading {
    bool read = false;
    int version = 0;
    QList<Entry> entries;
};

Reading reading(const QString &path)
{
    Reading out;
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

} // namespace

QStringList lostFrames(const QString &source, const QString &copy, const Replaced &replaced)
{
    const Reading before = reading(source);
    if (!before.read || before.entries.isEmpty())
        return {};
    Reading after = reading(copy);
    QList<bool> used(after.entries.size(), false);
    QList<QPair<QString, QString>> people;
    for (const Entry &e : after.entries)
        if (e.id == "TIPL")
            people += pairs(e.fields);

    // TagLib reads a few v2.2 frames under other v2.4 names than their v2.3
    // forms have.
    const auto names = [&](const QByteArray &id) -> QByteArrayList {
        if (before.version == 2) {
            if (id == "TOAL")
                return {"TOAL", "TOPE"};
            if (id == "TOLY")
                return {"TOLY", "TEXT"};
            if (id == "TDRC")
                return {"TDRC", "TRDA"};
        }
        return {id};
    };

    QStringList lost;
    for (const Entry &e : before.entries) {
        // TagLib keeps the v2.2 frames it cannot convert under their 3-letter
        // ids; those without a v2.3 form are left out on purpose.
        if (e.id.size() != 4 || e.encrypted || isReplaced(e, replaced))
            continue;
        if (e.id == "TIPL" || e.id == "TMCL") {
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
            if (used.at(i) || !ids.contains(candidate.id))
                continue;
            if (before.version == 2 && e.id == "TDRC" && candidate.id == "TDRC" && !fields.isEmpty())
                // TagLib reads a v2.2 year without its day and time.
                found = candidate.fields.value(0).startsWith(fields.first());
            else
                found = e.text && candidate.text ? candidate.fields == fields : candidate.canonical == e.canonical;
            if (found)
                used[i] = true;
        }
        if (!found)
            lost.append(QString::fromLatin1(e.id));
    }
    return lost;
}

std::optional<QMap<QString, QString>> probedTags(const QString &ffprobe, const QString &path)
{
    QString output;
    try {
        output = Shell::run(ffprobe, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                      QStringLiteral("format_tags"), QStringLiteral("-of"), QStringLiteral("json"),
                                      path});
    } catch (const TunelarchError &) {
        return std::nullopt;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(output.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    QMap<QString, QString> out;
    const QJsonObject tags = document.object().value(QLatin1String("format")).toObject().value(QLatin1String("tags")).toObject();
    for (auto it = tags.begin(); it != tags.end(); ++it)
        out.insert(it.key(), it.value().toVariant().toString());
    return out;
}

std::optional<QMap<QString, QString>> dumpedTags(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray data = file.readAll();
    if (!data.startsWith(";FFMETADATA1\n"))
        return std::nullopt;
    // key=value lines; "=", ";", "#", "\\" and line breaks inside them come
    // after a backslash. Sections ("[CHAPTER]", "[STREAM]") end the tags of
    // the file itself.
    QMap<QString, QString> out;
    QByteArray key, value;
    bool inValue = false;
    bool lineStart = true;
    for (qsizetype i = data.indexOf('\n') + 1; i < data.size(); ++i) {
        const char c = data.at(i);
        if (lineStart && (c == '[' || c == ';' || c == '#')) {
            if (c == '[')
                break;
            i = data.indexOf('\n', i);
            if (i < 0)
                break;
            continue;
        }
        lineStart = false;
        if (c == '\\' && i + 1 < data.size()) {
            (inValue ? value : key).append(data.at(++i));
            continue;
        }
        if (c == '=' && !inValue) {
            inValue = true;
            continue;
        }
        if (c == '\n') {
            if (inValue)
                out.insert(QString::fromUtf8(key), QString::fromUtf8(value));
            key.clear();
            value.clear();
            inValue = false;
            lineStart = true;
            continue;
        }
        (inValue ? value : key).append(c);
    }
    if (inValue)
        out.insert(QString::fromUtf8(key), QString::fromUtf8(value));
    return out;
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
                     const Replaced &replaced, int sourceVersion, const QByteArrayList &leftOut)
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
        // Involved people and musicians share one frame in v2.3, checked frame
        // by frame.
        if (it.key() == QLatin1String("TIPL") || it.key() == QLatin1String("TMCL"))
            continue;
        const auto [name, value] = inCopy(it.key(), it.value(), sourceVersion);
        if (isChanged(name))
            continue;
        const auto found = copyFolded.constFind(name.toLower());
        const bool same = found != copyFolded.constEnd()
            && (name == QLatin1String("date") ? dateForm(*found) == dateForm(value) : *found == value);
        if (!same)
            lost.append(it.key());
    }
    return lost;
}

} // namespace TagCheck
