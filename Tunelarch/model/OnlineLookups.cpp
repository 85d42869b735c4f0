#include "model/OnlineLookups.h"

#include "media/Probes.h"
#include "sources/Catalogue.h"
#include "sources/ImageContext.h"

OnlineLookups OnlineLookups::standard()
{
    OnlineLookups l;
    l.readInfo = [](const QUrl &file) { return ArtworkService::readInfo(file); };
    l.duration = [](const QUrl &file) { return ArtworkService::duration(file); };
    l.youtubeSourceURL = [](const QUrl &file) { return ArtworkService::youtubeSourceURL(file); };
    l.enrichedTrackInfo = [](const TrackInfo &info, const QString &filename, const QString &context,
                             double duration, const QString &sourceURL) {
        return ArtworkService::enrichedTrackInfo(info, filename, context, duration, sourceURL);
    };
    l.enrichedMetadata = [](const TrackInfo &info, const QString &filename, const QString &context, double duration,
                            const QString &sourceURL) {
        return ArtworkService::enrichedMetadata(info, filename, context, duration, sourceURL);
    };
    l.enrichedMetadataContext = [](const QString &context, const QByteArray &artwork) {
        return ArtworkService::enrichedMetadataContext(context, artwork);
    };
    l.resolveMetadata = [](const QString &title, const QString &context) {
        return ArtworkService::resolveMetadata(title, context);
    };
    l.findCovers = [](const TrackInfo &info) { return ArtworkService::findCovers(info); };
    return l.completed();
}

OnlineLookups OnlineLookups::completed() const
{
    OnlineLookups l = *this;
    if (!l.readInfo)
        l.readInfo = [](const QUrl &) -> TrackInfo { throw TunelarchError(QStringLiteral("The tags could not be read.")); };
    if (!l.embeddedArtwork)
        l.embeddedArtwork = [](const QUrl &) -> std::optional<QByteArray> { return std::nullopt; };
    if (!l.artworkHealth)
        l.artworkHealth = [](const QUrl &, const std::optional<QByteArray> &) { return Health{}; };
    if (!l.duration)
        l.duration = [](const QUrl &) { return 0.0; };
    if (!l.youtubeSourceURL)
        l.youtubeSourceURL = [](const QUrl &) { return QString(); };
    if (!l.enrichedTrackInfo)
        l.enrichedTrackInfo = [](const TrackInfo &, const QString &, const QString &, double,
                                 const QString &) -> std::optional<TrackInfo> { return std::nullopt; };
    if (!l.enrichedMetadataContext)
        l.enrichedTrackInfo = [](const TrackInfo &info, const QString &filename, const QString &context,
                             double duration, const QString &sourceURL) {
        return ArtworkService::enrichedTrackInfo(info, filename, context, duration, sourceURL);
    };
    l.enrichedMetadata = [](const TrackInfo &info, const QString &filename, const QString &context, double duration,
                            const QString &sourceURL) {
        return ArtworkService::enrichedMetadata(info, filename, context, duration, sourceURL);
    };
    l.enrichedMetadataContext = [](const QString &context, const QByteArray &) { return context; };
    if (!l.enrichedMetadata)
        l.enrichedMetadata = [](const TrackInfo &, const QString &, const QString &, double,
                                const QString &) -> std::optional<MetadataMatch> { return std::nullopt; };
    if (!l.resolveMetadata)
        l.enrichedTrackInfo = [](const TrackInfo &info, const QString &filename, const QString &context,
                             double duration, const QString &sourceURL) {
        return ArtworkService::enrichedTrackInfo(info, filename, context, duration, sourceURL);
    };
    l.enrichedMetadata = [](const TrackInfo &info, const QString &filename, const QString &context, double duration,
                            const QString &sourceURL) {
        return ArtworkService::enrichedMetadata(info, filename, context, duration, sourceURL);
    };
    l.enrichedMetadataContext = [](const QString &context, const QByteArray &artwork) {
        return ArtworkService::enrichedMetadataContext(context, artwork);
    };
    l.resolveMetadata = [](const QString &, const QString &) -> MetadataMatch {
            throw TunelarchError(QStringLiteral("The image source did not identify a reliable artist for this song."));
        };
    if (!l.findCovers)
        l.findCovers = [](const TrackInfo &) -> QList<CoverMatch> {
            throw TunelarchError(QStringLiteral("No confident album-art match was found."));
        };
    return l;
}
