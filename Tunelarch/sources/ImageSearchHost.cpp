/*
 * Holds the image-search base behind a mutex: a valid override set for tests replaces the fixed
 * address, and setting an invalid QUrl restores it.
 */
#include "sources/ImageSearchHost.h"

#include <QMutex>

namespace {
QMutex baseLock;
// A function-local static, so the override exists before its first use.
QUrl &baseOverride()
{
    static QUrl value;
    return value;
}
} // namespace

namespace ImageSearchHost {

QUrl searchBase()
{
    QMutexLocker locker(&baseLock);
    if (baseOverride().isValid())
        return baseOverride();
    return QUrl(QStringLiteral("https://www.google.com"));
}

void setSearchBaseForTesting(const QUrl &base)
{
    QMutexLocker locker(&baseLock);
    baseOverride() = base;
}

QString redirectHostPrefix()
{
    return QStringLiteral("www.google.");
}

} // namespace ImageSearchHost
