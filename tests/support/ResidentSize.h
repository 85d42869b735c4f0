#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// A process's resident size (VmRSS) in KiB, or -1 when it cannot be read;
// `process` is a pid or "self".
inline qint64 residentKiB(const QString &process = QStringLiteral("self"))
{
    QFile status(QStringLiteral("/proc/%1/status").arg(process));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}
