/*
 * Runs ffprobe on a local file through Shell and turns its JSON or plain-text answers into tags, a
 * duration, stream details and a source link; it also hashes files and formats byte counts.
 * readInfo goes through readTagTable, tagTableOf and tagTable, then fills a missing artist or
 * title from the file name. The tag readers throw on a missing ffprobe or unparsable output.
 * duration, mediaDetails and youtubeSourceURL catch every failure, directly or through probeJson,
 * and fall back to zero or empty.
 */
#include "media/Probes.h"

#include "media/Shell.h"
#include "records/Text.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace ArtworkService {

namespace {

QString pathOf(const QUrl &file)
{
    // A URL that is not a local file gives an empty path.
    return file.toLocalFile();
}

std::optional<QString> ffprobe()
{
    return Shell::executable(QStringLiteral("ffprobe"));
}

QStringList withPath(QStringList arguments, const QUrl &file)
{
    arguments.append(pathOf(file));
    return arguments;
}

// A JSON value as plain text: strings unchanged, anything else as written.
QString plainText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    // Whole numbers below 9e15, where a double holds every integer exactly, print without a
    // fraction: 44100.0 gives "44100". Other values keep 17 significant digits, so 0.1 gives
    // "0.10000000000000001".
    case QJsonValue::Double: {
        const double d = value.toDouble();
        if (std::isfinite(d) && d == std::trunc(d) && std::abs(d) < 9.0e15)
            return QString::number(qint64(d));
        return QString::number(d, 'g', 17);
    }
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    // Null and undefined become empty.
    default:
        return QString();
    }
}

// format.tags with the names lower-cased; empty when the shape is different.
QHash<QString, QString> tagTable(const QJsonDocument &document)
{
    QHash<QString, QString> tags;
    if (!document.isObject())
        return tags;
    const QJsonValue format = document.object().value(QLatin1String("format"));
    if (!format.isObject())
        return tags;
    const QJsonValue table = format.toObject().value(QLatin1String("tags"));
    if (!table.isObject())
        return tags;
    const QJsonObject object = table.toObject();
    // Keys that differ only in case collapse into one entry, the later one overwriting the
    // earlier.
    for (auto it = object.begin(); it != object.end(); ++it)
        tags.insert(it.key().toLower(), plainText(it.value()));
    return tags;
}

// Tells an answer that has no tags object apart from one whose tags object is empty; tagTable
// returns an empty table for both.
bool hasTagObject(const QJsonDocument &document)
{
    return document.isObject() && document.object().value(QLatin1String("format")).isObject()
        && document.object().value(QLatin1String("format")).toObject().value(QLatin1String("tags")).isObject();
}

std::optional<QJsonDocument> probeJson(const QStringList &arguments, const QUrl &file)
{
    // Every failure (no ffprobe, a failed run, output that is not JSON) becomes nullopt, so
    // callers fall back without catching. Unlike tagTableOf, it does not look past warnings
    // printed before the JSON.
    const std::optional<QString> tool = ffprobe();
    if (!tool)
        return std::nullopt;
    try {
        const QString output = Shell::run(*tool, withPath(arguments, file));
        QJsonParseError error;
        QJsonDocument document = QJsonDocument::fromJson(output.toUtf8(), &error);
        if (error.error != QJsonParseError::NoError)
            return std::nullopt;
        return document;
    } catch (const TunelarchError &) {
        return std::nullopt;
    }
}

