#pragma once

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>

#include <functional>
#include <optional>

// Hands cover images to the screens by a short key instead of by value. A
// card's cover bytes are registered once per buffer (the bytes are shared,
// not copied); the image provider looks the key up from its own thread.
// Keys never repeat within a process, so a screen never shows a stale image
// under an old key.
class CoverStore {
public:
    static CoverStore &shared();

    // The key for these bytes; the same buffer always gives the same key.
    // Empty bytes give an empty key.
    QString keyFor(const QByteArray &data);
    // "image://covers/<key>", or empty for empty bytes.
    QString sourceFor(const QByteArray &data);
    std::optional<QByteArray> bytes(const QString &key) const;

    // Drops the entries no card holds any more. Called on its own as the store
    // grows, and by the review list whenever cards leave it.
    void prune();
    qsizetype size() const;

    // Called (outside the store's own lock, on the pruning thread) with the keys
    // that a prune dropped, so that caches of decoded images can let go of
    // them too. Returns a handle for removePruneListener().
    using PruneListener = std::function<void(const QList<QString> &droppedKeys)>;
    int addPruneListener(PruneListener listener);
    void removePruneListener(int handle);

    static constexpr const char *providerId = "covers";

private:
    struct Entry {
        QString key;
        qsizetype size = 0;
    };
    mutable QMutex m_mutex;
    QHash<const char *, Entry> m_byBuffer; // buffer address -> key (the buffer is held in m_byKey)
    QHash<QString, QByteArray> m_byKey;
    quint64 m_nextKey = 1;
    qsizetype m_pruneAt = 256;
    // Held while listeners run, so that a listener removed is never called after.
    QMutex m_listenerMutex;
    QHash<int, PruneListener> m_listeners;
    int m_nextListener = 1;
};
