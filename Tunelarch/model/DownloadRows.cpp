// The download rows: reading yt-dlp's marker lines, showing the finishing
// stages and completing each row. Main thread only.

#include "model/TunelarchModel.h"

#include "records/TrackRules.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>
#include <limits>

namespace {
// Prefixes of the marker lines. The rest of each line is tab-separated, and its first field is the
// item id that row ids are built from.
const QString startMarker = QStringLiteral("TUNELARCH_START:");
const QString progressMarker = QStringLiteral("TUNELARCH_PROGRESS:");
const QString fileMarker = QStringLiteral("TUNELARCH_FILE:");
const QString middleDot = QStringLiteral(" \u00B7 ");

// Spaces and tabs only; line breaks stay.
QString trimBlanks(const QString &text)
{
    // Only these two characters are removed; " 42.5\t" becomes "42.5".
    qsizetype start = 0, end = text.size();
    while (start < end && (text.at(start) == u' ' || text.at(start) == u'\t'))
        ++start;
    while (end > start && (text.at(end - 1) == u' ' || text.at(end - 1) == u'\t'))
        --end;
    return text.mid(start, end - start);
}

// Turns a percent field into a fraction from 0 to 1. " 42.5%" gives 0.425 and "150%" is clamped to
// 1. Text that is not a number gives nullopt, which leaves the row indeterminate.
std::optional<double> parsedFraction(const QString &percentField)
{
    QString number = percentField;
    number.remove(u'%');
    number = trimBlanks(number);
    bool ok = false;
    const double value = number.toDouble(&ok);
    if (!ok || std::isnan(value))
        return std::nullopt;
    return std::clamp(value / 100.0, 0.0, 1.0);
}

// Paths are compared after cleanPath, so "/a//b/./c.mp3" and "/a/b/c.mp3" match.
QString standardPath(const QUrl &file)
{
    return QDir::cleanPath(file.toLocalFile());
}
} // namespace

bool TunelarchModel::isYouTubeMusicInput() const
{
    return ArtworkService::isYouTubeMusicURL(m_youtubeURL);
}

