// GLib's headers name struct members "signals", which Qt defines as a macro.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

#include "GioTrash.h"

#include <QFile>

QString gioTrashRefusal(const QString &path)
{
    GFile *file = g_vfs_get_file_for_path(g_vfs_get_local(), QFile::encodeName(path).constData());
    GError *failure = nullptr;
    const bool moved = g_file_trash(file, nullptr, &failure);
    const QString reason = !moved && failure ? QString::fromUtf8(failure->message) : QString();
    g_clear_error(&failure);
    g_object_unref(file);
    return reason;
}
