#include "media/CommitRewrite.h"

#include "media/CommitMessages.h"
#include "media/ProcessGuard.h"
#include "media/guard/SafetyCopy.h"
#include "records/Records.h"
#include "records/Text.h"

#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ArtworkService::Save {

namespace {

// The test hook, before each piece of a copy.
struct Step {
    QString from, to;
};

int beforePiece(void *context)
{
    const Step *step = static_cast<const Step *>(context);
    return testHookFailure(step->from, step->to);
}

bool copyOver(int from, int to, off_t size, const QString &fromPath, const QString &toPath)
{
    Step step{fromPath, toPath};
    return SafetyCopy::copyOver(from, to, size, beforePiece, &step);
}

// How a write into the file ended.
struct Over {
    enum Result { done, failed, changed } result = done;
    int code = 0;         // failed: the errno value
    bool touched = false; // whether any of the file's bytes was written
};

// Writes the `size` bytes of `from` over the file `to` (named `toPath`) from
// its start, in pieces, then syncs it. `state` is the file as the save last
// found or left it: before each piece, and before the file is cut, the file
// must still be exactly that, and still have that name (no other program has
// written, cut, grown or replaced it since); after each piece it takes the
// file as the piece left it. The file is cut only where it was longer than
// the new bytes, so that nothing another program put after them is cut away
// unseen.
Over writeOver(int from, int to, off_t size, Identity &state, const QString &fromPath, const QString &toPath)
{
    Over over;
    const auto look = [&](Identity &into) {
        struct stat info;
        if (::fstat(to, &info) != 0) {
            over = {Over::failed, errno, over.touched};
            return false;
        }
        into = Identity::of(info);
        return true;
    };
    const auto asLeft = [&] {
        Identity now;
        if (!look(now))
            return false;
        struct stat named;
        if (!(now == state) || ::stat(native(toPath).constData(), &named) != 0 || named.st_dev != state.device
            || named.st_ino != state.inode) {
            over.result = Over::changed;
            return false;
        }
        return true;
    };
    for (off_t at = 0; at < size;) {
        if (const int code = testHookFailure(fromPath, toPath))
            return {Over::failed, code, over.touched};
        if (!asLeft())
            return over;
        const off_t end = std::min<off_t>(size, at + SafetyCopy::pieceBytes);
        over.touched = true;
        const bool copied = SafetyCopy::copyRange(from, to, at, end);
        const int code = errno;
        // Also a piece that failed may have written part of itself.
        if (!look(state))
            return over;
        if (!copied)
            return {Over::failed, code, true};
        at = end;
    }
    if (!asLeft())
        return over;
    if (state.size > size) {
        over.touched = true;
        const bool cut = ::ftruncate(to, size) == 0;
        const int code = errno;
        if (!look(state))
            return over;
        if (!cut)
            return {Over::failed, code, true};
    }
    if (::fsync(to) != 0)
        return {Over::failed, errno, over.touched};
    return over;
}

// Whether the file `file`, read back, holds exactly the bytes of `other`.
// When not, `over` says why: another program's change, or the reason it
// could not be read back.
bool holds(int file, int other, Over &over)
{
    if (SafetyCopy::sameBytes(file, other))
        return true;
    if (errno != 0)
        over = {Over::failed, errno, true};
    else if (over.result == Over::done)
        over.result = Over::changed;
    return false;
}

// Removes the safety copy: done only once the file holds exactly the new
// bytes or exactly the old ones. The guard and the next start put back only
// a copy they find under its name, so nothing is put back once it is gone;
// should it stay (a disk that refuses), it is a plain working file again,
// removed rather than put back.
void removeCopy(const QString &copy, const QString &folder)
{
    if (::unlink(native(copy).constData()) == 0)
        syncFolder(folder);
    else
        ProcessGuard::removeWhenTheAppDies(copy);
}

// The safety copy under a visible name beside the file ("Song (old copy)
// .mp3", or with a number when that is taken), within the folder's longest
// name; empty when it cannot be renamed. Once renamed it is no longer put
// back (see removeCopy).
QString keepVisible(const QString &copy, const QString &path)
{
    const QFileInfo file(path);
    const QString suffix = file.suffix().isEmpty() ? QString() : QLatin1Char('.') + file.suffix();
    const long longest = ::pathconf(native(file.path()).constData(), _PC_NAME_MAX);
    const qsizetype nameBytes = longest > 0 ? qsizetype(longest) : NAME_MAX;
    for (int n = 1; n <= 999; ++n) {
        const QString marker = n == 1 ? QStringLiteral(" (old copy)") : QStringLiteral(" (old copy %1)").arg(n);
        const QString base =
            Text::leftUtf8Bytes(file.completeBaseName(), nameBytes - native(marker + suffix).size());
        const QString name = base + marker + suffix;
        const QString to = file.path() + QLatin1Char('/') + name;
        if (::renameat2(AT_FDCWD, native(copy).constData(), AT_FDCWD, native(to).constData(), RENAME_NOREPLACE) == 0) {
            syncFolder(file.path());
            return name;
        }
        if (errno != EEXIST)
            break;
    }
    return QString();
}

} // namespace

