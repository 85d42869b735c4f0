/*
 * Implements the file helpers that every stage of a save shares: a test hook for moves guarded by
 * a mutex, folder syncing, errno-to-exception helpers, a move-only owner of a descriptor, file
 * identity checks, whole-range reads and writes through SafetyCopy, and the list of working files.
 * A caller takes Identity::of right after opening a file, and stillTheFileRead later holds both
 * the open descriptor and the path against it. Working files are registered with ProcessGuard when
 * added, and are deleted and forgotten when the list is destroyed unless keep took them out first.
 */
#include "media/CommitFiles.h"

#include "media/ChildProcess.h"
#include "media/Commit.h"
#include "media/ProcessGuard.h"
#include "media/guard/SafetyCopy.h"
#include "records/Records.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

namespace ArtworkService {

namespace {

// setMoveHookForTesting and testHookFailure both take this lock, so a hook replaced on one thread
// is never called half-assigned on another.
QMutex moveHookLock;
std::function<int(const QString &, const QString &)> moveHook;

} // namespace

void setMoveHookForTesting(std::function<int(const QString &, const QString &)> hook)
{
    QMutexLocker locker(&moveHookLock);
    moveHook = std::move(hook);
}

namespace Save {

int testHookFailure(const QString &from, const QString &to)
{
    QMutexLocker locker(&moveHookLock);
    // With no hook set the result is 0, which lets the move go ahead.
    return moveHook ? moveHook(from, to) : 0;
}

bool syncFolder(const QString &folder)
{
    // O_DIRECTORY makes a path that is not a folder fail here instead of syncing a plain file.
    const int fd = ::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    // close may overwrite errno, so fsync's value is saved and put back, giving the caller the
    // failure of the sync itself.
    const int code = errno;
    ::close(fd);
    errno = code;
    return synced;
}

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

QString description(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

void throwSystemError(int code)
{
    throw SystemFailure{code};
}

void throwReadError(int code)
{
    throw SystemFailure{code, true};
}

void throwIfStopped()
{
    // A thread with no cancellation gets null here and is never stopped by this check.
    const ChildProcess::Cancellation *cancellation = ChildProcess::Cancellation::current();
    if (cancellation && cancellation->isCancelled())
        throw TunelarchError(commitStoppedMessage());
}

Descriptor &Descriptor::operator=(Descriptor &&other) noexcept
{
    // Without the self-move check the descriptor would be closed and then kept as this object's
    // value.
    if (this != &other) {
        if (fd >= 0)
            ::close(fd);
        fd = other.fd;
        // Leaving -1 in the moved-from object keeps its destructor from closing the descriptor now
        // owned here.
        other.fd = -1;
    }
    return *this;
}

Descriptor::~Descriptor()
{
    if (fd >= 0)
        ::close(fd);
}

Identity Identity::of(const struct stat &info)
{
    return Identity{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

bool Identity::operator==(const Identity &other) const
{
    return device == other.device && inode == other.inode && size == other.size
        && modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec
        && changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
}

bool stillTheFileRead(const QString &path, int fd, const Identity &read)
{
    struct stat open, named;
    // fstat checks the open file and stat checks what the name leads to now; both must equal the
    // identity read, so a file swapped in under the name or changed through the open one both
    // fail.
    return ::fstat(fd, &open) == 0 && ::stat(native(path).constData(), &named) == 0 && Identity::of(open) == read
        && Identity::of(named) == read;
}

bool readAll(int fd, char *data, qint64 size, qint64 offset)
{
    return SafetyCopy::transferAll(fd, data, off_t(size), off_t(offset), false);
}

bool writeAll(int fd, const char *data, qint64 size, qint64 offset)
{
    // transferAll takes one non-const buffer for both directions; true here and false in readAll
    // select the direction.
    return SafetyCopy::transferAll(fd, const_cast<char *>(data), off_t(size), off_t(offset), true);
}

std::optional<QByteArray> bytesOf(int fd, qint64 from, qint64 to)
{
    struct stat info;
    if (from < 0 || ::fstat(fd, &info) != 0)
        return std::nullopt;
    // With a 1000-byte file, from 990 and to 1012 give end 1000 and a 10-byte array; from 1200
    // gives a negative length, clamped to 0.
    const qint64 end = to < 0 ? qint64(info.st_size) : std::min<qint64>(to, info.st_size);
    QByteArray out(std::max<qint64>(end - from, 0), Qt::Uninitialized);
    // An empty range is returned as an empty array without reading the file.
    if (!out.isEmpty() && !readAll(fd, out.data(), out.size(), from))
        return std::nullopt;
    return out;
}

QString uuidText()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString WorkingFiles::add(const QString &path)
{
    // Registering the path lets it be removed should the app die before this list's destructor
    // runs.
    ProcessGuard::removeWhenTheAppDies(path);
    paths.append(path);
    return path;
}

QString WorkingFiles::addTemporary(const QString &kind, const QString &suffix)
{
    return add(QDir::tempPath() + QStringLiteral("/tunelarch-") + kind + QLatin1Char('-') + uuidText() + suffix);
}

void WorkingFiles::keep(const QString &path)
{
    // removeAll drops every copy of the path, and the guard is only told to forget it when it was
    // listed.
    if (paths.removeAll(path))
        ProcessGuard::forget(path);
}

WorkingFiles::~WorkingFiles()
{
    for (const QString &path : paths) {
        QFile::remove(path);
        ProcessGuard::forget(path);
    }
}

} // namespace Save

} // namespace ArtworkService
