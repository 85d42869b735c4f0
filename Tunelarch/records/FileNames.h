#pragma once

#include <QString>

// File and folder names built from tag text, and the cleaning of video titles
// for file names. Pure functions; any thread may call them.
namespace ArtworkService {

// A file name the file system accepts, ending in ".mp3": at most 180
// characters before the extension and at most 255 bytes of UTF-8 in all.
QString safeFilename(const QString &name);
// A folder name the file system accepts: at most 120 characters and 255 bytes.
QString safeFolderName(const QString &name);
// "Artist - Title.mp3", with a featured artist moved from the artist into the title.
QString suggestedFilename(const QString &artist, const QString &title);
// The chosen parts in the order artist, album, title, repeats dropped, made safe.
QString constructedFilename(const QString &artist, const QString &title, const QString &album,
                            bool includeArtist, bool includeAlbum, bool includeTitle, bool cleanTitle);
// The folder a downloaded playlist (or YouTube Music album) goes into.
QString playlistFolderName(const QString &title, const QString &artist, bool isYouTubeMusic);
// Minutes and two-digit seconds ("62:05"); "0:00" for an unusable value.
QString timeString(double seconds);

// A video title reduced to the track's own title plus at most one version
// description in parentheses; artist and album text are removed.
QString cleanedFilenameTitle(const QString &title, const QString &artist, const QString &album);

} // namespace ArtworkService
