// The download job: from a pasted link to finished MP3 files handed to the
// review list. downloadAudio() and the completion run on the main thread; the
// job itself runs on a thread of its own and posts every change back.

#include "model/TunelarchModel.h"

#include "model/ChildProcesses.h"
#include "model/DownloadCommand.h"
#include "model/FinishDownloads.h"
#include "media/ChildProcess.h"
#include "media/CommitMessages.h"
#include "media/CommitPlan.h"
#include "media/Media.h"
#include "records/FileNames.h"
#include "records/Text.h"
#include "records/TrackRules.h"
#include "sources/WebRequest.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <unistd.h>

using ArtworkService::Save::described;
using ArtworkService::Save::quoted;

namespace {
// A folder's own name; "/" for the root.
QString folderName(const QString &path)
{
    // For "/", QFileInfo gives an empty file name, which is why the root falls back to "/";
    // "/data/Music" gives "Music".
    const QString name = QFileInfo(path).fileName();
    return name.isEmpty() ? QStringLiteral("/") : name;
}

// Why the folder `path` could not be created (the system's error `code`
// while `missing`, the first folder of it that was not there, was being
// made), in plain words naming the folders by their names.
QString folderFailureMessage(int code, const QString &path, const QString &missing)
{
    const QString folder = quoted(folderName(path));
    // Permission errors name the first missing folder and its parent, since that is where the
    // create was refused. Creating /data/Music/Mix when only /data exists names Music and data.
    // The other cases name the folder that was asked for.
    switch (code) {
    case EACCES:
    case EPERM:
        return QStringLiteral("You are not allowed to create the folder %1 in %2.")
            .arg(quoted(folderName(missing)), quoted(folderName(QFileInfo(missing).path())));
    case EROFS:
        return QStringLiteral("The folder %1 cannot be created: its disk can only be read.").arg(folder);
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("There is not enough free space on the disk to create the folder %1.").arg(folder);
    case ENAMETOOLONG:
        return QStringLiteral("The name of the folder %1, or of a folder it is in, is too long for this disk.")
            .arg(folder);
    case ELOOP:
        return QStringLiteral("The folder %1 cannot be created: a link above it leads round in a circle.").arg(folder);
    case EIO:
        return QStringLiteral("The disk failed while the folder %1 was being created.").arg(folder);
    // Any other error code is put into words by described() and shown in brackets after a general
    // sentence.
    default: {
        const QString reason = described(code);
        return QStringLiteral("The folder %1 could not be created (%2).").arg(folder, reason);
    }
    }
}

// Creates the folder with every missing folder above it; a failure says why
// in plain words.
void createFolder(const QString &path)
{
    // A folder the app cannot spell is never made anew beside the one meant.
    if (ArtworkService::Save::nameNotReadBack(path))
        throw TunelarchError(QStringLiteral("The name of the folder %1, or of a folder it is in, is not written in "
                                            "a way this app can read back, so nothing can be saved in it. Choose "
                                            "another output folder, or rename it in the file manager first.")
                                 .arg(quoted(folderName(path))));
    // The first of its folders that is not there, and one in the way.
    QString missing;
    // Walks up from path one parent at a time until an existing entry is found. For
    // /data/Music/Mix with only /data present, missing ends as /data/Music.
    for (QString at = path; !at.isEmpty(); at = QFileInfo(at).path()) {
        const QFileInfo info(at);
        if (info.exists()) {
            // An existing entry on the way that is not a folder is reported here by name, rather
            // than through create_directories' error code.
            if (!info.isDir())
                throw TunelarchError(at == path ? QStringLiteral("The folder %1 could not be created: a file has "
                                                                 "that name.")
                                                      .arg(quoted(folderName(path)))
                                                : QStringLiteral("The folder %1 could not be created: %2 above it is "
                                                                 "a file, not a folder.")
                                                      .arg(quoted(folderName(path)), quoted(folderName(at))));
            break;
        }
        missing = at;
        // At the root, QFileInfo(at).path() returns the same path, so the loop stops there instead
        // of repeating.
        if (at == QFileInfo(at).path())
            break;
    }
    // With nothing missing, the path already exists as a folder, so no create is tried.
    if (missing.isEmpty())
        return;
    std::error_code error;
    // The path is encoded with QFile::encodeName so it reaches the file system as the bytes Qt
    // uses for file names.
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(path).toStdString()), error);
    if (error)
        throw TunelarchError(folderFailureMessage(error.value(), path, missing));
    // A final check that the path really is a folder now, whatever create_directories reported.
    if (!QFileInfo(path).isDir())
        throw TunelarchError(QStringLiteral("The folder %1 could not be created: a file has that name.")
                                 .arg(quoted(folderName(path))));
}