void rewriteInPlace(const Plan &plan, const QString &path, const Identity &expected, const Written &written,
                    WorkingFiles &working)
{
    const Source &source = plan.source;
    const QString folder = QFileInfo(path).path();
    const QString name = QFileInfo(path).fileName();
    const int newBytes = written.file.fd;

    // The file itself, still the one that was read.
    const Descriptor file(::open(native(path).constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.fd < 0)
        throwSystemError(errno);
    struct stat opened, made;
    if (::fstat(file.fd, &opened) != 0 || ::fstat(newBytes, &made) != 0)
        throwSystemError(errno);
    if (opened.st_dev != expected.device || opened.st_ino != expected.inode)
        throw TunelarchError(kChanged);

    // The whole old file beside it, on the disk, before the file is touched.
    const QString copyPath =
        working.add(folder + QStringLiteral("/.tunelarch-old-") + uuidText() + QStringLiteral(".mp3"));
    const Descriptor copy(::open(native(copyPath).constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (copy.fd < 0 || !copyOver(source.file.fd, copy.fd, expected.size, path, copyPath) || !syncFolder(folder))
        throwSystemError(errno);
    if (!stillTheFileRead(path, source.file.fd, expected))
        throw TunelarchError(kChanged);
    // The guard and the list on disk both hold it, or the file is not
    // touched.
    if (const ProcessGuard::PutBack arranged = ProcessGuard::putBackWhenTheAppDies(copyPath, path); !arranged)
        throw TunelarchError(unprotectedMessage(name, arranged));

    // From here on the copy goes only once the file, read back (through the
    // descriptor the save read it by), holds exactly the new bytes or
    // exactly the old ones, or when none of the file was written; otherwise
    // it stays, under a visible name.
    const int reader = source.file.fd;
    Identity state = expected;
    Over writing = writeOver(newBytes, file.fd, made.st_size, state, written.path, path);
    if (writing.result == Over::done && holds(reader, newBytes, writing)) {
        removeCopy(copyPath, folder);
        return;
    }
    // Another program was at work on the file before any of it was
    // written: it stays as that program made it.
    if (writing.result == Over::changed && !writing.touched)
        throw TunelarchError(kChanged);
    Over back = writing;
    if (writing.result == Over::failed) {
        // The old bytes go back, unless another program wrote meanwhile.
        back = writeOver(copy.fd, file.fd, expected.size, state, copyPath, path);
        if (back.result == Over::done && holds(reader, copy.fd, back)) {
            removeCopy(copyPath, folder);
            throwSystemError(writing.code);
        }
    }
    // The file may be neither old nor new: its old bytes stay in the copy,
    // which the user can find, and which is no longer put back over what
    // another program made of the file.
    const QString kept = keepVisible(copyPath, path);
    working.keep(copyPath);
    if (back.result == Over::changed)
        throw TunelarchError(changedWhileWrittenMessage(name, kept));
    throw TunelarchError(notPutBackMessage(writing.code, name, kept));
}

} // namespace ArtworkService::Save
