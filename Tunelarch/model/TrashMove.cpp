// GLib's headers name struct members "signals", which Qt defines as a macro.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

#include "model/TrashMove.h"

#include "media/CommitMessages.h"
#include "media/LazyLibrary.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

using ArtworkService::Save::quoted;

namespace {

// GIO, loaded when the first file goes to the Trash.
struct Gio {
    decltype(g_vfs_get_local) *localFileSystem = nullptr;
    decltype(g_vfs_get_file_for_path) *fileForPath = nullptr;
    decltype(g_file_trash) *trash = nullptr;
    decltype(g_io_error_quark) *ioErrorDomain = nullptr;
    decltype(g_clear_error) *clearError = nullptr;
    decltype(g_object_unref) *unref = nullptr;
    bool ready = false;
    // Why GIO cannot be used, when it cannot.
    QString problem;
};

const Gio &gio()
{
    static const Gio loaded = [] {
        static LazyLibrary library(TUNELARCH_GIO_SONAME);
        Gio g;
        library.bind(g.localFileSystem, "g_vfs_get_local");
        library.bind(g.fileForPath, "g_vfs_get_file_for_path");
        library.bind(g.trash, "g_file_trash");
        library.bind(g.ioErrorDomain, "g_io_error_quark");
        library.bind(g.clearError, "g_clear_error");
        library.bind(g.unref, "g_object_unref");
        g.ready = library.complete();
        g.problem = library.problem();
        return g;
    }();
    return loaded;
}

// Whether this user may take `path` out of its folder: change the folder,
// and, where the folder lets only a file's owner remove it, own the file or
// the folder.
bool mayTakeOutOfFolder(const QString &path)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(path).path());
    if (::access(folder.constData(), W_OK | X_OK) != 0)
        return false;
    struct stat entry, parent;
    const uid_t self = ::geteuid();
    if (self == 0 || ::lstat(QFile::encodeName(path).constData(), &entry) != 0
        || ::stat(folder.constData(), &parent) != 0 || !(parent.st_mode & S_ISVTX))
        return true;
    return entry.st_uid == self || parent.st_uid == self;
}

// What GIO's refusal means for the user, naming the file by its own name:
// GIO's own message names it by its full path and ends with the system's
// description of the error.
QString refusal(const Gio &g, const GError *failure, const QString &path)
{
    const QString file = quoted(QFileInfo(path).fileName());
    const QString gioMessage = failure && failure->message ? QString::fromUtf8(failure->message) : QString();
    // GIO names a Trash folder it cannot make with the same error as a file
    // that has gone: the file itself tells them apart.
    struct stat entry;
    if (::lstat(QFile::encodeName(path).constData(), &entry) != 0 && (errno == ENOENT || errno == ENOTDIR))
        return QStringLiteral("%1 or its folder is no longer there.").arg(file);
    if (failure && failure->domain == g.ioErrorDomain()) {
        switch (failure->code) {
        case G_IO_ERROR_NOT_FOUND:
        case G_IO_ERROR_NOT_DIRECTORY:
            return QStringLiteral("The Trash cannot be used: one of its folders is missing and cannot be made, or is "
                                  "not a folder; %1 was left where it is.")
                .arg(file);
        case G_IO_ERROR_PERMISSION_DENIED:
            return mayTakeOutOfFolder(path)
                ? QStringLiteral("You are not allowed to put files into the Trash; %1 was left where it is.").arg(file)
                : QStringLiteral("You are not allowed to move %1 out of its folder; it was left where it is.")
                      .arg(file);
        case G_IO_ERROR_NO_SPACE:
            return QStringLiteral("There is not enough free space on the disk to move %1 to the Trash; it was left "
                                  "where it is.")
                .arg(file);
        case G_IO_ERROR_READ_ONLY:
            return QStringLiteral("%1 is on a disk that can only be read, so it cannot be moved to the Trash.")
                .arg(file);
        case G_IO_ERROR_NOT_SUPPORTED:
            return QStringLiteral("%1 is on a disk without a Trash, so it was left where it is.").arg(file);
        case G_IO_ERROR_FILENAME_TOO_LONG:
            return QStringLiteral("The name of %1 is too long for the Trash; it was left where it is.").arg(file);
        default:
            break;
        }
    }
    // The reason at the end of GIO's message, without the path before it.
    const qsizetype colon = gioMessage.lastIndexOf(QStringLiteral(": "));
    QString reason = colon >= 0 ? gioMessage.mid(colon + 2).trimmed() : QString();
    if (reason.endsWith(QLatin1Char('.')))
        reason.chop(1);
    if (!reason.isEmpty())
        reason[0] = reason.at(0).toLower();
    return reason.isEmpty()
        ? QStringLiteral("%1 could not be moved to the Trash; it was left where it is.").arg(file)
        : QStringLiteral("%1 could not be moved to the Trash (%2); it was left where it is.").arg(file, reason);
}

} // namespace

bool moveFileToTrash(const QString &path, QString *error)
{
    const QByteArray native = QFile::encodeName(path);
    if (native.isEmpty() || native.contains('\0')) {
        *error = QStringLiteral("The file name cannot be used.");
        return false;
    }
    const Gio &g = gio();
    if (!g.ready) {
        *error = QStringLiteral("The Trash cannot be used on this computer: ") + g.problem + QLatin1Char('.');
        return false;
    }
    // The local file system's GFile, never one of a virtual file system
    // module (which would talk to a session daemon over D-Bus).
    GFile *file = g.fileForPath(g.localFileSystem(), native.constData());
    GError *failure = nullptr;
    const bool moved = g.trash(file, nullptr, &failure);
    if (!moved)
        *error = refusal(g, failure, path);
    g.clearError(&failure);
    g.unref(file);
    return moved;
}
