/*
 * Finds album covers for a track. It sends one MusicBrainz recording search built from the title,
 * artist and album. It scores every release of every returned recording, orders them best first,
 * and then walks the releases that pass a threshold, fetching front images from the Cover Art
 * Archive. A release group or release already seen is skipped, as is any image whose bytes were
 * already returned. It returns at most six covers, and throws when the title is blank or no cover
 * was found.
 */
#include "sources/Catalogue.h"

#include "records/Text.h"
#include "records/TitleMatching.h"
#include "sources/CatalogueAnswers.h"
#include "sources/CoverOrdering.h"
#include "sources/Seams.h"
#include "sources/WebRequest.h"

#include <QSet>

namespace ArtworkService {

namespace {

using namespace CatalogueAnswers;

const QString noTitleMessage = QStringLiteral("No song title was available to search.");
const QString noMatchMessage = QStringLiteral("No confident album-art match was found.");

// For example, keyword recording: and value say "hi" give recording:"say \"hi\"".
QString quotedTerm(const QString &keyword, const QString &value)
{
    return keyword + QLatin1Char('"') + escaped(value) + QLatin1Char('"');
}

CoverMatch coverFrom(const ScoredRelease &entry, const QByteArray &data, const TrackInfo &track)
{
    CoverMatch m;
    m.data = data;
    m.artist = entry.artist;
    m.title = entry.title;
    m.album = entry.album;
    m.albumArtist = entry.albumArtist;
    m.genre = track.genre;
    m.releaseDate = entry.date;
    m.recordingID = entry.recordingID;
    m.releaseID = entry.release.value_or(QString());
    m.releaseGroupID = entry.group.value_or(QString());
    return m;
}

// This turns "" into nullopt, so the id fields of ScoredRelease are absent rather than empty,
// which the duplicate check in findCovers relies on.
std::optional<QString> present(const QString &id)
{
    if (id.isEmpty())
        return std::nullopt;
    return id;
}

} // namespace

QList<ScoredRelease> scoredReleases(const TrackInfo &track, const QString &core, const QString &searchedArtist,
                                    const QList<QJsonObject> &found)
{
    QList<ScoredRelease> out;
    for (const QJsonObject &recording : found) {
        const QString credit = creditText(recording);
        const QString recordingTitle = text(recording, QStringLiteral("title"));
        const double artistPart = searchedArtist.isEmpty() ? 1.0 : contextAffinity(searchedArtist, credit);
        // The service's 0–100 score is scaled to 0–1, and a missing score counts as 0.
        const double servicePart = double(integer(recording, QStringLiteral("score")).value_or(0)) / 100.0;
        // If similarity and affinity are both 1 and the service score is 100, this gives 0.6 + 0.3
        // + 0.1 = 1.0.
        const double recordingScore = similarity(core, recordingTitle) * 0.6 + artistPart * 0.3 + servicePart * 0.1;

        for (const QJsonObject &release : objects(recording, QStringLiteral("releases"))) {
            const QJsonObject group = object(release, QStringLiteral("release-group"));
            QString album = text(release, QStringLiteral("title"));
            if (album.isEmpty())
                album = text(group, QStringLiteral("title"));
            if (album.isEmpty())
                album = QStringLiteral("Unknown release");
            double score = recordingScore;
            // With no album tag, a Single earns +0.2. With an album tag, album similarity adds up
            // to 0.45. A compilation then loses 0.2. For example, 0.8 for a Single with no album
            // tag becomes 1.0.
            if (track.album.isEmpty()) {
                if (primaryType(release) == QLatin1String("Single"))
                    score += 0.2;
            } else {
                score += similarity(track.album, album) * 0.45;
            }
            if (isCompilation(release))
                score -= 0.2;

            const QString releaseCredit = creditText(release);
            ScoredRelease entry;
            entry.score = score;
            entry.group = present(text(group, QStringLiteral("id")));
            entry.release = present(text(release, QStringLiteral("id")));
            entry.album = album;
            // The artist falls back to the track's tag. The album artist falls back to the
            // recording credit, which may be "".
            entry.artist = credit.isEmpty() ? track.artist : credit;
            entry.title = recordingTitle;
            entry.albumArtist = releaseCredit.isEmpty() ? credit : releaseCredit;
            entry.date = text(release, QStringLiteral("date"));
            entry.recordingID = text(recording, QStringLiteral("id"));
            out.append(entry);
        }
    }
    return out;
}

QList<CoverMatch> findCovers(const TrackInfo &track)
{
    if (Text::trimmed(track.title).isEmpty())
        throw TunelarchError(noTitleMessage);

    const QString core = coreTitle(track.title);
    // Without an artist tag, the artist is taken from the title through featuredArtist, which may
    // be empty.
    const QString searchedArtist = track.artist.isEmpty() ? featuredArtist(track.title) : track.artist;

    QStringList terms{quotedTerm(QStringLiteral("recording:"), core)};
    if (!searchedArtist.isEmpty())
        terms << quotedTerm(QStringLiteral("artist:"), searchedArtist);
    if (!track.album.isEmpty())
        terms << quotedTerm(QStringLiteral("release:"), track.album);

    // The request can throw and parse throws JsonError. Both propagate out of findCovers.
    const QByteArray body = request(recordingSearch(terms.join(QStringLiteral(" AND ")), 50));
    const QList<QJsonObject> found = recordings(parse(body));

    // The threshold is higher with an album tag because album similarity can add up to 0.45.
    const double threshold = track.album.isEmpty() ? 0.72 : 0.95;
    const QList<ScoredRelease> ordered =
        orderedReleases(scoredReleases(track, core, searchedArtist, found), track.artist.isEmpty());

    const QString caa = Seams::endpoints().coverArtArchive;
    QList<CoverMatch> covers;
    QSet<QString> seenKeys;
    QSet<QByteArray> seenImages;
    for (const ScoredRelease &entry : ordered) {
        if (entry.score < threshold)
            continue;
        // An entry with neither id is never a duplicate, and has no cover address either.
        if (entry.group || entry.release) {
            // The group id is preferred, so releases of one group share a key. Group ids and
            // release ids share one set of seen keys.
            const QString key = entry.group ? *entry.group : *entry.release;
            if (seenKeys.contains(key))
                continue;
            seenKeys.insert(key);
        }

        QList<QUrl> addresses;
        // The group's image is tried before the release's. Both can become covers if their bytes
        // differ.
        if (entry.group)
            if (const auto segment = pathSegment(*entry.group))
                addresses << address(caa, QStringLiteral("/release-group/") + *segment + QStringLiteral("/front-500"));
        if (entry.release)
            if (const auto segment = pathSegment(*entry.release))
                addresses << address(caa, QStringLiteral("/release/") + *segment + QStringLiteral("/front-500"));

        for (const QUrl &url : addresses) {
            QByteArray data;
            try {
                data = request(url, imageBodyLimit);
            } catch (const std::exception &) {
                // A failed image fetch skips only that address.
                continue;
            }
            if (data.size() > imageBodyLimit || seenImages.contains(data))
                continue;
            seenImages.insert(data);
            covers.append(coverFrom(entry, data, track));
            // Returns as soon as the sixth cover is found, so later entries are never fetched.
            if (covers.size() == 6)
                return covers;
        }
    }
    // This also applies when the search returned no recordings.
    if (covers.isEmpty())
        throw TunelarchError(noMatchMessage);
    return covers;
}

} // namespace ArtworkService
