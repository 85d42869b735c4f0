/*
 * Turns catalogue answer bodies into JSON and reads typed members out of them, builds request
 * addresses, and maps MusicBrainz recordings and releases to match records. The readers are
 * layered: text sits on optionalText, objects and texts sit on the all-or-nothing array readers,
 * and creditText, releaseMatch and the release-fact helpers are built from those. Only parse
 * throws. Every other reader falls back to nullopt, "", {} or [] when a member is missing or has
 * the wrong type, so callers cannot tell a missing member from an empty one.
 */
#include "sources/CatalogueAnswers.h"

#include "records/Text.h"
#include "sources/Seams.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>

namespace ArtworkService::CatalogueAnswers {

QJsonValue parse(const QByteArray &body)
{
    QJsonParseError error;
    // When reading fails, error is set and the document is null, so the error check must come
    // before the type checks.
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        throw JsonError(QStringLiteral("The data couldn't be read because it isn't in the correct format (%1).")
                            .arg(error.errorString()));
    if (document.isObject())
        return document.object();
    if (document.isArray())
        return document.array();
    // A readable document that is neither an object nor an array gives a null QJsonValue, which
    // recordings() and the genre reader reject as not an object.
    return QJsonValue();
}

// A missing member and a member holding "" both give "".
QString text(const QJsonObject &object, const QString &key) { return optionalText(object, key).value_or(QString()); }

std::optional<QString> optionalText(const QJsonObject &object, const QString &key)
{
    const QJsonValue v = object.value(key);
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

std::optional<qint64> integer(const QJsonObject &object, const QString &key)
{
    const QJsonValue v = object.value(key);
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    // This keeps only whole numbers small enough that a double holds every integer exactly (below
    // 2^53, about 9.007e15). For example, 42.0 gives 42, while 42.5, 1e16 and NaN give nullopt.
    if (!std::isfinite(d) || std::floor(d) != d || std::fabs(d) > 9.0e15)
        return std::nullopt;
    return qint64(d);
}

std::optional<double> number(const QJsonObject &object, const QString &key)
{
    const QJsonValue v = object.value(key);
    if (!v.isDouble())
        return std::nullopt;
    return v.toDouble();
}

QJsonObject object(const QJsonObject &owner, const QString &key)
{
    const QJsonValue v = owner.value(key);
    return v.isObject() ? v.toObject() : QJsonObject();
}

std::optional<QList<QJsonObject>> objectArray(const QJsonObject &owner, const QString &key)
{
    const QJsonValue v = owner.value(key);
    if (!v.isArray())
        return std::nullopt;
    QList<QJsonObject> out;
    // One bad element discards the whole array. For example, [{}, 3] gives nullopt, so objects()
    // returns [].
    for (const QJsonValue &e : v.toArray()) {
        if (!e.isObject())
            return std::nullopt;
        out.append(e.toObject());
    }
    return out;
}

std::optional<QStringList> textArray(const QJsonObject &owner, const QString &key)
{
    const QJsonValue v = owner.value(key);
    if (!v.isArray())
        return std::nullopt;
    QStringList out;
    for (const QJsonValue &e : v.toArray()) {
        if (!e.isString())
            return std::nullopt;
        out.append(e.toString());
    }
    return out;
}

QList<QJsonObject> objects(const QJsonObject &owner, const QString &key)
{
    return objectArray(owner, key).value_or(QList<QJsonObject>());
}

QStringList texts(const QJsonObject &owner, const QString &key) { return textArray(owner, key).value_or(QStringList()); }

QUrl address(const QString &base, const QString &path, const QList<QPair<QString, QString>> &items)
{
    QString text = base + path;
    for (qsizetype i = 0; i < items.size(); ++i) {
        text += i == 0 ? QLatin1Char('?') : QLatin1Char('&');
        text += QString::fromLatin1(QUrl::toPercentEncoding(items[i].first)) + QLatin1Char('=')
                + QString::fromLatin1(QUrl::toPercentEncoding(items[i].second));
    }
    // In StrictMode the text is not corrected, so malformed input gives an invalid QUrl instead of
    // a guessed address.
    return QUrl(text, QUrl::StrictMode);
}

std::optional<QString> pathSegment(const QString &identifier)
{
    // "." and ".." would be read as steps between folders, not as a name.
    if (identifier.isEmpty() || identifier == QLatin1String(".") || identifier == QLatin1String(".."))
        return std::nullopt;
    // Percent-encoding also turns "/" into "%2F", so an identifier such as "a/b" stays one
    // segment.
    return QString::fromLatin1(QUrl::toPercentEncoding(identifier));
}

QString escaped(const QString &text)
{
    QString out = text;
    out.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    out.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return out;
}

QString creditText(const QJsonObject &owner)
{
    QString joined;
    // Without an artist-credit array the loop adds nothing. A credit that lacks name or joinphrase
    // adds "" for that part.
    for (const QJsonObject &credit : objects(owner, QStringLiteral("artist-credit")))
        joined += text(credit, QStringLiteral("name")) + text(credit, QStringLiteral("joinphrase"));
    // Trimming drops white space at the ends, such as a join phrase on the last credit. For
    // example, "A" + " & " + "B" gives "A & B".
    return Text::trimmed(joined);
}

QUrl recordingSearch(const QString &query, int limit)
{
    return address(Seams::endpoints().musicBrainz, QStringLiteral("/ws/2/recording/"),
                   {{QStringLiteral("query"), query},
                    {QStringLiteral("fmt"), QStringLiteral("json")},
                    {QStringLiteral("limit"), QString::number(limit)}});
}

QList<QJsonObject> recordings(const QJsonValue &answer)
{
    // A top-level array, or the null value parse gives for a non-container, yields an empty list.
    if (!answer.isObject())
        return {};
    return objects(answer.toObject(), QStringLiteral("recordings"));
}

MetadataMatch releaseMatch(const QJsonObject &recording, const QJsonObject &release)
{
    // A missing release-group becomes {}, so the group's title and id read as "".
    const QJsonObject group = object(release, QStringLiteral("release-group"));
    MetadataMatch m;
    m.artist = creditText(recording);
    m.title = text(recording, QStringLiteral("title"));
    m.album = text(release, QStringLiteral("title"));
    if (m.album.isEmpty())
        m.album = text(group, QStringLiteral("title"));
    const QString releaseCredit = creditText(release);
    m.albumArtist = releaseCredit.isEmpty() ? m.artist : releaseCredit;
    m.releaseDate = text(release, QStringLiteral("date"));
    m.recordingID = text(recording, QStringLiteral("id"));
    m.releaseID = text(release, QStringLiteral("id"));
    m.releaseGroupID = text(group, QStringLiteral("id"));
    return m;
}

QString releaseStatus(const QJsonObject &release) { return text(release, QStringLiteral("status")); }

QString primaryType(const QJsonObject &release)
{
    return text(object(release, QStringLiteral("release-group")), QStringLiteral("primary-type"));
}

bool isCompilation(const QJsonObject &release)
{
    // A secondary-types array containing any non-string element reads as [], so the release then
    // does not count as a compilation.
    return texts(object(release, QStringLiteral("release-group")), QStringLiteral("secondary-types"))
        .contains(QStringLiteral("Compilation"));
}

} // namespace ArtworkService::CatalogueAnswers
