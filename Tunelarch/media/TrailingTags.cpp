#include "media/TrailingTags.h"

#include <QFile>

#include <taglib/apetag.h>
#include <taglib/id3v1tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tpropertymap.h>

namespace TrailingTags {

namespace {

QString text(const TagLib::String &s)
{
    return QString::fromStdString(s.to8Bit(true));
}

TagLib::String taglibText(const QString &s)
{
    return TagLib::String(s.toUtf8().constData(), TagLib::String::UTF8);
}

QStringList texts(const TagLib::StringList &list)
{
    QStringList out;
    for (const TagLib::String &s : list)
        out.append(text(s));
    return out;
}

void add(QMap<QString, QStringList> &out, const char *prefix, const TagLib::PropertyMap &map)
{
    for (auto it = map.begin(); it != map.end(); ++it)
        out.insert(QLatin1String(prefix) + text(it->first), texts(it->second));
}

// Applies the changes to one tag's properties; true when any applied.
bool apply(TagLib::PropertyMap &map, const Changes &changes)
{
    bool any = false;
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        const TagLib::String key = taglibText(it.key());
        if (!map.contains(key))
            continue;
        if (it.value().isEmpty())
            map.erase(key);
        else
            map.replace(key, TagLib::StringList(taglibText(it.value())));
        any = true;
    }
    return any;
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

// The tag TagLib writes for these values, read back: what the file's ID3v1
// tag reads after a save.
struct RenderedId3v1 : TagLib::ID3v1::Tag {
    explicit RenderedId3v1(const TagLib::PropertyMap &map)
    {
        TagLib::ID3v1::Tag written;
        written.setProperties(map);
        parse(written.render());
    }
};

TagLib::PropertyMap asId3v1Holds(const TagLib::PropertyMap &map)
{
    return RenderedId3v1(map).properties();
}

} // namespace

QMap<QString, QStringList> values(const QString &path)
{
    QMap<QString, QStringList> out;
    TagLib::MPEG::File file(QFile::encodeName(path).constData(), false);
    if (!file.isValid())
        return out;
    if (file.hasAPETag())
        add(out, "APE:", file.APETag(false)->properties());
    if (file.hasID3v1Tag())
        add(out, "ID3v1:", file.ID3v1Tag(false)->properties());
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

QMap<QString, QStringList> changed(const QMap<QString, QStringList> &before, const Changes &changes)
{
    TagLib::PropertyMap ape, id3v1;
    bool hasApe = false, hasId3v1 = false;
    for (auto it = before.begin(); it != before.end(); ++it) {
        const bool isApe = it.key().startsWith(QLatin1String("APE:"));
        TagLib::StringList list;
        for (const QString &value : it.value())
            list.append(taglibText(value));
        (isApe ? ape : id3v1).insert(taglibText(it.key().mid(isApe ? 4 : 6)), list);
        (isApe ? hasApe : hasId3v1) = true;
    }
    apply(ape, changes);
    if (apply(id3v1, forId3v1(changes)))
        id3v1 = asId3v1Holds(id3v1);
    QMap<QString, QStringList> out;
    if (hasApe)
        add(out, "APE:", ape);
    if (hasId3v1)
        add(out, "ID3v1:", id3v1);
    return out;
}

bool update(const QString &path, const Changes &changes)
{
    TagLib::MPEG::File file(QFile::encodeName(path).constData(), false);
    if (!file.isValid())
        return false;
    int tags = 0;
    if (file.hasAPETag()) {
        TagLib::PropertyMap map = file.APETag(false)->properties();
        if (apply(map, changes)) {
            file.APETag(false)->setProperties(map);
            tags |= TagLib::MPEG::File::APE;
        }
    }
    if (file.hasID3v1Tag()) {
        TagLib::PropertyMap map = file.ID3v1Tag(false)->properties();
        if (apply(map, forId3v1(changes))) {
            file.ID3v1Tag(false)->setProperties(map);
            tags |= TagLib::MPEG::File::ID3v1;
        }
    }
    if (!tags)
        return true;
    return file.save(tags, TagLib::File::StripNone, TagLib::ID3v2::v3, TagLib::File::DoNotDuplicate);
}

} // namespace TrailingTags
