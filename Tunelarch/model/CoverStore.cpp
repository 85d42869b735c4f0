/*
 * Keeps cover bytes under numbered keys, found by buffer address in keyFor and by key in bytes(),
 * with one mutex over both hashes. Each new registration grows the store until m_pruneAt entries.
 * Then prune drops every buffer that nothing else shares and tells the listeners, under a second
 * mutex, which keys went.
 */
#include "model/CoverStore.h"

#include <QMutexLocker>

CoverStore &CoverStore::shared()
{
    static CoverStore store;
    return store;
}

QString CoverStore::keyFor(const QByteArray &data)
{
    if (data.isEmpty())
        return {};
    QMutexLocker lock(&m_mutex);
    // While an entry holds the buffer, no other buffer can live at its address.
    const auto it = m_byBuffer.constFind(data.constData());
    // An address hit with a different length gets a new key, and its entry replaces the old one in
    // m_byBuffer.
    if (it != m_byBuffer.constEnd() && it->size == data.size())
        return it->key;
    const QString key = QString::number(m_nextKey++);
    m_byBuffer.insert(data.constData(), Entry{key, data.size()});
    m_byKey.insert(key, data);
    if (m_byBuffer.size() >= m_pruneAt) {
        // The lock is released first because prune takes the same mutex itself.
        lock.unlock();
        prune();
    }
    return key;
}

QString CoverStore::sourceFor(const QByteArray &data)
{
    const QString key = keyFor(data);
    return key.isEmpty() ? QString() : QStringLiteral("image://%1/%2").arg(QLatin1String(providerId), key);
}

std::optional<QByteArray> CoverStore::bytes(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_byKey.constFind(key);
    if (it == m_byKey.constEnd())
        return std::nullopt;
    return *it;
}

void CoverStore::prune()
{
    QList<QString> dropped;
    {
        QMutexLocker lock(&m_mutex);
        // A buffer that only the store still holds belongs to no card any more.
        for (auto it = m_byKey.begin(); it != m_byKey.end();) {
            // isDetached is true when m_byKey's copy is the only reference left to the bytes.
            if (it->isDetached()) {
                m_byBuffer.remove(it->constData());
                dropped.append(it.key());
                it = m_byKey.erase(it);
            } else {
                ++it;
            }
        }
        // The next threshold is twice what survived, at least 256: 300 kept gives 600, and 50 kept
        // gives 256.
        m_pruneAt = std::max<qsizetype>(256, m_byBuffer.size() * 2);
    }
    if (dropped.isEmpty())
        return;
    QMutexLocker lock(&m_listenerMutex);
    for (const PruneListener &listener : std::as_const(m_listeners))
        listener(dropped);
}

int CoverStore::addPruneListener(PruneListener listener)
{
    QMutexLocker lock(&m_listenerMutex);
    const int handle = m_nextListener++;
    m_listeners.insert(handle, std::move(listener));
    return handle;
}

void CoverStore::removePruneListener(int handle)
{
    QMutexLocker lock(&m_listenerMutex);
    m_listeners.remove(handle);
}

qsizetype CoverStore::size() const
{
    QMutexLocker lock(&m_mutex);
    return m_byBuffer.size();
}
