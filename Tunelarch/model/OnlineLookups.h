#pragma once

#include "media/Artwork.h"
#include "records/Records.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// What the online review reads from files and catalogues. Every member
// blocks and runs off the main thread. The standard set calls the media
// probes and the catalogue sources; tests put their own in its place.
struct OnlineLookups {
    // The file's six tags; throws when they cannot be read.
    std::function<TrackInfo(const QUrl &)> readInfo;
    std::function<std::optional<QByteArray>(const QUrl &)> embeddedArtwork;
    std::function<ArtworkHealth(const QUrl &, const std::optional<QByteArray> &)> artworkHealth;
    std::function<double(const QUrl &)> duration;
    std::function<QString(const QUrl &)> youtubeSourceURL;
    // (tags, file name, context, duration, source link)
    std::function<std::optional<TrackInfo>(const TrackInfo &, const QString &, const QString &, double,
                                           const QString &)>
        enrichedTrackInfo;
    // (context, image bytes)
    std::function<QString(const QString &, const QByteArray &)> enrichedMetadataContext;
    // (tags, file name, context, duration, source link)
    std::function<std::optional<MetadataMatch>(const TrackInfo &, const QString &, const QString &, double,
                                               const QString &)>
        enrichedMetadata;
    // (title, context); throws when the context identifies nothing.
    std::function<MetadataMatch(const QString &, const QString &)> resolveMetadata;
    // Throws when no cover is found.
    std::function<QList<CoverMatch>(const TrackInfo &)> findCovers;

    static OnlineLookups standard();
};
