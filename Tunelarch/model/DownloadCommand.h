#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// The pure pieces of a download run: which links are accepted, the two yt-dlp
// command lines, reading their output, and the summary texts. Any thread.
namespace DownloadCommand {

// The link parsed, when it is an http or https address of a YouTube,
// YouTube Music or short-link host (host compared in lower case).
std::optional<QUrl> acceptedLink(const QString &linkText);

// A "list" query item with a non-empty value, or "playlist" in the path.
bool isPlaylistLink(const QString &linkText);

// Lists only the playlist's first entry and prints its name (and, for
// YouTube Music, a tab and the artist).
QStringList playlistNameArguments(const QString &linkText, bool isYouTubeMusic);

struct PlaylistName {
    QString title;
    QString artist;
};
// The last non-empty output line, split at tabs; "Playlist" when there is none.
PlaylistName parsePlaylistName(const QString &output);

// "<folder>/<artist template> - %(track,title)s.%(ext)s"; a "%" of the folder
// is written "%%" so that yt-dlp keeps it literally.
QString outputTemplate(const QString &targetFolderPath, bool isYouTubeMusic);

// The whole download command line, link last.
QStringList downloadArguments(const QString &linkText, const QString &targetFolderPath, bool isYouTubeMusic);

// The MP3 files named by file marker lines of the output, in order, once
// each, standardised. Only existing files ending in ".mp3" (any case) that
// lie inside `targetFolderPath` count: a crafted title can make yt-dlp print a
// marker line for any path.
QList<QUrl> harvestedMP3Files(const QString &output, const QString &targetFolderPath);

// The failure text of a run that produced no MP3: its last line containing
// "ERROR:", whole, or the fixed text.
QString noMP3Message(const QString &output);

// The status line after a run, before the hand-off sentence.
QString summary(qint64 savedCount, qint64 reviewCount, qint64 skippedCount, bool isYouTubeMusic,
                const QString &targetFolderName);

} // namespace DownloadCommand
