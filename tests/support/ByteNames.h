#pragma once

#include <QByteArray>
#include <QList>

#include <algorithm>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

// Files and folders whose names are no UTF-8 text, which Qt can neither spell
// nor list: made, read and removed by their bytes.
namespace ByteNames {

// The names in the folder `native`, in byte order.
inline QList<QByteArray> entriesAt(const QByteArray &native)
{
    QList<QByteArray> out;
    if (DIR *folder = ::opendir(native.constData())) {
        while (const dirent *entry = ::readdir(folder))
            if (qstrcmp(entry->d_name, ".") != 0 && qstrcmp(entry->d_name, "..") != 0)
                out.append(entry->d_name);
        ::closedir(folder);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The bytes of the file `native`; empty when it cannot be read.
inline QByteArray bytesAt(const QByteArray &native)
{
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    QByteArray out;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        out.append(buffer, n);
    ::close(fd);
    return out;
}

// A new file `native` holding `bytes`.
inline bool writeAt(const QByteArray &native, const QByteArray &bytes)
{
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool whole = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    return ::close(fd) == 0 && whole;
}

// Removes the folder `native` and the files in it.
inline void removeFolder(const QByteArray &native)
{
    for (const QByteArray &name : entriesAt(native))
        ::unlink(QByteArray(native + '/' + name).constData());
    ::rmdir(native.constData());
}

} // namespace ByteNames