void TunelarchModel::handleDownloadLine(const QString &line, const QString &jobID, bool isYouTubeMusic)
{
    // Each line is matched against the markers in turn. A line matching none of them and
    // containing no "ERROR:" is ignored.
    if (line.startsWith(startMarker)) {
        // The fields are the item id and title, then optionally position, count and artist, where
        // "NA" marks an unknown value. "abc\tSong\t2\tNA\tBand" gives row id jobID:abc, the stage
        // "Starting track 2 of ?" and the title "Band - Song".
        const QStringList f = line.mid(startMarker.size()).split(u'\t');
        if (f.size() < 2)
            return;
        const QString rowID = jobID + u':' + f.at(0);
        const QString position = f.size() > 2 ? f.at(2) : QString();
        QString count = f.size() > 3 ? f.at(3) : QString();
        if (count == QLatin1String("NA"))
            count = QStringLiteral("?");
        const QString stage = (position.isEmpty() || position == QLatin1String("NA"))
            ? QStringLiteral("Starting download")
            : QStringLiteral("Starting track ") + position + QStringLiteral(" of ") + count;
        const QString artist = (f.size() > 4 && f.at(4) != QLatin1String("NA")) ? f.at(4) : QString();
        const QString title = artist.isEmpty() ? f.at(1) : artist + QStringLiteral(" - ") + f.at(1);

        // A repeated start for the same id updates the stage and title instead of adding a second
        // row.
        const int row = m_downloadItems->indexOf(rowID);
        if (row < 0) {
            DownloadItem item;
            item.id = rowID;
            item.title = title;
            item.stage = stage;
            // A new row starts at 0 rather than with no value, so it is not shown as
            // indeterminate.
            item.progress = 0.0;
            m_downloadItems->append(item);
        } else {
            m_downloadItems->update(row, [&](DownloadItem &item) {
                item.stage = stage;
                item.title = title;
            });
        }
        setStatus((isYouTubeMusic ? QStringLiteral("YouTube Music \u00B7 ") : QString()) + stage
                  + QStringLiteral(": ") + title);
        return;
    }

    if (line.startsWith(progressMarker)) {
        const QStringList f = line.mid(progressMarker.size()).split(u'\t');
        // The fields are item id, percent, eta and speed. Progress for an id with no row is
        // dropped.
        if (f.size() < 4)
            return;
        const QString rowID = jobID + u':' + f.at(0);
        const int row = m_downloadItems->indexOf(rowID);
        if (row < 0)
            return;
        const std::optional<double> progress = parsedFraction(f.at(1));
        const QString &etaField = f.at(2);
        // An eta of "01:30" with a speed of " 2.1MiB/s" gives "~01:30 remaining · 2.1MiB/s". An
        // unknown eta or speed is left out of the joined text.
        const QString time = (etaField == QLatin1String("NA") || etaField == QLatin1String("Unknown"))
            ? QString()
            : QStringLiteral("~") + etaField + QStringLiteral(" remaining");
        const QString speed = f.at(3).contains(QLatin1String("Unknown")) ? QString() : trimBlanks(f.at(3));
        QStringList parts;
        if (!time.isEmpty())
            parts.append(time);
        if (!speed.isEmpty())
            parts.append(speed);
        const QString eta = parts.join(middleDot);

        // The stage is set at once on every line; only progress and eta are held back below.
        m_downloadItems->update(row, [](DownloadItem &item) { item.stage = QStringLiteral("Downloading audio"); });

        // Progress and time reach the screen at most every progressIntervalMs;
        // a held-back value lands when the interval is over, or before any
        // other change to the row.
        const qint64 now = m_progressClock();
        const auto last = m_lastProgressShown.constFind(rowID);
        // Suppose the row was last shown at time t. A line at t+10 is held with due time
        // t+progressIntervalMs, while a line at or after that time is shown at once.
        if (last == m_lastProgressShown.cend() || now - *last >= progressIntervalMs) {
            m_pendingProgress.remove(rowID);
            m_lastProgressShown.insert(rowID, now);
            applyProgress(row, progress, eta);
        } else {
            // Only the newest held value per row is kept, because insert replaces an older one.
            m_pendingProgress.insert(rowID, PendingProgress{progress, eta, *last + progressIntervalMs});
            scheduleProgressTimer();
        }
        return;
    }

    if (line.startsWith(fileMarker)) {
        const QStringList f = line.mid(fileMarker.size()).split(u'\t');
        if (f.size() < 2)
            return;
        const QString rowID = jobID + u':' + f.at(0);
        const int row = m_downloadItems->indexOf(rowID);
        if (row < 0)
            return;
        // The held progress must land before this update. Otherwise a later timer tick would
        // overwrite the 1.0 set here.
        landPendingProgress(rowID);
        // The path is everything after the id, joined again with tabs, so a tab inside the file
        // name survives the split.
        const QString path = f.mid(1).join(u'\t');
        m_downloadItems->update(row, [&](DownloadItem &item) {
            item.fileURL = QUrl::fromLocalFile(path);
            item.progress = 1.0;
            item.eta.clear();
            item.stage = QStringLiteral("Audio downloaded \u00B7 waiting for metadata and artwork");
        });
        return;
    }

    if (line.contains(QLatin1String("ERROR:"))) {
        // An error line is tied to a row only when youtubeErrorVideoID finds a video id in it.
        const std::optional<QString> videoID = ArtworkService::youtubeErrorVideoID(line);
        if (!videoID)
            return;
        const QString rowID = jobID + u':' + *videoID;
        const QList<DownloadItem> &items = m_downloadItems->items();
        for (int row = 0; row < items.size(); ++row) {
            // A row that already has a file is left alone, and only the first open row with that
            // id is changed.
            if (items.at(row).id != rowID || items.at(row).fileURL)
                continue;
            landPendingProgress(rowID);
            m_downloadItems->update(row, [&](DownloadItem &item) {
                item.failed = true;
                item.progress.reset();
                item.eta.clear();
                item.stage = isYouTubeMusic
                    ? QStringLiteral("Unavailable in this YouTube Music playlist; continuing with the other tracks")
                    : QStringLiteral("Unavailable on YouTube; continuing with the other tracks");
            });
            break;
        }
        // The status changes even when no row matched the id.
        setStatus(isYouTubeMusic ? QStringLiteral("One YouTube Music item is unavailable; continuing with the playlist…")
                                 : QStringLiteral("One YouTube item is unavailable; continuing with the playlist…"));
    }
}

void TunelarchModel::applyProgress(int row, std::optional<double> progress, const QString &eta)
{
    // Both immediate and held-back progress updates are written here.
    m_downloadItems->update(row, [&](DownloadItem &item) {
        item.progress = progress;
        item.eta = eta;
    });
}

void TunelarchModel::setProgressClock(std::function<qint64()> nowMs)
{
    // The clock can be replaced, so the holding back can run on any millisecond time source.
    m_progressClock = std::move(nowMs);
}

void TunelarchModel::landPendingProgress(const QString &rowID)
{
    // Nothing happens when no value is held or the row has gone.
    const auto it = m_pendingProgress.constFind(rowID);
    if (it == m_pendingProgress.cend())
        return;
    const PendingProgress pending = *it;
    m_pendingProgress.erase(it);
    const int row = m_downloadItems->indexOf(rowID);
    if (row < 0)
        return;
    // The show time is recorded, so the next line waits a full interval counted from this landing.
    m_lastProgressShown.insert(rowID, m_progressClock());
    applyProgress(row, pending.progress, pending.eta);
}

