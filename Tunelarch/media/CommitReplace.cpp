#include "media/CommitReplace.h"

#include "media/Commit.h"
#include "media/CommitMessages.h"
#include "media/CommitRewrite.h"

#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace ArtworkService {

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
    if (const int failure = testHookFailure(from, to))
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

// A symbolic link under another name, holding `text` (what it points to).
int relink(const QString &from, const QString &to, const QByteArray &text, const Check &stillValid = {})
{
    if (const int failure = refused(from, to, stillValid))
        return failure;
    if (::symlink(text.constData(), native(to).constData()) != 0)
        return errno;
    if (::unlink(native(from).constData()) != 0) {
        const int code = errno;
        ::unlink(native(to).constData());
        return code;
    }
    return 0;
}

bool exists(const QString &path)
{
    struct stat info;
    return ::lstat(native(path).constData(), &info) == 0;
}

// Whether `path` names the file `made` was taken of.
bool names(const QString &path, const struct stat &made)
{
    struct stat info;
    return ::lstat(native(path).constData(), &info) == 0 && info.st_dev == made.st_dev && info.st_ino == made.st_ino;
}

[[noreturn]] void renameFailed(int code)
{
    throw TunelarchError(renameFailedMessage(code));
}

// A failed move's answer: the source changed, or the move failed with `code`.
void failOn(int code, void (*fail)(int))
{
    if (code == changedCode)
        throw TunelarchError(kChanged);
    if (code)
        fail(code);
}

Identity identityNow(int fd)
{
    struct stat info;
    if (::fstat(fd, &info) != 0)
        throwSystemError(errno);
    return Identity::of(info);
}

// A rename puts a new file in the old one's place: that keeps what the file
// is only when the file has no other names, the new file took all of its
// attributes, and the folder lets the saver replace another user's entry.
bool renameKeepsTheFile(const Plan &plan, const Written &written)
{
    return plan.source.links == 1 && written.attributesKept && !plan.paths.targetHeldBySticky;
}

// ---- The name the user sees ----------------------------------------------------

// How the name moved, so that it can move back.
struct MovedName {
    bool relinked = false;   // a link made anew in another folder
    QByteArray stored;       // what the link held
};

// The source's name (the link the user sees, or the file) moves to the new
// name; a link to another folder is made anew there, pointing at its file.
MovedName moveName(const Paths &paths, const Check &unchanged)
{
    MovedName moved;
    const QString destinationFolder = QFileInfo(paths.destination).path();
    if (paths.isLink) {
        QByteArray stored(4096, '\0');
        const ssize_t storedSize = ::readlink(native(paths.source).constData(), stored.data(), size_t(stored.size()));
        if (storedSize <= 0)
            renameFailed(storedSize < 0 ? errno : EINVAL);
        moved.stored = stored.left(storedSize);
        moved.relinked = destinationFolder != paths.folder && !moved.stored.startsWith('/');
    }
    failOn(moved.relinked ? relink(paths.source, paths.destination, native(paths.target), unchanged)
                          : moveWithoutReplacing(paths.source, paths.destination, unchanged),
           renameFailed);
    syncFolder(destinationFolder);
    if (destinationFolder != paths.folder)
        syncFolder(paths.folder);
    return moved;
}

// Undoes moveName after a later step failed: the name is back as it was.
void moveNameBack(const Paths &paths, const MovedName &moved)
{
    if (moved.relinked)
        relink(paths.destination, paths.source, moved.stored);
    else
        moveWithoutReplacing(paths.destination, paths.source);
    syncFolder(paths.folder);
    if (QFileInfo(paths.destination).path() != paths.folder)
        syncFolder(QFileInfo(paths.destination).path());
}

// ---- The new bytes ---------------------------------------------------------------

// The new bytes take the place of the file at `at` (the source, or the same
// file under its new name): by a rename of the working file when that keeps
// the file as it is, otherwise, or when the folder refuses that rename,
// written into the file itself.
void putNewBytes(const Plan &plan, const QString &at, const Identity &expected, const Written &written,
                 WorkingFiles &working, const Check &unchanged)
{
    if (renameKeepsTheFile(plan, written)) {
        const int failure = replaceInPlace(written.path, at, unchanged);
        if (failure != EPERM && failure != EACCES) {
            failOn(failure, throwSystemError);
            syncFolder(QFileInfo(at).path());
            return;
        }
    }
    rewriteInPlace(plan, at, expected, written, working);
}

// A new name by rename: the new name exists before the old one goes, so a
// crash between the two leaves both, never neither. A refused step takes the
// new name away again.
void renameNewFile(const Paths &paths, const QString &working, const Check &unchanged)
{
    struct stat made;
    if (::stat(native(working).constData(), &made) != 0)
        throwSystemError(errno);
    failOn(moveWithoutReplacing(working, paths.destination, unchanged), renameFailed);
    syncFolder(QFileInfo(paths.destination).path());
    const int failure = removeName(paths.source, unchanged);
    if (failure && names(paths.destination, made))
        ::unlink(native(paths.destination).constData());
    syncFolder(paths.folder);
    failOn(failure, renameFailed);
}

// The destination is another spelling of the source itself (a volume that
// ignores letter case, or a second hard link): the old file steps aside
// under a hidden backup name for the moment of the rename.
void renameUnderOtherSpelling(const Paths &paths, const QString &working, const Check &unchanged)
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

void replace(const Plan &plan, const Written &written, WorkingFiles &working)
{
    const Paths &paths = plan.paths;
    const Source &source = plan.source;
    const Check unchanged = [&] { return stillTheFileRead(paths.target, source.file.fd, source.read); };
    if (paths.samePath) {
        putNewBytes(plan, paths.target, source.read, written, working, unchanged);
        return;
    }
    if (!paths.isLink && renameKeepsTheFile(plan, written)) {
        if (paths.destinationTaken)
            renameUnderOtherSpelling(paths, written.path, unchanged);
        else
            renameNewFile(paths, written.path, unchanged);
        return;
    }
    // A file with other names cannot take a name it already has.
    if (paths.destinationTaken)
        throw TunelarchError(QStringLiteral("Could not safely save the renamed file: the new name is another name "
                                            "of the same file."));
    // The name the user sees moves first, then the file takes the new bytes;
    // a failure of the second puts the name back.
    const MovedName moved = moveName(paths, unchanged);
    try {
        // A file renamed has a new change time.
        putNewBytes(plan, paths.isLink ? paths.target : paths.destination, identityNow(source.file.fd), written,
                    working, unchanged);
    } catch (...) {
        moveNameBack(paths, moved);
        throw;
    }
}

} // namespace Save

} // namespace ArtworkService
