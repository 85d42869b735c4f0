/*
 * Looks up a genre name for a release group, falling back to the recording. Each entity is fetched
 * with its genres, and the genre with the most votes is returned with its words capitalised. An
 * empty or unusable identifier, a failed request, or an answer that is unreadable or has no genres
 * each just moves on to the next kind. It returns "" when neither kind gives a genre.
 */
#include "sources/Catalogue.h"

#include "sources/CatalogueAnswers.h"
#include "sources/Seams.h"
#include "sources/WebRequest.h"

namespace ArtworkService {

namespace {

QString capitalisedWords(const QString &name)
{
    QStringList words;
    for (const QString &word : name.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // A leading surrogate pair is uppercased as one character, and the rest is lowercased.
        // Splitting skips empty parts, so "hip  hop" becomes "Hip Hop" and "r&b" becomes "R&b".
        const qsizetype first = word.at(0).isHighSurrogate() && word.size() > 1 ? 2 : 1;
        words.append(word.left(first).toUpper() + word.mid(first).toLower());
    }
    return words.join(QLatin1Char(' '));
}

// The most voted genre of one answer, or "" (the runner-up is never tried).
QString bestGenre(const QByteArray &body)
{
    using namespace CatalogueAnswers;
    QJsonValue answer;
    try {
        answer = parse(body);
    } catch (const JsonError &) {
        return {};
    }
    if (!answer.isObject())
        return {};
    const auto genres = objectArray(answer.toObject(), QStringLiteral("genres"));
    if (!genres || genres->isEmpty())
        return {};
    const QJsonObject *best = nullptr;
    qint64 bestCount = 0;
    for (const QJsonObject &genre : *genres) {
        const qint64 count = integer(genre, QStringLiteral("count")).value_or(0);
        // The !best test takes the first genre even when its count is 0 or missing. The strict >
        // keeps the earlier of tied genres. For example, counts 3, 5, 5 pick the second genre.
        if (!best || count > bestCount) {
            best = &genre;
            bestCount = count;
        }
    }
    return capitalisedWords(text(*best, QStringLiteral("name")));
}

} // namespace

QString lookupGenre(const QString &releaseGroupID, const QString &recordingID)
{
    const QList<QPair<QString, QString>> kinds{{QStringLiteral("release-group"), releaseGroupID},
                                                {QStringLiteral("recording"), recordingID}};
    for (const auto &[kind, identifier] : kinds) {
        if (identifier.isEmpty())
            continue;
        // The pause comes before the segment check, so an identifier that pathSegment rejects
        // still costs a pause.
        Seams::pause(1.1);
        const auto segment = CatalogueAnswers::pathSegment(identifier);
        if (!segment)
            continue;
        const QUrl url = CatalogueAnswers::address(Seams::endpoints().musicBrainz,
                                                   QStringLiteral("/ws/2/") + kind + QLatin1Char('/') + *segment,
                                                   {{QStringLiteral("inc"), QStringLiteral("genres")},
                                                    {QStringLiteral("fmt"), QStringLiteral("json")}});
        QByteArray body;
        try {
            body = request(url);
        } catch (const std::exception &) {
            continue;
        }
        const QString genre = bestGenre(body);
        if (!genre.isEmpty())
            return genre;
    }
    return {};
}

} // namespace ArtworkService
