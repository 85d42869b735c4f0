#pragma once

#include "records/Records.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Small decision rules on genres, tag completeness and YouTube links.
// Pure functions; any thread may call them.
namespace ArtworkService {

// Host names of the YouTube sites, compared in lower case.
inline constexpr const char *youtubeWebHost = "www.youtube.com";
inline constexpr const char *youtubeDomain = "youtube.com";
inline constexpr const char *youtubeMobileHost = "m.youtube.com";
inline constexpr const char *youtubeMusicHost = "music.youtube.com";
inline constexpr const char *youtubeShortLinkHost = "youtu.be";
// Every host a YouTube or YouTube Music link may have.
QStringList youtubeHosts();

// Whether a genre tag is a placeholder ("music", "unknown", "other").
bool isGenericGenre(const QString &genre);
// A genre guessed from keywords in the texts, or the empty text.
QString inferredGenre(const QStringList &texts);
// Labels of the tag fields that are blank, or a placeholder for the genre.
QStringList metadataIssues(const TrackInfo &info);
// Whether the tags call for an online metadata lookup.
bool needsMetadataEnrichment(const TrackInfo &info);
// Whether a link points at the YouTube Music web host.
bool isYouTubeMusicURL(const QString &link);
// The video id named in a yt-dlp error line, if any.
std::optional<QString> youtubeErrorVideoID(const QString &line);

} // namespace ArtworkService
