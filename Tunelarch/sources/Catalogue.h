#pragma once

#include "records/Records.h"

#include <QList>
#include <QString>

#include <optional>

// The catalogue lookups: MusicBrainz, the Cover Art Archive, the iTunes Search
// API and YouTube metadata through yt-dlp. Every one of them blocks the
// calling thread (network requests, tool runs, pauses); call them off the
// main thread.
namespace ArtworkService {

// Up to six covers for the tags, best first, each with the catalogue facts of
// its release. Throws TunelarchError "No song title was available to search."
// or "No confident album-art match was found.", or the failure of the search
// request (TransportError, TunelarchError) or of its JSON (JsonError).
QList<CoverMatch> findCovers(const TrackInfo &track);

// The genre MusicBrainz voters chose most for a release group, else for a
// recording, in capitalised words; "" when none is found. Never fails.
QString lookupGenre(const QString &releaseGroupID, const QString &recordingID);

// The first confident catalogue match for a track, asking in order: the
// process-wide cache, YouTube (with a source link or for a long track), the
// iTunes Search API, MusicBrainz and the cover search. Without a context a
// match is remembered and a complete failure recorded as a miss. Never fails.
std::optional<MetadataMatch> enrichedMetadata(const TrackInfo &track, const QString &filename,
                                              const QString &context, double duration = 0,
                                              const QString &sourceURL = QString());

// The tags with every field the match fills replaced; nothing without a match.
std::optional<TrackInfo> enrichedTrackInfo(const TrackInfo &track, const QString &filename,
                                           const QString &context, double duration = 0,
                                           const QString &sourceURL = QString());

// YouTube metadata of the source video, or of the best of five search results
// for the file name, through yt-dlp. Never fails.
std::optional<MetadataMatch> youtubeMetadata(const TrackInfo &track, const QString &filename, double duration,
                                             const QString &sourceURL);

// The best-scoring MusicBrainz release for the track's first identity. Never fails.
std::optional<MetadataMatch> musicBrainzMetadata(const TrackInfo &track, const QString &filename, double duration);

// The artist and release that an image's context text names for a title.
// Throws TunelarchError "The selected image had no usable source
// description." or "The image source did not identify a reliable artist for
// this song.", or the failure of a search request or its JSON.
MetadataMatch resolveMetadata(const QString &title, const QString &context);

} // namespace ArtworkService
