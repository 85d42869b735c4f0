#include "model/SettingsStore.h"

#include <QHash>
#include <QMutex>
#include <QSettings>
#include <QWaitCondition>

#include <thread>

namespace SettingsStore {

namespace {

struct Writer {
    QMutex lock; // guards the three fields below
    QWaitCondition finished;
    // The newest choice of each key that is not yet in the file.
    QHash<QString, QString> waiting;
    bool running = false;
    // Held through each write of the file: one at a time.
    QMutex writing;
};

// Never destroyed: a write may still be under way as the process ends.
Writer &writer()
{
    static Writer *const instance = new Writer;
    return *instance;
}

void writeWaitingChoices()
{
    Writer &w = writer();
    for (;;) {
        const QMutexLocker oneWriteAtATime(&w.writing);
        QHash<QString, QString> newest;
        {
            const QMutexLocker locker(&w.lock);
            if (w.waiting.isEmpty()) {
                w.running = false;
                w.finished.wakeAll();
                return;
            }
            newest = w.waiting;
        }
        {
            QSettings settings;
            for (auto it = newest.cbegin(); it != newest.cend(); ++it)
                settings.setValue(it.key(), it.value());
            settings.sync();
        }
        // A key chosen again meanwhile stays waiting for the next round.
        const QMutexLocker locker(&w.lock);
        for (auto it = newest.cbegin(); it != newest.cend(); ++it)
            if (w.waiting.value(it.key()) == it.value())
                w.waiting.remove(it.key());
    }
}

} // namespace

QVariant value(const QString &key)
{
    {
        Writer &w = writer();
        const QMutexLocker locker(&w.lock);
        const auto it = w.waiting.constFind(key);
        if (it != w.waiting.cend())
            return *it;
    }
    return QSettings().value(key);
}

void store(const QString &key, const QString &value)
{
    Writer &w = writer();
    const QMutexLocker locker(&w.lock);
    w.waiting.insert(key, value);
    if (w.running)
        return;
    w.running = true;
    std::thread(writeWaitingChoices).detach();
}

void waitForWrites()
{
    Writer &w = writer();
    QMutexLocker locker(&w.lock);
    while (w.running)
        w.finished.wait(&w.lock);
}

} // namespace SettingsStore