// Spaces and tabs only; line breaks stay.
QString trimSpaces(const QString &text)
{
    // Separator_Space covers the ordinary and no-break spaces. Unlike QString::trimmed, this keeps
    // newlines, carriage returns, vertical tabs and form feeds.
    auto isSpace = [](QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; };
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isSpace(text.at(start)))
        ++start;
    while (end > start && isSpace(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

QString stemOf(const QUrl &file)
{
    const QString name = QFileInfo(pathOf(file)).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // dot > 0 keeps a name that only starts with a dot, such as ".mp3", whole; "a.b.mp3" becomes
    // "a.b".
    return dot > 0 ? name.left(dot) : name;
}

void fillFromStem(const QString &stem, QString &artist, QString &title)
{
    QStringList pieces;
    for (const QString &piece : stem.split(QLatin1Char(','))) {
        const QString trimmed = trimSpaces(piece);
        if (!trimmed.isEmpty())
            pieces.append(trimmed);
    }
    // With fewer than two non-empty comma pieces, the stem is split on " - " instead: "Artist -
    // Song - Live" gives artist "Artist" and title "Song - Live". A stem with neither separator
    // fills nothing.
    if (pieces.size() < 2) {
        const QStringList parts = stem.split(QStringLiteral(" - "));
        if (parts.size() >= 2) {
            if (artist.isEmpty())
                artist = parts.first();
            if (title.isEmpty())
                title = parts.mid(1).join(QStringLiteral(" - "));
        }
        return;
    }
    if (artist.isEmpty())
        artist = pieces.takeFirst();
    // A last piece that is a year from 1900 to 2099 is dropped: "Artist, Song, 1999" leaves the
    // title "Song". When the artist was already known, the first piece is not taken and becomes
    // part of the title.
    if (!pieces.isEmpty() && Text::regex(QStringLiteral("^(19|20)\\d{2}$")).match(pieces.last()).hasMatch())
        pieces.removeLast();
    if (title.isEmpty())
        title = pieces.join(QStringLiteral(", "));
}

// A JSON number that is whole as it is; anything else through its text.
qint64 wholeNumber(const QJsonValue &value)
{
    // A double with no fraction and below 9.2e18 in magnitude converts directly. A string such as
    // "44100" goes through plainText and base-10 parsing; "1.5", "N/A" or any other unparsable
    // text gives 0.
    if (value.isDouble()) {
        const double d = value.toDouble();
        if (std::isfinite(d) && d == std::trunc(d) && std::abs(d) < 9.2e18)
            return qint64(d);
    }
    if (value.isUndefined() || value.isNull())
        return 0;
    bool ok = false;
    const qint64 parsed = plainText(value).toLongLong(&ok, 10);
    return ok ? parsed : 0;
}

} // namespace

QHash<QString, QString> readTagTable(const QUrl &file)
{
    // Lets every failure propagate. The format_tags list asks ffprobe only for the six names that
    // tagTableOf keeps.
    const std::optional<QString> tool = ffprobe();
    if (!tool)
        throw TunelarchError(QStringLiteral("FFprobe is not installed."));
    return tagTableOf(Shell::run(
        *tool, withPath({QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                         QStringLiteral("format_tags=artist,album_artist,title,album,genre,date"),
                         QStringLiteral("-of"), QStringLiteral("json")},
                        file)));
}

QHash<QString, QString> tagTableOf(const QString &output)
{
    QJsonParseError error;
    QJsonDocument document = QJsonDocument::fromJson(output.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        // ffprobe's complaints about the streams it looked at (a damaged
        // picture, a frame it skipped) come before its answer.
        const qsizetype answer = output.indexOf(QLatin1String("\n{\n"));
        // The second parse starts at the "{" that follows the newline. When neither parse
        // succeeds, the first parse's message is thrown.
        QJsonParseError second;
        if (answer >= 0)
            document = QJsonDocument::fromJson(output.mid(answer + 1).toUtf8(), &second);
        if (answer < 0 || second.error != QJsonParseError::NoError)
            throw TunelarchError(error.errorString());
    }
    // ffprobe picks the tags it is asked for by name, ignoring case.
    static const QStringList names{QStringLiteral("artist"), QStringLiteral("album_artist"), QStringLiteral("title"),
                                   QStringLiteral("album"), QStringLiteral("genre"), QStringLiteral("date")};
    QHash<QString, QString> tags = tagTable(document);
    // Keys are already lower-cased, so any tag outside the six, for example from an answer that
    // lists every tag, is dropped.
    tags.removeIf([](const QHash<QString, QString>::iterator it) { return !names.contains(it.key()); });
    return tags;
}

TrackInfo readInfo(const QUrl &file)
{
    const QHash<QString, QString> tags = readTagTable(file);

    TrackInfo info;
    // A missing tag reads as empty, and every value is trimmed of surrounding whitespace.
    const auto tag = [&](const char *name) { return tags.value(QLatin1String(name)).trimmed(); };
    // An artist tag that is present but blank stays blank here; album_artist is used only when the
    // artist tag is absent. A blank artist is then filled from the stem below.
    info.artist = tags.contains(QStringLiteral("artist")) ? tag("artist") : tag("album_artist");
    info.title = tag("title");
    info.album = tag("album");
    info.albumArtist = tag("album_artist");
    info.genre = tag("genre");
    info.releaseDate = tag("date");

    const QString stem = stemOf(file);
    // fillFromStem fills only fields that are still empty, so tag values are never overwritten.
    if (info.artist.isEmpty() || info.title.isEmpty())
        fillFromStem(stem, info.artist, info.title);
    // A file with no title from its tags or its stem is titled by the whole stem.
    if (info.title.isEmpty())
        info.title = stem;
    return info;
}

double duration(const QUrl &file)
{
    const std::optional<QString> tool = ffprobe();
    if (!tool)
        return 0;
    try {
        const QString output = Shell::run(
            *tool, withPath({QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                             QStringLiteral("format=duration"), QStringLiteral("-of"),
                             QStringLiteral("default=noprint_wrappers=1:nokey=1")},
                            file));
        bool ok = false;
        const double seconds = output.trimmed().toDouble(&ok);
        // Text that is not a number, or a value that is infinite or NaN, gives 0.
        return ok && std::isfinite(seconds) ? seconds : 0;
    } catch (const TunelarchError &) {
        return 0;
    }
}

MediaDetails mediaDetails(const QUrl &file)
{
    MediaDetails details;
    const QFileInfo info(pathOf(file));
    // The size comes from the file system and is kept even when the probe below fails.
    details.size = info.exists() ? info.size() : 0;

    const std::optional<QJsonDocument> document = probeJson(
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), QStringLiteral("a:0"),
         QStringLiteral("-show_entries"),
         QStringLiteral("stream=codec_name,sample_rate,bits_per_sample,bits_per_raw_sample,bit_rate:format=bit_rate"),
         QStringLiteral("-of"), QStringLiteral("json")},
        file);
    if (!document || !document->isObject())
        return details;
    const QJsonObject top = document->object();

    QJsonObject stream;
    const QJsonValue streams = top.value(QLatin1String("streams"));
    if (streams.isArray()) {
        const QJsonArray list = streams.toArray();
        // The first stream is used only when the array is non-empty and every element is an
        // object. Otherwise `stream` stays empty, and every stream field reads as 0 or empty.
        bool allObjects = !list.isEmpty();
        for (const QJsonValue &v : list)
            allObjects = allObjects && v.isObject();
        if (allObjects)
            stream = list.first().toObject();
    }
    const QJsonObject format = top.value(QLatin1String("format")).toObject();

    // The stream's rate is used whenever its key is present, even if its value gives 0; the
    // container's rate is used only when that key is absent.
    const qint64 bitsPerSecond = stream.contains(QLatin1String("bit_rate"))
        ? wholeNumber(stream.value(QLatin1String("bit_rate")))
        : wholeNumber(format.value(QLatin1String("bit_rate")));
    // Integer division truncates: 320000 gives 320 and 127999 gives 127.
    details.bitrate = bitsPerSecond / 1000;
    details.sampleRate = wholeNumber(stream.value(QLatin1String("sample_rate")));
    // The larger of the two depth fields wins, so an absent field, which reads 0, never hides the
    // other.
    details.bitDepth = std::max(wholeNumber(stream.value(QLatin1String("bits_per_raw_sample"))),
                                wholeNumber(stream.value(QLatin1String("bits_per_sample"))));
    const QJsonValue codec = stream.value(QLatin1String("codec_name"));
    details.codec = codec.isString() ? codec.toString() : QString();
    return details;
}

