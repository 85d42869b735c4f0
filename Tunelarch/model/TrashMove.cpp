// GLib's headers name struct members "signals", which Qt defines as a macro.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

#include "model/TrashMove.h"

#include "media/LazyLibrary.h"

#include <QFile>

namespace {

// GIO, loaded when the first file goes to the Trash.
struct Gio {
    decltype(g_vfs_get_local) *localFileSystem = nullptr;
    decltype(g_vfs_get_file_for_path) *fileForPath = nullptr;
    decltype(g_file_trash) *trash = nullptr;
    decltype(g_clear_error) *clearError = nullptr;
    decltype(g_object_unref) *unref = nullptr;
    bool ready = false;
};

const Gio &gio()
{
    static const Gio loaded = [] {
        static LazyLibrary library(TUNELARCH_GIO_SONAME);
        Gio g;
        library.bind(g.localFileSystem, "g_vfs_get_local");
        library.bind(g.fileForPath, "g_vfs_get_file_for_path");
        library.bind(g.trash, "g_file_trash");
        library.bind(g.clearError, "g_clear_error");
        library.bind(g.unref, "g_object_unref");
        g.ready = library.complete();
        return g;
    }();
    return loaded;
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
        *error = QStringLiteral("The Trash cannot be reached on this computer.");
        return false;
    }
    // The local file system's GFile, never one of a virtual file system
    // module (which would talk to a session daemon over D-Bus).
    GFile *file = g.fileForPath(g.localFileSystem(), native.constData());
    GError *failure = nullptr;
    const bool moved = g.trash(file, nullptr, &failure);
    if (!moved)
        *error = failure && failure->message && *failure->message ? QString::fromUtf8(failure->message)
                                                                  : QStringLiteral("The Trash refused the file.");
    g.clearError(&failure);
    g.unref(file);
    return moved;
}
