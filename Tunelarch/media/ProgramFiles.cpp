/*
 * Finds a file shipped with the program: first beside the running executable, whose path comes
 * from /proc/self/exe, then at the build location, each checked with access().
 */
#include "media/ProgramFiles.h"

#include <cstring>

namespace ProgramFiles {

QByteArray companion(const char *name, const char *built, int mode)
{
    char self[4096];
    // readlink does not end the path with '\0', so one byte is held back to add it.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = '\0';
        if (char *slash = std::strrchr(self, '/')) {
            const QByteArray beside = QByteArray(self, slash - self + 1) + name;
            if (::access(beside.constData(), mode) == 0)
                return beside;
        }
    }
    if (built && ::access(built, mode) == 0)
        return QByteArray(built);
    return {};
}

} // namespace ProgramFiles
