/*
 * Decodes covers from the shared cover store at the size QML requests and caches the decoded
 * images, keyed by cover key and size. Cache costs are in KiB, so the cache holds about cacheBytes
 * in all. A prune listener registered with the store removes every cached size of a dropped cover.
 * The destructor unregisters it, so the listener never outlives this. The mutex guards the cache
 * between requests and the listener.
 */
#include "views/CoverImageProvider.h"

#include "model/CoverStore.h"

#include <QBuffer>
#include <QImageReader>
#include <QMutexLocker>
#include <QSet>

// The cache capacity is counted in KiB, with at least 1.
CoverImageProvider::CoverImageProvider(qint64 cacheBytes, int allocationLimitMiB)
    : QQuickImageProvider(QQuickImageProvider::Image),
      m_cache(int(std::max<qint64>(1, cacheBytes / 1024))),
      m_allocationLimitMiB(allocationLimitMiB)
{
    m_pruneListener = CoverStore::shared().addPruneListener([this](const QList<QString> &dropped) {
        const QSet<QString> gone(dropped.begin(), dropped.end());
        QMutexLocker lock(&m_mutex);
        const QList<QString> cached = m_cache.keys();
        for (const QString &cacheKey : cached)
            if (gone.contains(cacheKey.section(QLatin1Char('@'), 0, 0)))
                m_cache.remove(cacheKey);
    });
}

CoverImageProvider::~CoverImageProvider()
{
    CoverStore::shared().removePruneListener(m_pruneListener);
}

int CoverImageProvider::cachedImages() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_cache.size());
}

QImage CoverImageProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    // For example, width 300 with no height gives "<id>@300x-1", so each requested size is cached
    // apart.
    const QString cacheKey = id + QLatin1Char('@') + QString::number(requestedSize.width()) + QLatin1Char('x')
        + QString::number(requestedSize.height());
    {
        QMutexLocker lock(&m_mutex);
        if (const QImage *hit = m_cache.object(cacheKey)) {
            if (size)
                *size = hit->size();
            return *hit;
        }
    }

    const std::optional<QByteArray> bytes = CoverStore::shared().bytes(id);
    // A cover missing from the store gives a null image and is not cached, so a later request
    // tries again.
    if (!bytes)
        return {};
    QBuffer buffer;
    buffer.setData(*bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // An image whose decoded pixels would exceed the limit is refused; read() then returns a null
    // image, handled below.
    reader.setAllocationLimit(m_allocationLimitMiB);
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    // With one side given, the other follows the aspect ratio: 1200x800 asked at width 300 gives
    // 300x200. The scaled size is set only when it is narrower than the full image.
    if (full.isValid() && !full.isEmpty() && (requestedSize.width() > 0 || requestedSize.height() > 0)) {
        QSize target;
        if (requestedSize.width() > 0 && requestedSize.height() > 0)
            target = full.scaled(requestedSize, Qt::KeepAspectRatio);
        else if (requestedSize.width() > 0)
            target = QSize(requestedSize.width(), std::max(1, full.height() * requestedSize.width() / full.width()));
        else
            target = QSize(std::max(1, full.width() * requestedSize.height() / full.height()), requestedSize.height());
        // Only ever scale down.
        if (target.width() < full.width())
            reader.setScaledSize(target);
    }
    QImage image = reader.read();
    if (image.isNull())
        return {};
    if (size)
        *size = image.size();

    QMutexLocker lock(&m_mutex);
    // The cost is the image's size in KiB, at least 1; QCache evicts the least recently used
    // images once the total passes its capacity.
    m_cache.insert(cacheKey, new QImage(image), int(std::max<qsizetype>(1, image.sizeInBytes() / 1024)));
    return image;
}
