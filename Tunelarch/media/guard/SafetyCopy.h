#pragma once

// The copy of a file's old bytes that a save keeps while it writes the new
// bytes into the file itself (a file it cannot replace by a rename without
// changing what the file is: one with other hard links, or another user's
// file). The copy is a working file of the application (".tunelarch-old-<id>
// .mp3" beside the file, see WorkingFile.h) and is only ever registered to be
// put back once it is complete and on the disk. Should the application die
// before the save has written and synced the new bytes, its tools' guard (or
// the next start of the application, when the guard died too) puts the old
// bytes back into the file and removes the copy: the file is then whole, as
// it was. Shared by the application and the guard. Plain C and C++ only: the
// guard has no Qt.

#include "media/guard/WorkingFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SafetyCopy {

// Reads or writes `size` bytes at `offset` of the open file whole (a read
// that ends early fails with EIO); false with errno set.
inline bool transferAll(int fd, char *data, off_t size, off_t offset, bool write)
{
    while (size > 0) {
        const ssize_t n = write ? ::pwrite(fd, data, size_t(size), offset) : ::pread(fd, data, size_t(size), offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        data += n;
        size -= n;
        offset += n;
    }
    return true;
}

// Copies the bytes from `at` to `end` of the open file `from` to the same
// place in the open file `to`. False with errno set on failure.
inline bool copyRange(int from, int to, off_t at, off_t end)
{
    static thread_local char buffer[1 << 16];
    while (at < end) {
        loff_t in = at, out = at;
        ssize_t n = ::copy_file_range(from, &in, to, &out, size_t(end - at), 0);
        // Where the kernel cannot copy between the two, through memory.
        if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
            n = ssize_t(std::min<off_t>(end - at, off_t(sizeof buffer)));
            if (!transferAll(from, buffer, n, at, false) || !transferAll(to, buffer, n, at, true))
                return false;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        at += n;
    }
    return true;
}

// The pieces a file is copied in.
constexpr off_t pieceBytes = 1 << 20;

// Copies the `size` bytes of the open file `from` over the start of the open
// file `to`, from offset 0, cuts `to` to that size and syncs it. Before each
// piece `beforePiece` (when given) may answer an error number, which stops
// the copy with it. False with errno set on failure.
inline bool copyOver(int from, int to, off_t size, int (*beforePiece)(void *) = nullptr, void *context = nullptr)
{
    for (off_t at = 0; at < size;) {
        if (beforePiece) {
            if (const int code = beforePiece(context)) {
                errno = code;
                return false;
            }
        }
        const off_t end = std::min<off_t>(size, at + pieceBytes);
        if (!copyRange(from, to, at, end))
            return false;
        at = end;
    }
    return ::ftruncate(to, size) == 0 && ::fsync(to) == 0;
}

// Whether the two open files hold the same bytes. When not, errno is 0 when
// they differ (one ends early, or has grown), and the reason when they could
// not be read.
inline bool sameBytes(int a, int b)
{
    struct stat first, second;
    if (::fstat(a, &first) != 0 || ::fstat(b, &second) != 0)
        return false;
    errno = 0;
    if (first.st_size != second.st_size)
        return false;
    const off_t size = first.st_size;
    static thread_local char x[1 << 16], y[1 << 16];
    // 1 when read whole, 0 when the file ends first, -1 on failure.
    const auto read = [](int fd, char *data, off_t count, off_t offset) {
        while (count > 0) {
            const ssize_t n = ::pread(fd, data, size_t(count), offset);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return n < 0 ? -1 : 0;
            data += n;
            count -= n;
            offset += n;
        }
        return 1;
    };
    for (off_t at = 0; at < size;) {
        const off_t n = std::min<off_t>(off_t(sizeof x), size - at);
        const int got = read(a, x, n, at);
        const int other = got > 0 ? read(b, y, n, at) : 0;
        if (got < 0 || other < 0)
            return false;
        if (got == 0 || other == 0 || std::memcmp(x, y, size_t(n)) != 0) {
            errno = 0;
            return false;
        }
        at += n;
    }
    // Neither grew while it was read.
    if (::fstat(a, &first) != 0 || ::fstat(b, &second) != 0)
        return false;
    errno = 0;
    return first.st_size == size && second.st_size == size;
}

// Puts the copy `copyPath` (in the folder of device and inode `folderDevice`
// and `folderInode`, as it was registered) back into the file `originalPath`,
// when that still is the file of device and inode `device` and `inode` the
// copy was made of, then removes the copy and syncs the folder. A file that
// already holds the copy's bytes is not written. True when the file holds the
// old bytes again and the copy is gone.
inline bool putBack(const char *copyPath, unsigned long long folderDevice, unsigned long long folderInode,
                    const char *originalPath, unsigned long long device, unsigned long long inode)
{
    const std::string folder = WorkingFile::folderOf(copyPath);
    if (folder.empty() || !WorkingFile::hasWorkingName(std::strrchr(copyPath, '/') + 1))
        return false;
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return false;
    const char *name = std::strrchr(copyPath, '/') + 1;
    bool done = false;
    struct stat here, copyInfo, originalInfo;
    const int copy = ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    const int original = ::open(originalPath, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (copy >= 0 && original >= 0 && ::fstat(dir, &here) == 0
        && (unsigned long long)here.st_dev == folderDevice && (unsigned long long)here.st_ino == folderInode
        && ::fstat(copy, &copyInfo) == 0 && S_ISREG(copyInfo.st_mode) && copyInfo.st_uid == ::geteuid()
        && ::fstat(original, &originalInfo) == 0 && S_ISREG(originalInfo.st_mode)
        && (unsigned long long)originalInfo.st_dev == device && (unsigned long long)originalInfo.st_ino == inode) {
        // The file may hold the old bytes still: it is then left untouched.
        const int reader = ::open(originalPath, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        const bool same = reader >= 0 && sameBytes(copy, reader);
        if (reader >= 0)
            ::close(reader);
        done = same || copyOver(copy, original, copyInfo.st_size);
        if (done) {
            ::unlinkat(dir, name, 0);
            ::fsync(dir);
        }
    }
    if (copy >= 0)
        ::close(copy);
    if (original >= 0)
        ::close(original);
    ::close(dir);
    return done;
}

} // namespace SafetyCopy
