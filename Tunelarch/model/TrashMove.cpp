// GLib's headers name struct members "signals", which Qt defines as a macro.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

#include "model/TrashMove.h"

#include <QFile>

bool moveFileToTrash(const QString &path, QString *error)
{
    const QByteArray native = QFile::encodeName(path);
    if (native.isEmpty() || native.contains('\0')) {
        *error = QStringLiteral("The file name cannot be used.");
        return false;
    }
    // The local file system's GFile, never one of a virtual file system
    // module (which would talk to a session daemon over D-Bus).
    GFile *file = g_vfs_get_file_for_path(g_vfs_get_local(), native.constData());
    GError *failure = nullptr;
    const bool moved = g_file_trash(file, nullptr, &failure);
    if (!moved)
        *error = failure && failure->message && *failure->message ? QString::fromUtf8(failure->message)
                                                                  : QStringLiteral("The Trash refused the file.");
    g_clear_error(&failure);
    g_object_unref(file);
    return moved;
}