// Refuses a target folder this user may not save files in, before yt-dlp
// would say so in its own words, item after item.
void requireWritableFolder(const QString &path)
{
    // W_OK lets entries be added and X_OK lets the folder be entered; saving a file needs both.
    if (::access(QFile::encodeName(path).constData(), W_OK | X_OK) == 0)
        return;
    const int code = errno;
    const QString folder = quoted(folderName(path));
    // Only permission and read-only errors stop the job here. Any other failure of access() lets
    // it go on, and the download meets that error itself.
    if (code == EACCES || code == EPERM)
        throw TunelarchError(QStringLiteral("You are not allowed to save files in the folder %1.").arg(folder));
    if (code == EROFS)
        throw TunelarchError(QStringLiteral("The folder %1 is on a disk that can only be read.").arg(folder));
}

QString describe(const std::exception &e)
{
    // The app's own errors carry a message written for the user. Any other exception falls back to
    // what(), decoded with the local 8-bit encoding.
    if (const auto *own = dynamic_cast<const TunelarchError *>(&e))
        return own->message();
    return QString::fromLocal8Bit(e.what());
}
} // namespace

// Runs on the main thread. It checks the link and both tools before any thread starts, so these
// failures only set the status and leave busy unchanged.
void TunelarchModel::downloadAudio()
{
    // A second request while a job runs does nothing.
    if (m_busy)
        return;
    const QString linkText = Text::trimmed(m_youtubeURL);
    const std::optional<QUrl> link = DownloadCommand::acceptedLink(linkText);
    if (!link) {
        setStatus(QStringLiteral("Paste a valid YouTube or YouTube Music link."));
        return;
    }
    // ffmpeg is only required to be present; just the yt-dlp path is passed on to the job.
    const std::optional<QString> ytDlp = Shell::executable(QStringLiteral("yt-dlp"));
    const std::optional<QString> ffmpeg = Shell::executable(QStringLiteral("ffmpeg"));
    if (!ytDlp || !ffmpeg) {
        setStatus(QStringLiteral("yt-dlp or FFmpeg is missing from this computer."));
        return;
    }
    // The job id is a fresh UUID in upper case without braces. Every row of this job has an id
    // starting with it, and the row matching in DownloadRows relies on that prefix.
    startDownloadJob(DownloadJobInputs{
        .linkText = linkText,
        .link = *link,
        .outputFolder = m_outputFolder,
        .isYouTubeMusic = ArtworkService::isYouTubeMusicURL(linkText),
        .ytDlpPath = *ytDlp,
        .jobID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(),
    });
}

