#include "media/Commit.h"

#include "media/Shell.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSaveFile>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ArtworkService {

namespace {

QMutex moveHookLock;
std::function<int(const QString &, const QString &)> moveHook;

int injectedFailure(const QString &from, const QString &to)
{
    QMutexLocker locker(&moveHookLock);
    return moveHook ? moveHook(from, to) : 0;
}

QString description(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// Moves `from` to `to` and fails with EEXIST when `to` exists, also when it
// appeared after any earlier check. Returns 0 or an errno value.
int moveWithoutReplacing(const QString &from, const QString &to)
{
    if (const int failure = injectedFailure(from, to))
        return failure;
    const QByteArray a = QFile::encodeName(from);
    const QByteArray b = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without no-replace renames: a hard link also refuses an
    // existing name.
    if (::link(a.constData(), b.constData()) != 0)
        return errno;
    if (::unlink(a.constData()) != 0) {
        const int code = errno;
        ::unlink(b.constData());
        return code;
    }
    return 0;
}

// Puts `from` in the place of `to` in one step (the old `to` goes away).
int replaceInPlace(const QString &from, const QString &to)
{
    if (const int failure = injectedFailure(from, to))
        return failure;
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        return errno;
    return 0;
}

// The new file keeps the permission bits of the one it replaces.
void copyPermissions(const QString &from, const QString &to)
{
    struct stat info;
    if (::stat(QFile::encodeName(from).constData(), &info) == 0)
        ::chmod(QFile::encodeName(to).constData(), info.st_mode & 07777);
}

bool exists(const QString &path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

struct WorkingFiles {
    QString cover;
    QString output;
    ~WorkingFiles()
    {
        QFile::remove(cover);
        QFile::remove(output);
    }
};

QString uuidText()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QStringList commandLine(const std::optional<CoverMatch> &cover, const QString &source, const QString &coverFile,
                        const TrackInfo &tags, bool updateTags, const QString &output)
{
    QStringList args{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                     QStringLiteral("-y"), QStringLiteral("-i"), source};
    if (cover)
        args += {QStringLiteral("-i"), coverFile, QStringLiteral("-map"), QStringLiteral("0:a:0"),
                 QStringLiteral("-map"), QStringLiteral("1:v:0"), QStringLiteral("-map_metadata"), QStringLiteral("0")};
    else
        args += {QStringLiteral("-map"), QStringLiteral("0"), QStringLiteral("-map_metadata"), QStringLiteral("0")};
    const auto metadata = [&](const QString &key, const QString &value) {
        args += {QStringLiteral("-metadata"), key + QLatin1Char('=') + value};
    };
    if (updateTags) {
        metadata(QStringLiteral("title"), tags.title);
        metadata(QStringLiteral("artist"), tags.artist);
        metadata(QStringLiteral("album"), tags.album);
        metadata(QStringLiteral("album_artist"), tags.albumArtist);
        if (!tags.genre.isEmpty())
            metadata(QStringLiteral("genre"), tags.genre);
        if (!tags.releaseDate.isEmpty())
            metadata(QStringLiteral("date"), tags.releaseDate);
        if (cover) {
            if (!cover->recordingID.isEmpty())
                metadata(QStringLiteral("MUSICBRAINZ_TRACKID"), cover->recordingID);
            if (!cover->releaseID.isEmpty())
                metadata(QStringLiteral("MUSICBRAINZ_ALBUMID"), cover->releaseID);
            if (!cover->releaseGroupID.isEmpty())
                metadata(QStringLiteral("MUSICBRAINZ_RELEASEGROUPID"), cover->releaseGroupID);
        }
    }
    if (cover)
        args += {QStringLiteral("-c:a"), QStringLiteral("copy"), QStringLiteral("-c:v"), QStringLiteral("mjpeg"),
                 QStringLiteral("-vf"),
                 QStringLiteral("scale=500:500:force_original_aspect_ratio=increase,crop=500:500,format=yuvj420p"),
                 QStringLiteral("-q:v"), QStringLiteral("3"), QStringLiteral("-id3v2_version"), QStringLiteral("3"),
                 QStringLiteral("-metadata:s:v"), QStringLiteral("title=Album cover"), QStringLiteral("-metadata:s:v"),
                 QStringLiteral("comment=Cover (front)"), QStringLiteral("-disposition:v:0"),
                 QStringLiteral("attached_pic"), output};
    else
        args += {QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("-id3v2_version"), QStringLiteral("3"),
                 output};
    return args;
}

} // namespace

void setMoveHookForTesting(std::function<int(const QString &, const QString &)> hook)
{
    QMutexLocker locker(&moveHookLock);
    moveHook = std::move(hook);
}

bool sameFile(const QUrl &a, const QUrl &b)
{
    struct stat first, second;
    if (::stat(QFile::encodeName(a.toLocalFile()).constData(), &first) != 0
        || ::stat(QFile::encodeName(b.toLocalFile()).constData(), &second) != 0)
        return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

void commit(const std::optional<CoverMatch> &cover, const QUrl &source, const QUrl &destination,
            const TrackInfo &tags, bool updateTags)
{
    const std::optional<QString> ffmpeg = Shell::executable(QStringLiteral("ffmpeg"));
    if (!ffmpeg)
        throw TunelarchError(QStringLiteral("FFmpeg is not installed."));

    const QString sourcePath = QDir::cleanPath(source.toLocalFile());
    const QString destinationPath = QDir::cleanPath(destination.toLocalFile());
    const QString folder = QFileInfo(sourcePath).path();

    WorkingFiles working;
    working.cover = QDir::tempPath() + QStringLiteral("/tunelarch-cover-") + uuidText() + QStringLiteral(".jpg");
    working.output = folder + QStringLiteral("/.tunelarch-") + uuidText() + QStringLiteral(".mp3");

    const bool samePath = sourcePath == destinationPath;
    if (!samePath && exists(destinationPath)
        && !sameFile(QUrl::fromLocalFile(sourcePath), QUrl::fromLocalFile(destinationPath)))
        throw TunelarchError(QStringLiteral("A different file named ") + QFileInfo(destinationPath).fileName()
                             + QStringLiteral(" already exists in this folder. Choose another name."));

    if (cover) {
        QSaveFile file(working.cover);
        if (!file.open(QIODevice::WriteOnly) || file.write(cover->data) != cover->data.size() || !file.commit())
            throw TunelarchError(file.errorString());
    }

    Shell::run(*ffmpeg, commandLine(cover, sourcePath, working.cover, tags, updateTags, working.output));
    copyPermissions(sourcePath, working.output);

    if (samePath) {
        if (const int failure = replaceInPlace(working.output, sourcePath))
            throw TunelarchError(description(failure));
        return;
    }

    const QString backup = folder + QStringLiteral("/.tunelarch-backup-") + uuidText() + QStringLiteral(".mp3");
    int failure = moveWithoutReplacing(sourcePath, backup);
    if (!failure)
        failure = moveWithoutReplacing(working.output, destinationPath);
    if (!failure && ::unlink(QFile::encodeName(backup).constData()) != 0)
        failure = errno;
    if (!failure)
        return;
    if (!exists(sourcePath) && exists(backup))
        moveWithoutReplacing(backup, sourcePath);
    throw TunelarchError(QStringLiteral("Could not safely save the renamed file: ") + description(failure));
}

} // namespace ArtworkService
