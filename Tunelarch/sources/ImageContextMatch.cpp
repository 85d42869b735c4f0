/*
 * Resolves an image's title and source context into one catalogue release, in two recording
 * searches. The first search finds which credited artist the context names best, or takes the
 * title's featured artist. The second search narrows to that artist and scores every release of
 * every matching recording, returning the best one with its genre looked up last. Failures at
 * either choice throw TunelarchError with a user-facing message rather than returning nothing.
 */
#include "sources/Catalogue.h"

#include "records/Text.h"
#include "records/TitleMatching.h"
#include "sources/CatalogueAnswers.h"
#include "sources/Seams.h"
#include "sources/WebRequest.h"

namespace ArtworkService {

namespace {
using namespace CatalogueAnswers;

const QString noDescriptionMessage = QStringLiteral("The selected image had no usable source description.");
const QString noArtistMessage = QStringLiteral("The image source did not identify a reliable artist for this song.");

// Builds a fielded query term, for example recording:"Song", with the value passed through
// escaped() before it is wrapped in double quotes.
QString quotedTerm(const QString &keyword, const QString &value)
{
    return keyword + QLatin1Char('"') + escaped(value) + QLatin1Char('"');
}

// One recording search; a body that is not JSON fails with the reader's error.
QList<QJsonObject> recordingsFor(const QString &query, int limit)
{
    return recordings(parse(request(recordingSearch(query, limit))));
}

} // namespace

MetadataMatch resolveMetadata(const QString &title, const QString &context)
{
    const QString core = coreTitle(title);
    if (core.isEmpty() || Text::trimmed(context).isEmpty())
        throw TunelarchError(noDescriptionMessage);

    // Which artist does the context name?
    const QList<QJsonObject> first = recordingsFor(quotedTerm(QStringLiteral("recording:"), core), 100);
    // Holds the credit text and its context affinity; the strict > below keeps the earliest of
    // equal scores.
    std::optional<std::pair<QString, double>> chosen;
    const QString featured = featuredArtist(title);
    // A featured artist named in the title wins outright with score 1.0, so it always clears the
    // 0.55 bar; the first search still runs because its results are the fallback below.
    if (!featured.isEmpty()) {
        chosen = std::make_pair(featured, 1.0);
    } else {
        for (const QJsonObject &recording : first) {
            if (similarity(core, text(recording, QStringLiteral("title"))) < 0.72)
                continue;
            const QString credit = creditText(recording);
            if (credit.isEmpty())
                continue;
            const double score = contextAffinity(credit, context);
            if (!chosen || score > chosen->second)
                chosen = std::make_pair(credit, score);
        }
    }
    // Below 0.55 the context is judged not to name any credited artist, so no release search is
    // made.
    if (!chosen || chosen->second < 0.55)
        throw TunelarchError(noArtistMessage);

    Seams::pause(1.1);

    // Which release?
    QList<QJsonObject> second = recordingsFor(quotedTerm(QStringLiteral("recording:"), core) + QStringLiteral(" AND ")
                                                  + quotedTerm(QStringLiteral("artist:"), chosen->first),
                                              50);
    // If the artist-narrowed search finds nothing, the release is chosen from the unfiltered first
    // results instead.
    if (second.isEmpty())
        second = first;

    std::optional<std::pair<double, MetadataMatch>> best;
    for (const QJsonObject &recording : second) {
        const double sim = similarity(core, text(recording, QStringLiteral("title")));
        if (sim < 0.72)
            continue;
        const double affinity = contextAffinity(creditText(recording), context);
        const double scoreFraction = double(integer(recording, QStringLiteral("score")).value_or(0)) / 100.0;
        for (const QJsonObject &release : objects(recording, QStringLiteral("releases"))) {
            const MetadataMatch match = releaseMatch(recording, release);
            // Example: title similarity 1.0, artist affinity 0.8, album affinity 0, search score
            // 100 gives 0.5 + 0.56 + 0 + 0.1 = 1.16; an official single adds 0.12 and 0.15 for
            // 1.43.
            double score = sim * 0.5;
            score += affinity * 0.7;
            score += contextAffinity(match.album, context) * 0.25;
            score += scoreFraction * 0.1;
            if (releaseStatus(release) == QLatin1String("Official"))
                score += 0.12;
            if (primaryType(release) == QLatin1String("Single"))
                score += 0.15;
            if (primaryType(release) == QLatin1String("EP"))
                score += 0.08;
            if (isCompilation(release))
                score -= 0.15;
            if (!best || score > best->first)
                best = std::make_pair(score, match);
        }
    }
    if (!best)
        throw TunelarchError(noArtistMessage);
    MetadataMatch result = best->second;
    // The genre needs a further lookup, so it is fetched only for the winning release.
    result.genre = lookupGenre(result.releaseGroupID, result.recordingID);
    return result;
}

} // namespace ArtworkService
