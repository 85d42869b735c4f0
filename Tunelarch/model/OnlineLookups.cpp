/*
 * Builds the set of lookups the online review uses in normal runs. Each of its ten members is a
 * lambda that passes its arguments unchanged to the ArtworkService call of the same name and
 * returns that call's result. Callers may replace single members of the returned value afterwards.
 */
#include "model/OnlineLookups.h"

#include "media/Artwork.h"
#include "media/Probes.h"
#include "sources/Catalogue.h"
#include "sources/ImageContext.h"

// Every member is assigned before the value is returned, so a caller can invoke any of them
// without checking for an empty function.
OnlineLookups OnlineLookups::standard()
{
    OnlineLookups l;
    l.readInfo = [](const QUrl &file) { return ArtworkService::readInfo(file); };
    l.embeddedArtwork = [](const QUrl &file) { return ArtworkService::embeddedArtwork(file); };
    l.artworkHealth = [](const QUrl &file, const std::optional<QByteArray> &artwork) {
        return ArtworkService::artworkHealth(file, artwork);
    };
    l.duration = [](const QUrl &file) { return ArtworkService::duration(file); };
    l.youtubeSourceURL = [](const QUrl &file) { return ArtworkService::youtubeSourceURL(file); };
    l.enrichedTrackInfo = [](const TrackInfo &info, const QString &filename, const QString &context,
                             double duration, const QString &sourceURL) {
        return ArtworkService::enrichedTrackInfo(info, filename, context, duration, sourceURL);
    };
    l.enrichedMetadataContext = [](const QString &context, const QByteArray &artwork) {
        return ArtworkService::enrichedMetadataContext(context, artwork);
    };
    l.enrichedMetadata = [](const TrackInfo &info, const QString &filename, const QString &context, double duration,
                            const QString &sourceURL) {
        return ArtworkService::enrichedMetadata(info, filename, context, duration, sourceURL);
    };
    l.resolveMetadata = [](const QString &title, const QString &context) {
        return ArtworkService::resolveMetadata(title, context);
    };
    l.findCovers = [](const TrackInfo &info) { return ArtworkService::findCovers(info); };
    return l;
}
