#include "media/CommitReplace.h"

#include "media/Commit.h"

#include <QFileInfo>
#include <QMutex>

#include <cerrno>
#include <fcntl.h>
#include <functional>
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

} // namespace

void setMoveHookForTesting(std::function<int(const QString &, const QString &)> hook)
{
    QMutexLocker locker(&moveHookLock);
    moveHook = std::move(hook);
}

namespace Save {

namespace {

// ---- Moves ------------------------------------------------------------------
// Each returns 0 or an errno value; the test hook runs before each of them.
// With `stillValid` the move happens only while it answers true (the source
// is still the file that was read); otherwise it returns changedCode.

constexpr int changedCode = -1;
using Check = std::function<bool()>;

int refused(const QString &from, const QString &to, const Check &stillValid)
{
    if (const int failure = injectedFailure(from, to))
        return failure;
    return stillValid && !stillValid() ? changedCode : 0;
}

// Moves `from` to `to` and fails with EEXIST when `to` exists, also when it
// appeared after any earlier check.
int moveWithoutReplacing(const QString &from, const QString &to, const Check &stillValid = {})
{
    if (const int failure = refused(from, to, stillValid))
        return failure;
    const QByteArray a = native(from);
    const QByteArray b = native(to);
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
int replaceInPlace(const QString &from, const QString &to, const Check &stillValid = {})
{
    if (const int failure = refused(from, to, stillValid))
        return failure;
    if (::rename(native(from).constData(), native(to).constData()) != 0)
        return errno;
    return 0;
}

// Takes away one name of a file (the hook sees it as a move to nowhere).
int removeName(const QString &path, const Check &stillValid = {})
{
    if (const int failure = refused(path, QString(), stillValid))
        return failure;
    if (::unlink(native(path).constData()) != 0)
        return errno;
    return 0;
}

// A symbolic link under another name in another folder, pointing at `target`.
int relink(const QString &from, const QString &to, const QString &target, const Check &stillValid = {})
{
    if (const int failure = refused(from, to, stillValid))
        return failure;
    if (::symlink(native(target).constData(), native(to).constData()) != 0)
        return errno;
    if (::unlink(native(from).constData()) != 0) {
        const int code = errno;
        ::unlink(native(to).constData());
        return code;
    }
    return 0;
}

// Makes a folder's entries durable (after a rename or unlink in it).
void syncFolder(const QString &folder)
{
    const int fd = ::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

bool exists(const QString &path)
{
    struct stat info;
    return ::lstat(native(path).constData(), &info) == 0;
}

[[noreturn]] void renameFailed(int code)
{
    throw TunelarchError(QStringLiteral("Could not safely save the renamed file: ") + description(code));
}

// A failed move's answer: the source changed, or the move failed with `code`.
void failOn(int code, void (*fail)(int))
{
    if (code == changedCode)
        throw TunelarchError(kChanged);
    if (code)
        fail(code);
}

// The link the user sees takes the new name first, then the file it points
// to takes the new content; a failure of the second puts the link back.
void replaceThroughLink(const Paths &paths, const QString &working, const Check &unchanged)
{
    if (paths.samePath) {
        failOn(replaceInPlace(working, paths.target, unchanged), throwSystemError);
        syncFolder(paths.targetFolder);
        return;
    }
    const QString destinationFolder = QFileInfo(paths.destination).path();
    QByteArray stored(4096, '\0');
    const ssize_t storedSize = ::readlink(native(paths.source).constData(), stored.data(), size_t(stored.size()));
    const bool relative = storedSize > 0 && stored.at(0) != '/';
    const bool moveLink = destinationFolder == paths.folder || !relative;
    int failure = moveLink ? moveWithoutReplacing(paths.source, paths.destination, unchanged)
                           : relink(paths.source, paths.destination, paths.target, unchanged);
    failOn(failure, renameFailed);
    syncFolder(destinationFolder);
    failure = replaceInPlace(working, paths.target, unchanged);
    if (failure) {
        if (moveLink)
            moveWithoutReplacing(paths.destination, paths.source);
        else
            relink(paths.destination, paths.source, paths.target);
        syncFolder(paths.folder);
        failOn(failure, renameFailed);
    }
    syncFolder(paths.targetFolder);
    if (destinationFolder != paths.folder)
        syncFolder(paths.folder);
}

// The new name exists before the old one goes, so a crash between the two
// leaves both, never neither.
void replaceUnderNewName(const Paths &paths, const QString &working, const Check &unchanged)
{
    struct stat made;
    if (::stat(native(working).constData(), &made) != 0)
        throwSystemError(errno);
    failOn(moveWithoutReplacing(working, paths.destination, unchanged), renameFailed);
    syncFolder(QFileInfo(paths.destination).path());
    const int failure = removeName(paths.source, unchanged);
    if (failure == changedCode) {
        // Another program's version stays under the old name; the new name
        // goes again.
        struct stat moved;
        if (::lstat(native(paths.destination).constData(), &moved) == 0 && moved.st_dev == made.st_dev
            && moved.st_ino == made.st_ino)
            ::unlink(native(paths.destination).constData());
    }
    syncFolder(paths.folder);
    failOn(failure, renameFailed);
}

// The destination is another spelling of the source itself (a volume that
// ignores letter case, or a second hard link): the old file steps aside
// under a hidden backup name for the moment of the rename.
void replaceUnderOtherSpelling(const Paths &paths, const QString &working, const Check &unchanged)
{
    const QString backup = paths.folder + QStringLiteral("/.tunelarch-backup-") + uuidText() + QStringLiteral(".mp3");
    int failure = moveWithoutReplacing(paths.source, backup, unchanged);
    failOn(failure, renameFailed);
    failure = moveWithoutReplacing(working, paths.destination);
    if (!failure)
        failure = removeName(backup);
    if (failure && !exists(paths.source) && exists(backup))
        moveWithoutReplacing(backup, paths.source);
    syncFolder(paths.folder);
    if (failure)
        renameFailed(failure);
}

} // namespace

void replace(const Plan &plan, const QString &working)
{
    const Paths &paths = plan.paths;
    const Check unchanged = [&] { return stillTheFileRead(paths.target, plan.source.file.fd, plan.source.read); };
    if (paths.isLink) {
        replaceThroughLink(paths, working, unchanged);
    } else if (paths.samePath) {
        failOn(replaceInPlace(working, paths.source, unchanged), throwSystemError);
        syncFolder(paths.folder);
    } else if (!paths.destinationTaken) {
        replaceUnderNewName(paths, working, unchanged);
    } else {
        replaceUnderOtherSpelling(paths, working, unchanged);
    }
}

} // namespace Save

} // namespace ArtworkService
