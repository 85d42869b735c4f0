/*
 * Builds and reads the yt-dlp command lines of a download run without starting any process.
 * acceptedLink and isPlaylistLink vet the link, and playlistNameArguments with parsePlaylistName
 * fetch and read a playlist's title. downloadArguments adds print templates whose TUNELARCH_
 * markers let the caller pick start, progress and file lines out of the output. File marker lines
 * pass through pathInTargetFolder, which rewrites a reported path to the target folder's own
 * spelling or rejects it. harvestedMP3Files, noMP3Message and summary turn the finished output
 * into files, an error line or a status line.
 */
#include "model/DownloadCommand.h"

#include "records/Text.h"
#include "records/TrackRules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUrlQuery>

#include <cstdlib>

namespace DownloadCommand {

namespace {
// Prefix of the after_move print in downloadArguments: marker, id, a tab, then the path, which
// lineInTargetFolder and harvestedMP3Files read back.
const QString fileMarker = QStringLiteral("TUNELARCH_FILE:");

QStringList nonEmptyLines(const QString &text)
{
    // Blank lines, such as the one after a final newline, are dropped, so empty output gives an
    // empty list.
    return text.split(u'\n', Qt::SkipEmptyParts);
}

// The length of the whole UTF-8 sequence at `i` of `bytes` (no overlong
// form, no surrogate, nothing beyond U+10FFFF), or 0 when none starts there.
qsizetype utf8SequenceAt(const QByteArray &bytes, qsizetype i)
{
    const uchar lead = uchar(bytes.at(i));
    // An ASCII byte is a whole character on its own.
    if (lead < 0x80)
        return 1;
    qsizetype length = 0;
    char32_t point = 0;
    char32_t least = 0;
    // The lead byte's high bits give the length, and its low bits start the code point. `least` is
    // the smallest value that length may encode, so C0 80 decodes to 0, which is below 0x80, and
    // is rejected as overlong.
    if ((lead & 0xE0) == 0xC0) {
        length = 2, point = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, point = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, point = lead & 0x07, least = 0x10000;
    } else {
        // Continuation bytes (10xxxxxx) and leads from F8 upwards start no sequence.
        return 0;
    }
    // A sequence cut off by the end of the buffer is rejected.
    if (i + length > bytes.size())
        return 0;
    for (qsizetype k = 1; k < length; ++k) {
        const uchar next = uchar(bytes.at(i + k));
        if ((next & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
        point = (point << 6) | (next & 0x3F);
    }
    // Values in the surrogate range D800–DFFF or past 10FFFF are not characters, even when well
    // formed.
    if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
        return 0;
    return length;
}

// The folder's path as the system resolves it, as yt-dlp prints it: Python
// reads the bytes that are no UTF-8 as stand-ins of their own, and yt-dlp's
// printing leaves those out. Empty when the folder cannot be resolved.
QString resolvedAsYtDlpPrintsIt(const QString &folder)
{
    // realpath with a null buffer returns memory from malloc, freed below. It resolves symbolic
    // links, "." and "..", and fails when the folder does not exist.
    char *resolved = ::realpath(QFile::encodeName(folder).constData(), nullptr);
    if (!resolved)
        return {};
    const QByteArray bytes(resolved);
    std::free(resolved);
    QByteArray kept;
    // Bytes that start no valid sequence are skipped one at a time, so the bytes 61 FF 62 keep
    // only 61 and 62, giving "ab".
    for (qsizetype i = 0; i < bytes.size();) {
        const qsizetype length = utf8SequenceAt(bytes, i);
        if (length == 0) {
            ++i;
            continue;
        }
        kept.append(bytes.mid(i, length));
        i += length;
    }
    // Every byte kept is valid UTF-8, so this conversion loses nothing further.
    return QString::fromUtf8(kept);
}
} // namespace

std::optional<QUrl> acceptedLink(const QString &linkText)
{
    // StrictMode makes the parse fail on malformed input instead of tolerating it. A link with no
    // host, such as a bare path, is refused below.
    const QUrl url(linkText, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return std::nullopt;
    // The host is lower-cased before the lookup, so only lower-case entries of youtubeHosts can
    // ever match.
    if (!ArtworkService::youtubeHosts().contains(url.host().toLower()))
        return std::nullopt;
    return url;
}

bool isPlaylistLink(const QString &linkText)
{
    const QUrl url(linkText);
    const QUrlQuery query(url);
    // A list item that is present but empty does not count: watch?v=x&list= falls through to the
    // path test.
    for (const auto &[name, value] : query.queryItems(QUrl::FullyDecoded))
        if (name == QLatin1String("list") && !value.isEmpty())
            return true;
    // The path test ignores case, so /Playlist counts too.
    return url.path(QUrl::FullyDecoded).toLower().contains(QLatin1String("playlist"));
}

QStringList playlistNameArguments(const QString &linkText, bool isYouTubeMusic)
{
    // The "|Playlist" and "|Unknown Artist" parts are the yt-dlp defaults printed when those
    // fields are missing. A comma list takes the first field that is set.
    return {
        QStringLiteral("--flat-playlist"),
        QStringLiteral("--playlist-end"),
        QStringLiteral("1"),
        QStringLiteral("--no-warnings"),
        QStringLiteral("--print"),
        isYouTubeMusic ? QStringLiteral("%(playlist_title|Playlist)s\t%(artist,creator|Unknown Artist)s")
                       : QStringLiteral("%(playlist_title|Playlist)s"),
        linkText,
    };
}

PlaylistName parsePlaylistName(const QString &output)
{
    const QStringList lines = nonEmptyLines(output);
    // Only the last non-empty line is read. "Mix\tSomeone" gives title Mix and artist Someone; a
    // line with no tab leaves the artist empty.
    const QStringList fields = lines.isEmpty() ? QStringList{QStringLiteral("Playlist")} : lines.last().split(u'\t');
    return {fields.value(0), fields.size() >= 2 ? fields.at(1) : QString()};
}

QString outputTemplate()
{
    // With the two budgets filled in, this reads "%(tunelarch_artist|Unknown Artist).60B -
    // %(tunelarch_title).150B.%(ext)s".
    return QStringLiteral("%(tunelarch_artist|Unknown Artist).%1B - %(tunelarch_title).%2B.%(ext)s")
        .arg(fileNameArtistBytes)
        .arg(fileNameTitleBytes);
}

QStringList downloadArguments(const QString &linkText, bool isYouTubeMusic)
{
    // At most the first 100 playlist entries are fetched, and existing files are left as they are.
    // --ignore-errors lets later entries run after one fails.
    QStringList args = {
        QStringLiteral("--ignore-errors"), QStringLiteral("--no-overwrites"), QStringLiteral("--windows-filenames"),
        QStringLiteral("--yes-playlist"),  QStringLiteral("--playlist-end"),  QStringLiteral("100"),
        QStringLiteral("--format"),        QStringLiteral("bestaudio/best"),  QStringLiteral("--extract-audio"),
        QStringLiteral("--audio-format"),  QStringLiteral("mp3"),             QStringLiteral("--audio-quality"),
        QStringLiteral("0"),               QStringLiteral("--embed-metadata"),
    };
    // For plain YouTube the uploader and title are joined with "|" and matched. Uploader "Music"
    // with title "A - B - C" sets artist A, title B and album C; "Music" matches in any letter
    // case.
    if (!isYouTubeMusic)
        args << QStringLiteral("--parse-metadata")
             << QStringLiteral("%(uploader)s|%(title)s:(?i:Music)\\|(?P<artist>.+?) - (?P<title>.+?) - (?P<album>.+)");
    // The page address goes into meta_comment, which --embed-metadata writes to the file's comment
    // tag.
    args << QStringLiteral("--parse-metadata") << QStringLiteral("webpage_url:%(meta_comment)s");
    args << QStringLiteral("--embed-thumbnail") << QStringLiteral("--convert-thumbnails") << QStringLiteral("jpg");
    // Debian's yt-dlp has no --progress-delta; the model limits how often a
    // row's progress reaches the screen instead.
    args << QStringLiteral("--progress") << QStringLiteral("--newline");
    // One START line per entry, with these tab-separated fields: id, track or title, playlist
    // index, entry count, artist and album.
    args << QStringLiteral("--print")
         << QStringLiteral("before_dl:TUNELARCH_START:%(id)s\t%(track,title)s\t%(playlist_index)s\t"
                           "%(n_entries)s\t%(artist,creator,uploader)s\t%(album,playlist_title)s");
    // Each progress line carries the entry's id, so it can be matched to the row its START line
    // opened.
    args << QStringLiteral("--progress-template")
         << QStringLiteral("download:TUNELARCH_PROGRESS:%(info.id)s\t%(progress._percent_str)s\t"
                           "%(progress._eta_str)s\t%(progress._speed_str)s");
    // after_move prints once the final file is in place, so the reported path is the converted
    // file's.
    args << QStringLiteral("--print") << QStringLiteral("after_move:TUNELARCH_FILE:%(id)s\t%(filepath)s");
    // The artist and title of the file name, made filename-safe ("S") before
    // the output template cuts them to bytes: yt-dlp's own rewrite of "?" or
    // "|" to full-width forms after a cut could triple their size. These two
    // fields are not written into the file's tags.
    args << QStringLiteral("--parse-metadata")
         << (isYouTubeMusic ? QStringLiteral("%(artist,creator|Unknown Artist)S:(?P<tunelarch_artist>.+)")
                            : QStringLiteral("%(artist,creator,uploader|Unknown Artist)S:(?P<tunelarch_artist>.+)"));
    // "S" makes the value filename-safe before the regular expression copies all of it into
    // tunelarch_title.
    args << QStringLiteral("--parse-metadata") << QStringLiteral("%(track,title)S:(?P<tunelarch_title>.+)");
    args << QStringLiteral("--output") << outputTemplate();
    args << linkText;
    return args;
}

std::optional<QString> pathInTargetFolder(const QString &reportedPath, const QString &targetFolderPath)
{
    // cleanPath drops a trailing slash and "." or ".." parts, so /music/./ compares equal to
    // /music.
    const QString folder = QDir::cleanPath(targetFolderPath);
    // A relative report is taken against the target folder, which is yt-dlp's working directory:
    // "a.mp3" becomes <folder>/a.mp3.
    const QFileInfo reported(QDir(folder).absoluteFilePath(reportedPath));
    const QString name = reported.fileName();
    // A path ending in a slash, ".", or ".." names no file.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return std::nullopt;
    const QString reportedFolder = QDir::cleanPath(reported.absolutePath());
    // The folder matches in one of three ways: the same text; the same folder once links are
    // resolved on both sides; or the spelling yt-dlp prints for a folder whose resolved name is
    // not UTF-8.
    if (reportedFolder != folder) {
        const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
        const bool sameFolder = !canonicalFolder.isEmpty()
            && QFileInfo(reportedFolder).canonicalFilePath() == canonicalFolder;
        if (!sameFolder && reportedFolder != resolvedAsYtDlpPrintsIt(folder))
            return std::nullopt;
    }
    // The caller's spelling is kept, so /real/x.mp3 reported for a target /link that points to
    // /real becomes /link/x.mp3.
    return folder + u'/' + name;
}

QString lineInTargetFolder(const QString &line, const QString &targetFolderPath)
{
    if (!line.startsWith(fileMarker))
        return line;
    // Everything after the first tab is the path, rejoined, so a path holding tabs stays whole.
    QStringList fields = line.mid(fileMarker.size()).split(u'\t');
    if (fields.size() < 2)
        return line;
    const std::optional<QString> path = pathInTargetFolder(fields.mid(1).join(u'\t'), targetFolderPath);
    if (!path)
        return line;
    // Only the path is rewritten; the id before it is kept.
    return fileMarker + fields.first() + u'\t' + *path;
}

QList<QUrl> harvestedMP3Files(const QString &output, const QString &targetFolderPath)
{
    QList<QUrl> files;
    QSet<QString> seen;
    for (const QString &piece : nonEmptyLines(output)) {
        if (!piece.startsWith(fileMarker))
            continue;
        const QStringList fields = piece.mid(fileMarker.size()).split(u'\t');
        if (fields.size() < 2)
            continue;
        const QString reported = fields.mid(1).join(u'\t');
        // The extension is compared in lower case, so "X.MP3" passes.
        if (!reported.toLower().endsWith(QLatin1String(".mp3")))
            continue;
        const std::optional<QString> path = pathInTargetFolder(reported, targetFolderPath);
        // A path printed twice, or naming no existing file, is skipped.
        if (!path || !QFileInfo(*path).isFile() || seen.contains(*path))
            continue;
        seen.insert(*path);
        files.append(QUrl::fromLocalFile(*path));
    }
    return files;
}

QString noMP3Message(const QString &output)
{
    const QStringList lines = nonEmptyLines(output);
    // Searched from the end, so the last line containing ERROR: is the one returned.
    for (auto it = lines.crbegin(); it != lines.crend(); ++it)
        if (it->contains(QLatin1String("ERROR:")))
            return *it;
    return QStringLiteral("The audio download finished without producing an MP3 file.");
}

QString summary(qint64 savedCount, qint64 reviewCount, qint64 skippedCount, bool isYouTubeMusic,
                const QString &targetFolderName)
{
    // Skipped items take precedence over review counts: 5 saved and 1 skipped reads "Saved 5 MP3s;
    // 1 playlist item was unavailable or skipped."
    if (skippedCount > 0)
        return (isYouTubeMusic ? QStringLiteral("YouTube Music audio mode: ") : QString())
            + QStringLiteral("Saved %1 MP3s; %2 playlist item%3 unavailable or skipped.")
                  .arg(savedCount)
                  .arg(skippedCount)
                  .arg(skippedCount == 1 ? QStringLiteral(" was") : QStringLiteral("s were"));
    if (reviewCount != 0)
        return QStringLiteral("Saved %1 MP3s; %2 still need review in Find album art.").arg(savedCount).arg(reviewCount);
    // Both 0 and 1 saved get the singular wording.
    if (savedCount < 2)
        return QStringLiteral("Finished MP3 saved to ") + targetFolderName + u'.';
    return QStringLiteral("%1 finished MP3s saved to ").arg(savedCount) + targetFolderName + u'.';
}

} // namespace DownloadCommand
