#pragma once

#include "records/Records.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// The working list of the cover search: one scored release per pair of a
// recording and one of its releases, and the order it is walked in.
namespace ArtworkService {

struct ScoredRelease {
    double score = 0;
    std::optional<QString> group;   // release-group id
    std::optional<QString> release; // release id
    QString album;
    QString artist;
    QString title;
    QString albumArtist;
    QString date;
    QString recordingID;
};

// Scores every release of every recording against the track.
QList<ScoredRelease> scoredReleases(const TrackInfo &track, const QString &core, const QString &searchedArtist,
                                    const QList<QJsonObject> &recordings);

// Best first: scores more than 0.001 apart decide; closer scores go by date
// (earlier first, undated last) when the track has no artist tag, then by
// album title in the order a file browser uses. Ties keep their order.
//
// Scores within 0.001 of each other count as equal, which is not transitive,
// so the comparison is no strict weak ordering: the list is ordered by a
// merge sort of our own, which stays within the list whatever the comparison says.
QList<ScoredRelease> orderedReleases(QList<ScoredRelease> entries, bool artistTagEmpty);

// Whether a orders before b in the platform's standard order for names:
// letter case ignored, runs of digits compared as numbers.
bool standardOrderBefore(const QString &a, const QString &b);

} // namespace ArtworkService