void TunelarchModel::startDownloadJob(const DownloadJobInputs &inputs)
{
    // This entry point guards against a running job on its own as well.
    if (m_busy)
        return;
    // The previous job's thread has posted its last block; let it return.
    if (m_jobThread) {
        // Deleting a QThread whose thread is still running is not allowed, so the wait comes
        // before the delete.
        m_jobThread->wait();
        delete m_jobThread;
        m_jobThread = nullptr;
    }
    setBusy(true);
    // The previous results are cleared before any line of the new job arrives.
    setResults({});
    setStatus(inputs.isYouTubeMusic
                  ? QStringLiteral("YouTube Music audio mode: resolving tracks and requesting the best audio…")
                  : QStringLiteral("Reading the link and preparing the best audio…"));

    // The flag is held both here and by the thread through shared pointers, so it stays alive as
    // long as either side still uses it.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    m_jobCancelled = cancelled;
    auto tools = std::make_shared<ChildProcess::Cancellation>();
    m_jobTools = tools;
    m_jobYtDlpPath = inputs.ytDlpPath;
    // A QPointer, so a block posted after the model is destroyed finds it null and does nothing.
    QPointer<TunelarchModel> model(this);
    // Posts to the main thread; queued calls run in the order they were posted.
    auto post = [model](std::function<void(TunelarchModel *)> block) {
        if (!model)
            return;
        // The block is queued to the model's thread. The pointer is checked again when the block
        // runs, since the model may be gone by then.
        QMetaObject::invokeMethod(
            model.data(), [model, block = std::move(block)] {
                if (model)
                    block(model.data());
            },
            Qt::QueuedConnection);
    };

    // The lambda captures copies of the inputs, the shared flag and tools, and post, but never the
    // model. The thread reaches model state only through posted blocks.
    m_jobThread = QThread::create([inputs, cancelled, tools, post] {
        // A stop ends this thread's catalogue requests and pauses at once, and
        // the tool it is running (a probe or rewrite of the finishing).
        const ArtworkService::RequestStop requestStop(cancelled);
        // Both guards are scope objects, so they end when the lambda returns by any path,
        // including a throw.
        const ChildProcess::Cancellation::Scope toolScope(tools.get());
        const QString &jobID = inputs.jobID;
        const bool ytm = inputs.isYouTubeMusic;
        DownloadJobTimings timings;
        QElapsedTimer total;
        total.start();
        try {
            // For a playlist, a separate yt-dlp run reads its name first, and the files go into a
            // subfolder built from the title and artist.
            const bool playlist = DownloadCommand::isPlaylistLink(inputs.linkText);
            QString target = QDir::cleanPath(inputs.outputFolder.toLocalFile());
            if (playlist) {
                post([](TunelarchModel *m) { m->setStatus(QStringLiteral("Reading the playlist name…")); });
                QElapsedTimer query;
                query.start();
                const QString output =
                    Shell::run(inputs.ytDlpPath, DownloadCommand::playlistNameArguments(inputs.linkText, ytm));
                // Both yt-dlp runs add to ytDlpMs.
                timings.ytDlpMs += query.elapsed();
                const DownloadCommand::PlaylistName name = DownloadCommand::parsePlaylistName(output);
                target = QDir(target).filePath(ArtworkService::playlistFolderName(name.title, name.artist, ytm));
            }
            // These throw TunelarchError, which ends the job through the catch below with its
            // plain message.
            createFolder(target);
            requireWritableFolder(target);
            // A stop found here returns without posting either a completion or a failure.
            if (cancelled->load())
                return;

            // yt-dlp runs in the target folder and names files only, so the
            // folder's path never passes through its template expansion or
            // its rewrite of folder names. The files it reports are read in
            // the target folder's own spelling.
            QElapsedTimer run;
            run.start();
            const QString output = Shell::runStreaming(
                inputs.ytDlpPath, DownloadCommand::downloadArguments(inputs.linkText, ytm), true,
                [&](const QString &reported) {
                    // Called for each line yt-dlp reports while it runs. Each line is posted on
                    // its own, so rows change during the download in the order the lines came.
                    const QString line = DownloadCommand::lineInTargetFolder(reported, target);
                    post([line, jobID, ytm](TunelarchModel *m) { m->handleDownloadLine(line, jobID, ytm); });
                },
                target);
            timings.ytDlpMs += run.elapsed();
            if (cancelled->load())
                return;

            // The files are taken from yt-dlp's whole output once it has finished. When none are
            // found, the error text is built from that same output.
            const QList<QUrl> files = DownloadCommand::harvestedMP3Files(output, target);
            if (files.isEmpty())
                throw TunelarchError(DownloadCommand::noMP3Message(output));

            QElapsedTimer finishing;
            finishing.start();
            // The progress callback runs on this thread. It posts the status text and the row's
            // stage in one block, so both change in the same main-thread step. The last callback
            // lets the finishing stop once the flag is set.
            const QList<DownloadFinishingResult> results = ArtworkService::finishDownloadedFiles(
                files, ytm,
                [&](qint64 position, qint64 count, const QUrl &file, const QString &stage) {
                    // Position 2 of count 5 gives "Finishing 2 of 5: " followed by the file's last
                    // path component.
                    const QString text = QStringLiteral("Finishing %1 of %2: ").arg(position).arg(count)
                        + Text::lastPathComponent(file);
                    post([text, file, stage, jobID](TunelarchModel *m) {
                        m->setStatus(text);
                        m->updateFinishingStage(file, stage, jobID);
                    });
                },
                [&] { return cancelled->load(); });
            if (cancelled->load())
                return;
            // The technical line takes two ffprobe runs per file: read it here,
            // not on the main thread.
            QStringList technical;
            // technical gets one entry per result, in the same order, and applyDownloadCompletion
            // pairs them by index.
            for (const DownloadFinishingResult &result : results) {
                if (cancelled->load())
                    return;
                technical.append(ArtworkService::technicalDetailsText(result.file));
            }
            timings.finishingMs = finishing.elapsed();

            // Counted here so the completion block needs no further pass over the results.
            qint64 reviewCount = 0;
            for (const DownloadFinishingResult &result : results)
                if (result.needsReview)
                    ++reviewCount;
            const qint64 savedCount = results.size();
            const QUrl targetFolder = QUrl::fromLocalFile(target);
            timings.totalMs = total.elapsed();
            // Everything is captured by value, because the block runs later on the main thread,
            // after this thread's locals are gone.
            post([=](TunelarchModel *m) {
                m->m_lastJobTimings = timings;
                m->applyDownloadCompletion(results, technical, jobID, ytm, savedCount, reviewCount, targetFolder);
            });
        } catch (const std::exception &e) {
            const QString message = describe(e);
            timings.totalMs = total.elapsed();
            // A failure after a stop is dropped, so a cancelled job does not report an error.
            if (!cancelled->load())
                post([=](TunelarchModel *m) {
                    m->m_lastJobTimings = timings;
                    m->applyDownloadFailure(jobID, message);
                });
        } catch (...) {
            // A non-standard exception gets a fixed message, and no timings are stored on this
            // path.
            if (!cancelled->load())
                post([=](TunelarchModel *m) {
                    m->applyDownloadFailure(jobID, QStringLiteral("The download stopped with an unknown error."));
                });
        }
    });
    m_jobThread->setObjectName(QStringLiteral("Tunelarch Download"));
    m_jobThread->start();
}