QString fileDigest(const QUrl &file)
{
    QFile input(pathOf(file));
    if (!input.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Reading in 1 MiB blocks keeps memory flat whatever the file's size.
    QByteArray chunk(1048576, Qt::Uninitialized);
    for (;;) {
        const qint64 n = input.read(chunk.data(), chunk.size());
        if (n <= 0)
            break;
        hash.addData(QByteArrayView(chunk.constData(), n));
    }
    input.close();
    return QString::fromLatin1(hash.result().toHex());
}

QString youtubeSourceURL(const QUrl &file)
{
    const std::optional<QJsonDocument> document = probeJson(
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
         QStringLiteral("format_tags=comment,purl"), QStringLiteral("-of"), QStringLiteral("json")},
        file);
    if (!document || !hasTagObject(*document))
        return QString();
    const QHash<QString, QString> tags = tagTable(*document);
    QStringList values;
    // purl comes before comment and the two are joined by a space, so a link in purl is matched
    // first.
    for (const char *name : {"purl", "comment"})
        if (tags.contains(QLatin1String(name)))
            values.append(tags.value(QLatin1String(name)));
    const QRegularExpressionMatch match =
        Text::regex(QStringLiteral("(?i)https?://(?:(?:www|music)\\.)?"
                                   "(?:youtube\\.com/watch\\?\\S*v=[A-Za-z0-9_-]{6,}|youtu\\.be/[A-Za-z0-9_-]{6,})"))
            .match(values.join(QLatin1Char(' ')));
    return match.hasMatch() ? match.captured(0) : QString();
}

QString byteCountText(qint64 bytes)
{
    if (bytes == 0)
        return QStringLiteral("Zero KB");
    const double magnitude = std::abs(double(bytes));
    // Below 1000 in magnitude the count is exact: 1 gives "1 byte", 512 gives "512 bytes" and -5
    // gives "-5 bytes".
    if (magnitude < 1000)
        return QString::number(bytes) + (bytes == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
    static const struct {
        double unit;
        const char *name;
        int decimals;
    } units[] = {{1e3, "KB", 0}, {1e6, "MB", 1}, {1e9, "GB", 2}, {1e12, "TB", 2}, {1e15, "PB", 2}};
    int i = 0;
    // Picks the largest unit not above the magnitude: 4,200,000 stops at MB, since 1e6 ≤ 4.2e6 <
    // 1e9, and formats as "4.2".
    while (i + 1 < int(std::size(units)) && magnitude >= units[i + 1].unit)
        ++i;
    QString number = QString::number(double(bytes) / units[i].unit, 'f', units[i].decimals);
    // Trailing zeros and then a bare dot are cut: 1,500,000,000 becomes "1.50" and then "1.5 GB",
    // and 2,000,000 becomes "2.0" and then "2 MB". The dot check keeps a KB count such as "10"
    // whole.
    if (number.contains(QLatin1Char('.'))) {
        while (number.endsWith(QLatin1Char('0')))
            number.chop(1);
        if (number.endsWith(QLatin1Char('.')))
            number.chop(1);
    }
    return number + QLatin1Char(' ') + QLatin1String(units[i].name);
}

} // namespace ArtworkService
