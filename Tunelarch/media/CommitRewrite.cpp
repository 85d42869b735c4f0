#include "media/CommitRewrite.h"

#include "media/CommitMessages.h"
#include "media/ProcessGuard.h"
#include "media/guard/SafetyCopy.h"
#include "records/Records.h"

#include <QFileInfo>

#include <cerrno>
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

// The safety copy under a visible name beside the file ("Song (old copy)
// .mp3"), when putting it back failed; empty when it cannot be renamed.
QString keepVisible(const QString &copy, const QString &path)
{
    const QFileInfo file(path);
    const QString suffix = file.suffix().isEmpty() ? QString() : QLatin1Char('.') + file.suffix();
    for (int n = 1; n <= 20; ++n) {
        const QString name = file.completeBaseName()
            + (n == 1 ? QStringLiteral(" (old copy)") : QStringLiteral(" (old copy %1)").arg(n)) + suffix;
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
        throw TunelarchError(unprotectedMessage(QFileInfo(path).fileName(), arranged));

    if (copyOver(newBytes, file.fd, made.st_size, written.path, path)) {
        // The new bytes are on the disk: the copy is a plain working file
        // again, and goes with the others.
        ProcessGuard::removeWhenTheAppDies(copyPath);
        return;
    }
    const int code = errno;
    if (copyOver(copy.fd, file.fd, expected.size, copyPath, path)) {
        ProcessGuard::removeWhenTheAppDies(copyPath);
        throwSystemError(code);
    }
    // The file may be neither old nor new: its old bytes stay in the copy,
    // which the user can find.
    const QString kept = keepVisible(copyPath, path);
    working.keep(copyPath);
    throw TunelarchError(notPutBackMessage(code, QFileInfo(path).fileName(), kept));
}

} // namespace ArtworkService::Save