// Runs on the main thread as the job's last posted block.
void TunelarchModel::applyDownloadCompletion(const QList<DownloadFinishingResult> &results,
                                             const QStringList &technicalDetails, const QString &jobID,
                                             bool isYouTubeMusic, qint64 savedCount, qint64 reviewCount,
                                             const QUrl &targetFolder)
{
    // Every held-back progress value lands and the timer stops before the rows are completed, so
    // no later tick rewrites a finished row.
    flushPendingProgress();
    setBusy(false);

    QList<ArtworkResult> rows;
    for (const DownloadFinishingResult &r : results)
        rows.append(ArtworkResult(Text::lastPathComponent(r.file), r.detail, !r.needsReview));
    setResults(rows);

    // technicalDetails.value(i) gives an empty string if the list is shorter than results.
    for (qsizetype i = 0; i < results.size(); ++i)
        completeDownloadItem(results.at(i), jobID, technicalDetails.value(i));

    qint64 skipped = 0;
    // Rows of this job still open after every result has been applied produced no MP3. How many
    // there were goes into the summary.
    closeOpenRows(jobID, QStringLiteral("Skipped or unavailable; no MP3 was created"), &skipped);

    const QString summary = DownloadCommand::summary(savedCount, reviewCount, skipped, isYouTubeMusic,
                                                     Text::lastPathComponent(targetFolder));
    setStatus(summary);
    QList<QUrl> files;
    for (const DownloadFinishingResult &r : results)
        files.append(r.file);
    // findArtwork receives the finished files, not the source files yt-dlp wrote.
    findArtwork(files);
    setStatus(summary + QStringLiteral(" Added to Find album art; running the local review audit…"));
    // m_jobThread is left in place; the next startDownloadJob waits for it and deletes it.
    endDownloadJob();
}

void TunelarchModel::applyDownloadFailure(const QString &jobID, const QString &message)
{
    flushPendingProgress();
    setBusy(false);
    setStatus(message);
    // No count is needed on failure, so null is passed.
    closeOpenRows(jobID, QStringLiteral("Download stopped before this track completed"), nullptr);
    endDownloadJob();
}

void TunelarchModel::endDownloadJob()
{
    // Resetting these drops only the main thread's shares. The thread's own copies keep the
    // objects alive until it returns.
    m_jobCancelled.reset();
    m_jobTools.reset();
    emit downloadFinished();
}
