#pragma once

#include <QByteArray>
#include <QDirIterator>
#include <QFile>
#include <QList>
#include <QString>

#include <csignal>
#include <functional>

#include <unistd.h>

namespace ChildProcessesDetail {

inline QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Calls `counts` with the /proc folder of each of this process's living
// children (zombies not counted) whose command line names `tool`; returns how
// many it said yes to.
inline int countChildren(const QByteArray &tool, const std::function<bool(const QString &dir)> &counts)
{
    int found = 0;
    QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QString dir = it.next();
        const QByteArray stat = contents(dir + "/stat");
        const qsizetype close = stat.lastIndexOf(')');
        if (close < 0)
            continue;
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        if (fields.size() < 2 || fields.at(0) == "Z" || fields.at(0) == "X" || fields.at(1).toInt() != getpid())
            continue;
        if (contents(dir + "/cmdline").contains(tool) && counts(dir))
            ++found;
    }
    return found;
}

} // namespace ChildProcessesDetail

// How many of this process's living children (zombies not counted) have a
// command line that names `tool`: "ffprobe", "yt-dlp", "sleep".
inline int childrenRunning(const QByteArray &tool)
{
    return ChildProcessesDetail::countChildren(tool, [](const QString &) { return true; });
}

// How many of those have not been told to end: a child that was sent SIGKILL
// keeps it among its pending signals (ShdPnd) for as long as it takes to die,
// until it is a zombie.
inline int childrenNotKilled(const QByteArray &tool)
{
    return ChildProcessesDetail::countChildren(tool, [](const QString &dir) {
        for (const QByteArray &line : ChildProcessesDetail::contents(dir + "/status").split('\n'))
            if (line.startsWith("ShdPnd:"))
                return !(line.mid(7).trimmed().toULongLong(nullptr, 16) & (1ULL << (SIGKILL - 1)));
        return false; // gone meanwhile
    });
}
