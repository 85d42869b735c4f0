#pragma once

// Removing a working file the application left behind (the hidden
// ".tunelarch-<id>.mp3" beside a track being rewritten; in the temporary
// folder the "tunelarch-cover-<id>.jpg" and the save's readings of the tags,
// "tunelarch-tags-<id>.txt" and "tunelarch-probe-<id>.mp3"), shared by the
// application and its tools' guard. Plain C and C++ only: the guard has no Qt.
//
// A working file is only removed while it is still what the application made:
// named as a working file, a regular file (never a symbolic link, which is
// not followed either), owned by this user, in the very folder (device and
// inode) it was registered in, so that a folder swapped for a link elsewhere
// since then is left alone.

#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace WorkingFile {

inline bool startsWith(const char *text, const char *prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

inline bool endsWith(const char *text, const char *suffix)
{
    const size_t n = std::strlen(text), m = std::strlen(suffix);
    return n >= m && std::strcmp(text + n - m, suffix) == 0;
}

// Whether `name` (no folder) is one of the application's working file names.
inline bool hasWorkingName(const char *name)
{
    if (std::strchr(name, '/'))
        return false;
    const size_t length = std::strlen(name);
    return (startsWith(name, ".tunelarch-") && endsWith(name, ".mp3") && length > 15)
        || (startsWith(name, "tunelarch-cover-") && endsWith(name, ".jpg") && length > 20)
        || (startsWith(name, "tunelarch-tags-") && endsWith(name, ".txt") && length > 19)
        || (startsWith(name, "tunelarch-probe-") && endsWith(name, ".mp3") && length > 20);
}

// The folder part of `path` ("/" for a file at the top); empty when `path` is
// not absolute or names no file.
inline std::string folderOf(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    if (path[0] != '/' || !slash || slash[1] == '\0')
        return {};
    return slash == path ? std::string("/") : std::string(path, size_t(slash - path));
}

// The device and inode of the folder `path` is in, for registering it.
inline bool folderIdentity(const char *path, unsigned long long *device, unsigned long long *inode)
{
    const std::string folder = folderOf(path);
    struct stat info;
    if (folder.empty() || ::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    *device = (unsigned long long)info.st_dev;
    *inode = (unsigned long long)info.st_ino;
    return true;
}

// Removes `path` when it is still the application's working file in the
// folder registered as (device, inode). True when it was removed.
inline bool removeIfOurs(const char *path, unsigned long long device, unsigned long long inode)
{
    const std::string folder = folderOf(path);
    if (folder.empty())
        return false;
    const char *name = std::strrchr(path, '/') + 1;
    if (!hasWorkingName(name))
        return false;
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return false;
    bool removed = false;
    struct stat here, entry;
    if (::fstat(dir, &here) == 0 && (unsigned long long)here.st_dev == device
        && (unsigned long long)here.st_ino == inode
        && ::fstatat(dir, name, &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(entry.st_mode)
        && entry.st_uid == ::geteuid())
        removed = ::unlinkat(dir, name, 0) == 0;
    ::close(dir);
    return removed;
}

} // namespace WorkingFile
