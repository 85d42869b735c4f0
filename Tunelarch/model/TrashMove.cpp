#include "model/TrashMove.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool exists(const QString &path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

QString canonical(const QString &path)
{
    return QFileInfo(path).canonicalFilePath();
}

// The user's own Trash, as the freedesktop.org specification and Qt find it.
QStringList homeTrashes()
{
    QStringList out;
    const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (QDir::isAbsolutePath(dataHome))
        out.append(dataHome + QStringLiteral("/Trash"));
    const QString home = qEnvironmentVariable("HOME");
    if (QDir::isAbsolutePath(home))
        out.append(home + QStringLiteral("/.local/share/Trash"));
    const QString generic = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (QDir::isAbsolutePath(generic))
        out.append(generic + QStringLiteral("/Trash"));
    return out;
}

// Whether `folder` is the top of the volume `device`.
bool isVolumeTop(const QString &folder, dev_t device)
{
    struct stat top, parent;
    if (::stat(QFile::encodeName(folder).constData(), &top) != 0 || top.st_dev != device)
        return false;
    if (folder == QLatin1String("/"))
        return true;
    return ::stat(QFile::encodeName(folder + QStringLiteral("/..")).constData(), &parent) == 0
        && parent.st_dev != top.st_dev;
}

// Whether `root` (the folder holding "files" and "info") is a Trash the file
// of `device` may rightly be in.
bool isTrash(const QString &root, dev_t device)
{
    const QString real = canonical(root);
    if (real.isEmpty())
        return false;
    for (const QString &home : homeTrashes())
        if (canonical(home) == real)
            return true;
    const QString uid = QString::number(::getuid());
    const QFileInfo info(real);
    if (info.fileName() == QStringLiteral(".Trash-") + uid)
        return isVolumeTop(info.path(), device);
    const QFileInfo parent(info.path());
    if (info.fileName() == uid && parent.fileName() == QLatin1String(".Trash"))
        return isVolumeTop(parent.path(), device);
    return false;
}

} // namespace

bool moveFileToTrash(const QString &path, QString *error)
{
    struct stat before;
    if (::lstat(QFile::encodeName(path).constData(), &before) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // Where the Trash cannot be set up, the platform falls back to folders
    // under the working directory; note what was there before.
    const QString here = QDir::currentPath();
    const bool hadFiles = exists(here + QStringLiteral("/files"));
    const bool hadInfo = exists(here + QStringLiteral("/info"));

    QFile file(path);
    if (!file.moveToTrash()) {
        *error = file.errorString();
        return false;
    }
    const QString moved = QDir::cleanPath(QFileInfo(file.fileName()).absoluteFilePath());
    const QFileInfo filesFolder(QFileInfo(moved).path());
    const QString root = filesFolder.path();
    if (filesFolder.fileName() == QLatin1String("files") && isTrash(root, before.st_dev) && !exists(path)
        && exists(moved))
        return true;

    // Not a Trash: the file goes back, and so does what the move left.
    if (exists(moved) && !exists(path))
        ::renameat2(AT_FDCWD, QFile::encodeName(moved).constData(), AT_FDCWD, QFile::encodeName(path).constData(),
                    RENAME_NOREPLACE);
    QFile::remove(root + QStringLiteral("/info/") + QFileInfo(moved).fileName() + QStringLiteral(".trashinfo"));
    if (canonical(root) == canonical(here)) {
        if (!hadFiles)
            QDir(here).rmdir(QStringLiteral("files"));
        if (!hadInfo)
            QDir(here).rmdir(QStringLiteral("info"));
    }
    *error = exists(path) ? QStringLiteral("The Trash could not be used for this file.")
                          : QStringLiteral("The Trash could not be used for this file; it is now at ") + moved
                                + QStringLiteral(".");
    return false;
}
