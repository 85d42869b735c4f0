/*
 * Finishes downloaded audio files one after another. Each file's tags are read, cleaned and
 * enriched, and tags and covers are shared between files of the same album through two caches that
 * live only for one call. Each file is committed under a name built from artist and title, then
 * the written file is read back to list what still needs review. Two local lambdas carry progress
 * and stopping through the steps: report announces a stage and then checks for a stop, and a stop
 * throws the private Stopped type. Any other exception becomes a flagged result naming whichever
 * file exists at that moment.
 */
#include "model/FinishDownloads.h"

#include "media/CommitMessages.h"
#include "media/CommitPlan.h"
#include "media/Media.h"
#include "records/FileNames.h"
#include "records/Text.h"
#include "records/TitleMatching.h"
#include "records/TrackIdentity.h"
#include "records/TrackRules.h"
#include "sources/Catalogue.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <cerrno>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

using ArtworkService::Save::described;
using ArtworkService::Save::quoted;

namespace ArtworkService {

namespace {
// Joins the two phrases of each result's detail text.
const QString middleDot = QStringLiteral(" \u00B7 ");

// Shared key for the tracks of one album: normalised artist and album joined by '|'. When the
// album normalises to empty, the key ends in '|' and complete() rejects it.
QString albumKey(const QString &artist, const QString &album)
{
    return normalise(artist) + u'|' + normalise(album);
}

// Only keys with a non-empty album part are used to read or fill either cache. An empty artist
// still gives a usable key such as "|album".
bool complete(const QString &key)
{
    return !key.endsWith(u'|');
}

// 0 when `path` can be opened to be read, else the system's error.
int openError(const QString &path)
{
    // O_NONBLOCK keeps the probe from waiting on special files such as FIFOs. The descriptor is
    // closed at once, since only the result of open matters.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
}

// Why the tags of `file` could not be read, in plain words naming the file:
// found by looking at the file itself, since ffprobe's own line names it by
// its full path and the system's error alone. `saved`: the file is the one
// just written, being read back.
QString unreadableMessage(const QUrl &file, bool saved, const TunelarchError &failure)
{
    const QString path = file.toLocalFile();
    const QString name = QFileInfo(path).fileName();
    const int code = openError(path);
    // A missing file whose name Save::nameNotReadBack flags gets its own message before any other
    // case is tried.
    if (code == ENOENT && Save::nameNotReadBack(path))
        return Save::unreadableNameMessage(path);
    // The file opens but the reader tool cannot be run, so the reader's own message is the
    // accurate one.
    if (code == 0 && !Shell::executable(QStringLiteral("ffprobe")))
        return failure.message(); // the tool is missing, and says so
    // For the downloaded file, a file that opens must have failed to decode; any other code is a
    // system error.
    if (!saved)
        return code == 0 ? Save::undecodableMessage(name) : Save::systemFailureMessage(code, name, true);
    // For the just-written file, errno picks the wording. EACCES and EPERM share one message, and
    // any other code is described by described(code).
    switch (code) {
    case 0:
        return QStringLiteral("%1 was saved, but could not be read back as MP3 audio.").arg(quoted(name));
    case ENOENT:
        return QStringLiteral("%1 was saved, but it or its folder was gone before it could be read back.")
            .arg(quoted(name));
    case EACCES:
    case EPERM:
        return QStringLiteral("%1 was saved, but you are not allowed to read it back.").arg(quoted(name));
    default: {
        const QString reason = described(code);
        return QStringLiteral("%1 was saved, but could not be read back (%2).").arg(quoted(name), reason);
    }
    }
}

// The tags of `file`; a failure says why in plain words.
TrackInfo readTags(const QUrl &file, bool saved)
{
    // Only TunelarchError is reworded, using the file's state on disk. Other exception types pass
    // through unchanged to the caller's handler.
    try {
        return readInfo(file);
    } catch (const TunelarchError &failure) {
        throw TunelarchError(unreadableMessage(file, saved, failure));
    }
}

// Own errors carry a QString message; for any other exception, what() is decoded as local 8-bit
// text.
QString describe(const std::exception &e)
{
    if (const auto *own = dynamic_cast<const TunelarchError *>(&e))
        return own->message();
    return QString::fromLocal8Bit(e.what());
}
} // namespace

QList<DownloadFinishingResult> finishDownloadedFiles(const QList<QUrl> &files, bool preferCatalogueMetadata,
                                                     const FinishingProgress &progress,
                                                     const std::function<bool()> &stopRequested)
{
    QList<DownloadFinishingResult> results;
    QHash<QString, TrackInfo> albumTags;
    QHash<QString, CoverMatch> albumCovers;
    // Also passed to the progress callback as the total.
    const qint64 count = files.size();
    // Thrown between steps once a stop is asked for; not a failure of the file.
    struct Stopped {};
    // Throws only when a stop callback exists and answers true. An empty std::function never stops
    // the run.
    auto stopPoint = [&] {
        if (stopRequested && stopRequested())
            throw Stopped{};
    };
    // Every stage is announced before it starts, and a stop asked for up to
    // then keeps it from starting.
    auto report = [&](qint64 position, const QUrl &file, const QString &stage) {
        // Progress is optional. The stop check runs either way, so every announced stage can still
        // be cancelled before it starts.
        if (progress)
            progress(position, count, file, stage);
        stopPoint();
    };

    for (qint64 i = 0; i < count; ++i) {
        // This check lets a stop asked for between files end the batch without announcing the next
        // file.
        if (stopRequested && stopRequested())
            break;
        const QUrl &file = files.at(i);
        // One-based position for progress reports, e.g. the first of 3 files reports 1 of 3.
        const qint64 position = i + 1;
        // The catch block reads these two to decide which file still exists after a failure.
        bool committed = false;
        QUrl written;
        try {
            report(position, file, QStringLiteral("Reading audio and existing tags"));
            const TrackInfo read = readTags(file, false);
            const double seconds = duration(file);
            stopPoint();
            const QString filename = Text::lastPathComponent(file);
            const TrackInfo cleaned = cleanedTrackInfo(read, filename);

            const QString firstKey = albumKey(cleaned.artist, cleaned.album);
            // When enrichment finds nothing, the cleaned tags are used as they are.
            TrackInfo track = enrichedTrackInfo(cleaned, filename, QString(), seconds, QString()).value_or(cleaned);

            // Unless catalogue metadata is preferred, the longer cleaned title is kept over the
            // enriched one. This happens when both reduce to the same core title, differ in full,
            // and the enriched title is shorter.
            if (!preferCatalogueMetadata) {
                if (normalise(coreTitle(cleaned.title)) == normalise(coreTitle(track.title))
                    && normalise(cleaned.title) != normalise(track.title)
                    && Text::length(track.title) < Text::length(cleaned.title))
                    track.title = cleaned.title;
            }
            if (Text::trimmed(track.albumArtist).isEmpty() && !track.artist.isEmpty())
                track.albumArtist = track.artist;

            // The key is built from the cleaned tags, so files that arrive with the same artist
            // and album share entries even when enrichment gives them different tags. The first
            // file with album, album artist, genre and release date all set, and a non-generic
            // genre, fills the cache. Later files of that album take those four fields from it,
            // overriding their own.
            if (complete(firstKey)) {
                const auto cached = albumTags.constFind(firstKey);
                if (cached != albumTags.cend()) {
                    track.album = cached->album;
                    track.albumArtist = cached->albumArtist;
                    track.genre = cached->genre;
                    track.releaseDate = cached->releaseDate;
                } else if (!track.album.isEmpty() && !track.albumArtist.isEmpty() && !track.genre.isEmpty()
                           && !track.releaseDate.isEmpty() && !isGenericGenre(track.genre)) {
                    albumTags.insert(firstKey, track);
                }
            }
            // When the cleaned tags have no album, the cover cache falls back to a key from the
            // enriched artist and album.
            const QString key = complete(firstKey) ? firstKey : albumKey(track.artist, track.album);

            report(position, file, QStringLiteral("Matching metadata and album"));
            std::optional<CoverMatch> cover;
            if (complete(key)) {
                const auto cached = albumCovers.constFind(key);
                if (cached != albumCovers.cend())
                    cover = *cached;
            }
            // Search only on a cache miss and only when there is an album name. Only a found cover
            // is cached, so after a miss the next file of the same album searches again.
            if (!cover && !track.album.isEmpty()) {
                report(position, file, QStringLiteral("Finding verified album artwork"));
                try {
                    const QList<CoverMatch> found = findCovers(track);
                    if (!found.isEmpty())
                        cover = found.first();
                } catch (const std::exception &) {
                    // a failed search counts as no cover
                }
                if (cover && complete(key))
                    albumCovers.insert(key, *cover);
            }

            stopPoint();
            // The download's own artwork is read even when a cover was found, because a record is
            // built from either one.
            const std::optional<QByteArray> embedded = embeddedArtwork(file);
            std::optional<CoverMatch> record;
            // A found cover's image wins over the embedded one. A record exists whenever either is
            // present and carries the final track tags. Source and catalogue IDs come only from a
            // found cover; with neither image, commit gets an empty record.
            const QByteArray bytes = cover ? cover->data : embedded.value_or(QByteArray());
            if (cover || embedded) {
                record = CoverMatch{
                    .data = bytes,
                    .sourceContext = cover ? cover->sourceContext : QString(),
                    .artist = track.artist,
                    .title = track.title,
                    .album = track.album,
                    .albumArtist = track.albumArtist,
                    .genre = track.genre,
                    .releaseDate = track.releaseDate,
                    .recordingID = cover ? cover->recordingID : QString(),
                    .releaseID = cover ? cover->releaseID : QString(),
                    .releaseGroupID = cover ? cover->releaseGroupID : QString(),
                };
            }

            // The output goes into the download's own folder, named by suggestedFilename from the
            // final artist and title.
            written = QUrl::fromLocalFile(QFileInfo(file.toLocalFile()).absolutePath() + u'/'
                                          + suggestedFilename(track.artist, track.title));
            report(position, file, QStringLiteral("Writing tags and Lumvex-compatible artwork"));
            commit(record, file, written, track, true);
            // Set only after commit returns, so a failure inside commit still reports the original
            // download.
            committed = true;
            // A stop here leaves the rewritten file on disk but adds no result for it.
            stopPoint();

            // Read with saved set, so a failure is worded as a read-back of the new file.
            const TrackInfo verified = readTags(written, true);
            const std::optional<QByteArray> writtenArtwork = embeddedArtwork(written);
            const ArtworkHealth health = artworkHealth(written, writtenArtwork);

            QStringList issues;
            // Issues are kept unique, so a label reported twice appears once in the detail text.
            auto add = [&](const QString &issue) {
                if (!issues.contains(issue))
                    issues.append(issue);
            };
            for (const QString &label : metadataIssues(verified))
                add(label);
            if (health.requiresRewrite || health.needsReplacement)
                add(QStringLiteral("Artwork"));
            // A file without a found cover is flagged even if its embedded artwork is healthy.
            if (!cover)
                add(QStringLiteral("unverified artwork"));

            const QString detail = issues.isEmpty()
                ? QStringLiteral("Catalogue metadata completed") + middleDot + QStringLiteral("Lumvex-compatible artwork embedded")
                : QStringLiteral("Downloaded and normalized") + middleDot + QStringLiteral("review ") + issues.join(QStringLiteral(", "));
            // The review flag is set exactly when at least one issue was collected.
            results.append(DownloadFinishingResult{file, written, detail, !issues.isEmpty()});
        } catch (const Stopped &) {
            break; // what is done stays done; nothing more starts
        } catch (const std::exception &e) {
            // After a successful rewrite the downloaded file is gone: name the
            // file that exists.
            const QUrl existing = committed && QFileInfo::exists(written.toLocalFile()) ? written : file;
            results.append(DownloadFinishingResult{
                file, existing, QStringLiteral("Downloaded, but finishing failed: ") + describe(e), true});
        }
    }
    return results;
}

} // namespace ArtworkService
