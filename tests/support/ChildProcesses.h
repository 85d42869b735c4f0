#pragma once

#include <QByteArray>
#include <QDirIterator>
#include <QFile>
#include <QList>
#include <QString>

#include <unistd.h>

// How many of this process's living children (zombies not counted) have a
// command line that names `tool`: "ffprobe", "yt-dlp", "sleep".
inline int childrenRunning(const QByteArray &tool)
{
    const auto contents = [](const QString &path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    int found = 0;
    QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QString dir = it.next();
        const QByteArray stat = contents(dir + "/stat");
        const qsizetype close = stat.lastIndexOf(')');
        if (close < 0)
            continue;
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        if (fields.size() < 2 || fields.at(0) == "Z" || fields.at(1).toInt() != getpid())
            continue;
        if (contents(dir + "/cmdline").contains(tool))
            ++found;
    }
    return found;
}
