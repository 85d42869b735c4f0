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

// The output template: a file name only, with no folder. yt-dlp runs with the
// target folder as its working directory, so the folder never passes through
// its template expansion ("~", "$NAME", "%(...)s") or its Windows-name rewrite
// of every folder ("|", "?", a trailing space or dot...). The artist and title
// come from the two fields the download command line fills with their
// filename-safe forms, cut to byte budgets that keep every name yt-dlp makes
// (working files included) within 255 bytes of UTF-8.
QString outputTemplate();

// Byte budgets of the artist and the title in the downloaded file's name.
inline constexpr int fileNameArtistBytes = 60;
inline constexpr int fileNameTitleBytes = 150;

// The whole download command line, link last. Run it in the target folder.
QStringList downloadArguments(const QString &linkText, bool isYouTubeMusic);

// Where a file that yt-dlp reports lies, in the target folder's own spelling:
// `targetFolderPath` plus the file's name when the reported path (resolved
// against the target folder when relative) names a file directly inside the
// target folder (compared with symbolic links resolved, since yt-dlp reports
// its working directory as the system resolves it); nothing otherwise. A
// folder whose resolved name is no UTF-8 text is reported without the bytes
// that are not (yt-dlp leaves them out of what it prints), and is recognised
// so spelt.
std::optional<QString> pathInTargetFolder(const QString &reportedPath, const QString &targetFolderPath);

// A file marker line with its path in the target folder's own spelling;
// any other line, or a path outside the target folder, unchanged.
QString lineInTargetFolder(const QString &line, const QString &targetFolderPath);

// The MP3 files named by file marker lines of the output, in order, once
// each, in the target folder's own spelling (pathInTargetFolder). Only
// existing files ending in ".mp3" (any case) directly inside the target folder
// count: a crafted title can make yt-dlp print a marker line for any path.
QList<QUrl> harvestedMP3Files(const QString &output, const QString &targetFolderPath);

// The failure text of a run that produced no MP3: its last line containing
// "ERROR:", whole, or the fixed text.
QString noMP3Message(const QString &output);

// The status line after a run, before the hand-off sentence.
QString summary(qint64 savedCount, qint64 reviewCount, qint64 skippedCount, bool isYouTubeMusic,
                const QString &targetFolderName);

} // namespace DownloadCommand
