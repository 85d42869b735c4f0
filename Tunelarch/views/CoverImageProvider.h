#pragma once

#include <QCache>
#include <QImage>
#include <QMutex>
#include <QQuickImageProvider>

// Serves "image://covers/<key>" from the cover store: each cover is decoded
// once per requested size and kept in a cache bounded in bytes, until the
// store drops the cover (no card holds it any more). Decoding refuses images
// whose pixels would exceed the allocation limit.
class CoverImageProvider : public QQuickImageProvider {
public:
    explicit CoverImageProvider(qint64 cacheBytes = 96ll * 1024 * 1024, int allocationLimitMiB = 128);
    ~CoverImageProvider() override;

    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;
    // How many decoded images the cache holds.
    int cachedImages() const;

private:
    mutable QMutex m_mutex;
    QCache<QString, QImage> m_cache; // cost in KiB
    int m_allocationLimitMiB;
    int m_pruneListener = 0;
};
