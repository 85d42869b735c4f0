/*
 * Fills in a track's metadata by trying sources in a fixed order: video metadata when there is a
 * source URL or the track is long, then the iTunes Search API, then musicBrainzMetadata, then the
 * first cover found. Each source's exceptions are swallowed so the next source is tried. When no
 * context is given, a found match is cached under every identity key and a total failure is
 * recorded as a miss for every key. Both cache and miss set live behind metadataCacheLock.
 * enrichedTrackInfo overlays the match on the given track, keeping given values where the match is
 * empty.
 */
#include "sources/Catalogue.h"

#include "records/Text.h"
#include "records/TitleMatching.h"
#include "records/TrackIdentity.h"
#include "sources/CatalogueAnswers.h"
#include "sources/MetadataKeys.h"
#include "sources/Seams.h"
#include "sources/WebRequest.h"

#include <QMutexLocker>

#include <cmath>

namespace ArtworkService {

namespace {

using namespace CatalogueAnswers;

// Stores the same match under every key, so a later lookup through any of the track's identities
// finds it.
void remember(const QStringList &keys, const MetadataMatch &match)
{
    QMutexLocker lock(&metadataCacheLock());
    for (const QString &key : keys)
        metadataCache().insert(key, match);
}

void recordMiss(const QStringList &keys)
{
    QMutexLocker lock(&metadataCacheLock());
    for (const QString &key : keys)
        metadataMisses().insert(key);
}

// A scored catalogue result; only the highest-scoring one is kept.
struct Candidate {
    double score = 0;
    MetadataMatch match;
};

// The iTunes Search API, over the first eight identities.
std::optional<Candidate> catalogueSearch(const QList<PossibleIdentity> &identities, const TrackInfo &track,
                                         const QString &context, double duration)
{
    // Returned even below the 0.72 acceptance bar; enrichedMetadata applies that bar.
    std::optional<Candidate> best;
    const QString base = Seams::endpoints().iTunes;
    for (qsizetype i = 0; i < identities.size() && i < 8; ++i) {
        const PossibleIdentity &identity = identities[i];
        QStringList parts;
        if (!identity.artist.isEmpty())
            parts << identity.artist;
        const QString searchTitle = catalogueTitle(identity.title);
        if (!searchTitle.isEmpty())
            parts << searchTitle;
        const QString term = parts.join(QLatin1Char(' '));
        if (term.isEmpty())
            continue;

        QList<QJsonObject> results;
        // A failed request or an answer without a results array skips only this identity, not the
        // whole search.
        try {
            const QJsonValue answer = parse(request(address(base, QStringLiteral("/search"),
                                                            {{QStringLiteral("term"), term},
                                                             {QStringLiteral("media"), QStringLiteral("music")},
                                                             {QStringLiteral("entity"), QStringLiteral("song")},
                                                             {QStringLiteral("limit"), QStringLiteral("50")}})));
            if (!answer.isObject())
                continue;
            const auto list = objectArray(answer.toObject(), QStringLiteral("results"));
            if (!list)
                continue;
            results = *list;
        } catch (const std::exception &) {
            continue;
        }

        for (const QJsonObject &result : results) {
            const QString trackName = text(result, QStringLiteral("trackName"));
            const QString artistName = text(result, QStringLiteral("artistName"));
            const double titleScore = similarity(identity.title, trackName);
            // Without an artist to compare, the score is floored at 0.65, so such results always
            // pass the 0.5 artist threshold and rank on title and context.
            const double artistScore = identity.artist.isEmpty()
                                           ? std::max(contextAffinity(artistName, context), 0.65)
                                           : similarity(identity.artist, artistName);
            if (titleScore < 0.72 || artistScore < 0.5)
                continue;
            const QString collectionName = text(result, QStringLiteral("collectionName"));
            // Example: exact title and artist give 0.62 + 0.33 = 0.95; a matching album adds 0.12
            // and a length within 4 seconds adds 0.15, for 1.22.
            double score = 0.62 * titleScore + 0.33 * artistScore;
            if (!track.album.isEmpty())
                score += 0.12 * similarity(track.album, collectionName);
            if (!context.isEmpty())
                score += 0.12 * contextAffinity(artistName, context) + 0.08 * contextAffinity(collectionName, context);
            const auto millis = number(result, QStringLiteral("trackTimeMillis"));
            if (duration > 0 && millis) {
                const double d = std::fabs(*millis / 1000.0 - duration);
                if (d <= 4)
                    score += 0.15;
                else if (d <= 15)
                    score += 0.06;
                else if (d > 120 && duration < 1200)
                    score -= 0.05;
            }

            MetadataMatch match;
            match.artist = artistName;
            match.title = trackName;
            match.album = collectionName;
            match.albumArtist = optionalText(result, QStringLiteral("collectionArtistName")).value_or(artistName);
            match.genre = text(result, QStringLiteral("primaryGenreName"));
            // Keeps the first ten characters of the release date, the date part when it is a full
            // timestamp.
            match.releaseDate = Text::left(text(result, QStringLiteral("releaseDate")), 10);
            // A missing collection id becomes the string "0".
            match.releaseID = QString::number(integer(result, QStringLiteral("collectionId")).value_or(0));
            if (!best || score > best->score)
                best = Candidate{score, match};
        }
        // Stops asking about further identities once any result reaches 0.9; lower scores keep
        // searching up to eight identities.
        if (best && best->score >= 0.9)
            break;
    }
    return best;
}

// Copies the cover's identifying fields field by field into a MetadataMatch.
MetadataMatch fromCover(const CoverMatch &cover)
{
    MetadataMatch m;
    m.artist = cover.artist;
    m.title = cover.title;
    m.album = cover.album;
    m.albumArtist = cover.albumArtist;
    m.genre = cover.genre;
    m.releaseDate = cover.releaseDate;
    m.recordingID = cover.recordingID;
    m.releaseID = cover.releaseID;
    m.releaseGroupID = cover.releaseGroupID;
    return m;
}

} // namespace

QStringList metadataKeys(const QList<PossibleIdentity> &identities)
{
    QStringList keys;
    for (const PossibleIdentity &identity : identities) {
        const QString artist = normalise(identity.artist);
        // Without an artist a key would join every artist-less "Intro" of a run.
        if (artist.isEmpty())
            continue;
        // Both artist and title are normalised, so spelling variants of one identity share a key.
        keys << artist + QLatin1Char('|') + normalise(identity.title);
    }
    return keys;
}

std::optional<MetadataMatch> enrichedMetadata(const TrackInfo &track, const QString &filename, const QString &context,
                                              double duration, const QString &sourceURL)
{
    const QList<PossibleIdentity> identities = possibleIdentities(track, filename);
    const QStringList keys = metadataKeys(identities);
    // Results are cached only without context, since a context can steer the choice to a different
    // match for the same keys.
    const bool remembers = context.isEmpty() && !keys.isEmpty();

    if (remembers) {
        std::optional<MetadataMatch> cached;
        // Stays true only when every key is a recorded miss; one unrecorded key forces a fresh
        // search.
        bool allMisses = true;
        {
            QMutexLocker lock(&metadataCacheLock());
            for (const QString &key : keys) {
                // The first key in identity order that has a cached match supplies it; later keys
                // are still checked for misses.
                if (!cached) {
                    const auto hit = metadataCache().constFind(key);
                    if (hit != metadataCache().constEnd())
                        cached = *hit;
                }
                if (!metadataMisses().contains(key))
                    allMisses = false;
            }
        }
        if (cached)
            return cached;
        if (allMisses)
            return std::nullopt;
    }

    // Wraps each successful return so the match is cached under all keys whenever caching applies.
    auto found = [&](const MetadataMatch &match) {
        if (remembers)
            remember(keys, match);
        return match;
    };

    // Tried first only when the file has a source URL or lasts at least 1200 seconds.
    if (!sourceURL.isEmpty() || duration >= 1200) {
        try {
            if (const auto match = youtubeMetadata(track, filename, duration, sourceURL))
                return found(*match);
        } catch (const std::exception &) {
        }
    }

    try {
        const auto best = catalogueSearch(identities, track, context, duration);
        // Catalogue results scoring under 0.72 are discarded and the next source is tried.
        if (best && best->score >= 0.72)
            return found(best->match);
    } catch (const std::exception &) {
    }

    try {
        if (const auto match = musicBrainzMetadata(track, filename, duration))
            return found(*match);
    } catch (const std::exception &) {
    }

    QList<CoverMatch> covers;
    try {
        covers = findCovers(cleanedTrackInfo(track, filename));
    } catch (const std::exception &) {
    }
    // Only the first cover found is used.
    if (!covers.isEmpty())
        return found(fromCover(covers.first()));

    // Reached only after every source has failed or thrown.
    if (remembers)
        recordMiss(keys);
    return std::nullopt;
}

std::optional<TrackInfo> enrichedTrackInfo(const TrackInfo &track, const QString &filename, const QString &context,
                                           double duration, const QString &sourceURL)
{
    const auto match = enrichedMetadata(track, filename, context, duration, sourceURL);
    if (!match)
        return std::nullopt;
    // Prefers the matched value and falls back to the given one only when the match left it empty.
    auto pick = [](const QString &matched, const QString &given) { return matched.isEmpty() ? given : matched; };
    // Only these six fields are set, so any other TrackInfo fields keep their defaults.
    TrackInfo out;
    out.artist = pick(match->artist, track.artist);
    out.title = pick(match->title, track.title);
    out.album = pick(match->album, track.album);
    out.albumArtist = pick(match->albumArtist, track.albumArtist);
    out.genre = pick(match->genre, track.genre);
    out.releaseDate = pick(match->releaseDate, track.releaseDate);
    return out;
}

} // namespace ArtworkService
