#include "views/ModelActions.h"

#include <QDir>
#include <QFileInfo>

QUrl ModelActions::existingFolder(const QUrl &folder) const
{
    if (!folder.isLocalFile())
        return folder;
    QString path = QDir::cleanPath(folder.toLocalFile());
    while (!path.isEmpty() && !QFileInfo(path).isDir()) {
        const QString parent = QFileInfo(path).path();
        if (parent == path)
            break;
        path = parent;
    }
    return QFileInfo(path).isDir() ? QUrl::fromLocalFile(path) : folder;
}
