/*
 * Small shared helpers for the online review. They give a fallback title from the file name, copy
 * the six tags between track info, cards and covers in one fixed field order, lay catalogue facts
 * over known tags, and build a cover that carries its tags.
 */
#include "model/OnlineSearchSupport.h"

#include <QFileInfo>

namespace OnlineSupport {

QString fileStem(const QUrl &file)
{
    // The directory is dropped first, then only the last extension, so "Song.v2.mp3" gives
    // "Song.v2".
    return QFileInfo(file.fileName()).completeBaseName();
}

TrackInfo auditFallbackInfo(const QUrl &file)
{
    TrackInfo info;
    info.title = fileStem(file);
    return info;
}

TrackInfo tagsOf(const CoverMatch &cover)
{
    // The aggregate order must match TrackInfo's fields: artist, title, album, album artist,
    // genre, release date.
    return TrackInfo{cover.artist, cover.title, cover.album, cover.albumArtist, cover.genre, cover.releaseDate};
}

TrackInfo tagsOf(const MetadataMatch &match)
{
    return TrackInfo{match.artist, match.title, match.album, match.albumArtist, match.genre, match.releaseDate};
}

void setTags(ArtworkCandidate &card, const TrackInfo &info)
{
    card.artist = info.artist;
    card.title = info.title;
    card.album = info.album;
    card.albumArtist = info.albumArtist;
    card.genre = info.genre;
    card.releaseDate = info.releaseDate;
}

void setTags(CoverMatch &cover, const TrackInfo &info)
{
    cover.artist = info.artist;
    cover.title = info.title;
    cover.album = info.album;
    cover.albumArtist = info.albumArtist;
    cover.genre = info.genre;
    cover.releaseDate = info.releaseDate;
}

TrackInfo filledFrom(const TrackInfo &known, const TrackInfo &found)
{
    // A non-empty found value wins. For example, known album "Live" with found album "" gives
    // "Live", while found "Studio" gives "Studio".
    auto pick = [](const QString &k, const QString &f) { return f.isEmpty() ? k : f; };
    return TrackInfo{pick(known.artist, found.artist),           pick(known.title, found.title),
                     pick(known.album, found.album),             pick(known.albumArtist, found.albumArtist),
                     pick(known.genre, found.genre),             pick(known.releaseDate, found.releaseDate)};
}

// The cover carries the tags it was found with, together with its image bytes and source context.
CoverMatch coverWithTags(const QByteArray &data, const QString &sourceContext, const TrackInfo &info)
{
    CoverMatch cover;
    cover.data = data;
    cover.sourceContext = sourceContext;
    setTags(cover, info);
    return cover;
}

} // namespace OnlineSupport