void TunelarchModel::flushPendingProgress()
{
    // The timer is stopped first, since nothing will be left pending for it afterwards.
    m_progressTimer.stop();
    const QStringList ids = m_pendingProgress.keys();
    for (const QString &id : ids)
        landPendingProgress(id);
}

void TunelarchModel::applyDueProgress()
{
    // Lands each value whose due time has passed, then sets the timer again for the earliest one
    // left.
    const qint64 now = m_progressClock();
    QStringList due;
    for (auto it = m_pendingProgress.cbegin(); it != m_pendingProgress.cend(); ++it)
        if (it->dueMs <= now)
            due.append(it.key());
    for (const QString &id : due)
        landPendingProgress(id);
    scheduleProgressTimer();
}

void TunelarchModel::scheduleProgressTimer()
{
    if (m_pendingProgress.isEmpty()) {
        m_progressTimer.stop();
        return;
    }
    qint64 first = std::numeric_limits<qint64>::max();
    for (const PendingProgress &p : std::as_const(m_pendingProgress))
        first = std::min(first, p.dueMs);
    // The wait is kept between 1 and progressIntervalMs. A due time that has already passed still
    // waits 1 ms rather than 0.
    const qint64 wait = std::clamp<qint64>(first - m_progressClock(), 1, progressIntervalMs);
    // The timer is restarted only when it is idle or set to fire later than needed, so an earlier
    // due time is never pushed back.
    if (!m_progressTimer.isActive() || m_progressTimer.remainingTime() > wait)
        m_progressTimer.start(int(wait));
}

int TunelarchModel::rowOfFile(const QUrl &file, const QString &jobID) const
{
    // Returns the job's row whose file path matches, or -1. Rows without a file yet are skipped.
    const QString wanted = standardPath(file);
    const QList<DownloadItem> &items = m_downloadItems->items();
    for (int row = 0; row < items.size(); ++row) {
        const DownloadItem &item = items.at(row);
        // The startsWith(jobID) check keeps rows of earlier jobs from matching a file at the same
        // path.
        if (item.id.startsWith(jobID) && item.fileURL && standardPath(*item.fileURL) == wanted)
            return row;
    }
    return -1;
}

void TunelarchModel::updateFinishingStage(const QUrl &file, const QString &stage, const QString &jobID)
{
    const int row = rowOfFile(file, jobID);
    if (row < 0)
        return;
    // Held progress lands first, so the progress reset below is not overwritten by a later tick.
    landPendingProgress(m_downloadItems->at(row).id);
    m_downloadItems->update(row, [&](DownloadItem &item) {
        item.stage = stage;
        // With no progress value, the row shows as indeterminate while finishing works on it.
        item.progress.reset();
    });
}

void TunelarchModel::completeDownloadItem(const DownloadFinishingResult &result, const QString &jobID,
                                          const QString &technicalDetails)
{
    // The row is found by the source file, since its fileURL still holds the path yt-dlp wrote;
    // the update then switches it to the finished file.
    const int row = rowOfFile(result.sourceFile, jobID);
    if (row < 0)
        return;
    landPendingProgress(m_downloadItems->at(row).id);
    m_downloadItems->update(row, [&](DownloadItem &item) {
        item.fileURL = result.file;
        // completeBaseName drops only the last suffix, so "a.b.mp3" gives the title "a.b".
        item.title = QFileInfo(result.file.toLocalFile()).completeBaseName();
        item.stage = result.needsReview ? result.detail : QStringLiteral("Ready");
        item.technicalDetails = technicalDetails;
        item.progress = 1.0;
        item.complete = true;
        // A result that needs review ends both complete and failed.
        item.failed = result.needsReview;
    });
}

void TunelarchModel::closeOpenRows(const QString &jobID, const QString &stage, qint64 *closed)
{
    qint64 n = 0;
    const QList<DownloadItem> &items = m_downloadItems->items();
    for (int row = 0; row < items.size(); ++row) {
        // Rows of other jobs and rows already completed keep their state; every other row of this
        // job is closed as failed.
        if (!items.at(row).id.startsWith(jobID) || items.at(row).complete)
            continue;
        landPendingProgress(items.at(row).id);
        m_downloadItems->update(row, [&](DownloadItem &item) {
            item.failed = true;
            item.complete = true;
            item.progress.reset();
            item.eta.clear();
            item.stage = stage;
        });
        ++n;
    }
    // The count is written only when closed is not null.
    if (closed)
        *closed = n;
}
