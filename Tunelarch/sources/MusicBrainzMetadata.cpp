/*
 * Finds metadata for a track with one fielded recording search on its first possible identity,
 * falling back to the track's own artist and title when there is none. Any request or parse
 * failure, or a missing recordings array, gives std::nullopt rather than an exception. Recordings
 * that match closely in title and artist are scored, adjusted by length, then scored per release,
 * and only the winner gets a genre lookup.
 */
#include "sources/Catalogue.h"

#include "records/TitleMatching.h"
#include "records/TrackIdentity.h"
#include "sources/CatalogueAnswers.h"
#include "sources/WebRequest.h"

#include <cmath>

namespace ArtworkService {

namespace {
using namespace CatalogueAnswers;

QString quotedTerm(const QString &keyword, const QString &value)
{
    return keyword + QLatin1Char('"') + escaped(value) + QLatin1Char('"');
}
} // namespace

std::optional<MetadataMatch> musicBrainzMetadata(const TrackInfo &track, const QString &filename, double duration)
{
    const QList<PossibleIdentity> identities = possibleIdentities(track, filename);
    const PossibleIdentity identity =
        identities.isEmpty() ? PossibleIdentity{track.artist, track.title} : identities.first();
    const QString searchTitle = catalogueTitle(identity.title);
    if (searchTitle.isEmpty())
        return std::nullopt;

    // With an artist the query becomes recording:"title" AND artist:"artist"; without one it
    // searches the title alone.
    QStringList terms{quotedTerm(QStringLiteral("recording:"), searchTitle)};
    if (!identity.artist.isEmpty())
        terms << quotedTerm(QStringLiteral("artist:"), identity.artist);

    QList<QJsonObject> found;
    try {
        const QJsonValue answer = parse(request(recordingSearch(terms.join(QStringLiteral(" AND ")), 50)));
        if (!answer.isObject())
            return std::nullopt;
        const auto list = objectArray(answer.toObject(), QStringLiteral("recordings"));
        if (!list)
            return std::nullopt;
        found = *list;
    } catch (const std::exception &) {
        return std::nullopt;
    }

    std::optional<std::pair<double, MetadataMatch>> best;
    for (const QJsonObject &recording : found) {
        const double ts = similarity(searchTitle, text(recording, QStringLiteral("title")));
        // A missing artist counts as 0.75, just above the 0.7 threshold, so title alone decides.
        const double as = identity.artist.isEmpty() ? 0.75 : similarity(identity.artist, creditText(recording));
        if (!(ts >= 0.8 && as >= 0.7))
            continue;
        // Example: exact title and artist with search score 100 give 0.5 + 0.35 + 0.1 = 0.95; a
        // length within 4 seconds raises this to 1.23.
        double base = ts * 0.5 + as * 0.35 + (double(integer(recording, QStringLiteral("score")).value_or(0)) / 100.0) * 0.1;
        const auto length = integer(recording, QStringLiteral("length"));
        if (duration > 0 && length) {
            const double d = std::fabs(double(*length) / 1000.0 - duration);
            if (d <= 4)
                base += 0.28;
            else if (d <= 15)
                base += 0.1;
            else if (d > 60)
                base -= 0.2;
        }
        // Each release of a recording starts from that recording's base score. An official album
        // adds 0.22, and being a compilation takes off 0.22.
        for (const QJsonObject &release : objects(recording, QStringLiteral("releases"))) {
            const MetadataMatch match = releaseMatch(recording, release);
            double score = base;
            if (releaseStatus(release) == QLatin1String("Official"))
                score += 0.08;
            if (primaryType(release) == QLatin1String("Album"))
                score += 0.14;
            if (primaryType(release) == QLatin1String("Single"))
                score += 0.06;
            if (isCompilation(release))
                score -= 0.22;
            // The given album name pulls toward the release with that title, worth up to 0.2.
            if (!track.album.isEmpty())
                score += similarity(track.album, match.album) * 0.2;
            if (!best || score > best->first)
                best = std::make_pair(score, match);
        }
    }
    if (!best)
        return std::nullopt;
    MetadataMatch chosen = best->second;
    chosen.genre = lookupGenre(chosen.releaseGroupID, chosen.recordingID);
    return chosen;
}

} // namespace ArtworkService
