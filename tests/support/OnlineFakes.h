#pragma once

// Stand-ins for the online review's lookups and image-search controllers:
// fake file probes and catalogue answers that can be held back at named
// gates, and image-search controllers that record how they were used.

#include "model/OnlineLookups.h"
#include "model/SearchControllers.h"

#include <QHash>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QWaitCondition>

#include <memory>

namespace OnlineFakes {

// Named gates that background lookups pass through; a held gate blocks them
// until released. Also counts who arrived.
class Gates {
public:
    void hold(const QString &key)
    {
        QMutexLocker lock(&m_mutex);
        m_held.insert(key);
    }
    void release(const QString &key)
    {
        QMutexLocker lock(&m_mutex);
        m_held.remove(key);
        m_changed.wakeAll();
    }
    void releaseAll()
    {
        QMutexLocker lock(&m_mutex);
        m_held.clear();
        m_changed.wakeAll();
    }
    void pass(const QString &key)
    {
        QMutexLocker lock(&m_mutex);
        ++m_arrived[key];
        m_changed.wakeAll();
        while (m_held.contains(key))
            m_changed.wait(&m_mutex);
    }
    int arrivals(const QString &key) const
    {
        QMutexLocker lock(&m_mutex);
        return m_arrived.value(key);
    }

private:
    mutable QMutex m_mutex;
    QWaitCondition m_changed;
    QSet<QString> m_held;
    QHash<QString, int> m_arrived;
};

struct FakeFile {
    TrackInfo tags;
    std::optional<QByteArray> art;
    bool needsReplacement = false;
    bool requiresRewrite = false;
    double duration = 200;
    bool readFails = false;
    // What the catalogues make of the file's tags; with a `link`, only what
    // the video there says, so a lookup that lost the link finds nothing.
    std::optional<TrackInfo> enriched;
    // The link to the video the file was downloaded from, in its tags.
    QString link;
};

// What the fake lookups know. Keys: files by file name, metadata by the
// widened context, catalogue covers by title.
struct World {
    QMutex mutex;
    QHash<QString, FakeFile> files;
    QHash<QString, MetadataMatch> metadata;
    QHash<QString, QList<CoverMatch>> catalogue;
    Gates gates;

    FakeFile file(const QUrl &url)
    {
        QMutexLocker lock(&mutex);
        return files.value(url.fileName());
    }

    static OnlineLookups lookups(const std::shared_ptr<World> &w)
    {
        OnlineLookups l;
        l.readInfo = [w](const QUrl &url) {
            w->gates.pass(QStringLiteral("read:") + url.fileName());
            const FakeFile f = w->file(url);
            if (f.readFails)
                throw TunelarchError(QStringLiteral("FFprobe is not installed."));
            return f.tags;
        };
        l.embeddedArtwork = [w](const QUrl &url) { return w->file(url).art; };
        l.artworkHealth = [w](const QUrl &url, const std::optional<QByteArray> &) {
            const FakeFile f = w->file(url);
            return ArtworkHealth{f.requiresRewrite, f.needsReplacement};
        };
        l.duration = [w](const QUrl &url) { return w->file(url).duration; };
        l.youtubeSourceURL = [w](const QUrl &url) { return w->file(url).link; };
        l.enrichedTrackInfo = [w](const TrackInfo &, const QString &filename, const QString &, double,
                                  const QString &sourceURL) -> std::optional<TrackInfo> {
            QMutexLocker lock(&w->mutex);
            const FakeFile f = w->files.value(filename);
            if (sourceURL != f.link)
                return std::nullopt;
            return f.enriched;
        };
        l.enrichedMetadataContext = [](const QString &context, const QByteArray &) {
            return QStringLiteral("wide ") + context;
        };
        l.enrichedMetadata = [w](const TrackInfo &, const QString &, const QString &context, double,
                                 const QString &) -> std::optional<MetadataMatch> {
            w->gates.pass(QStringLiteral("meta:") + context);
            QMutexLocker lock(&w->mutex);
            if (!w->metadata.contains(context))
                return std::nullopt;
            return w->metadata.value(context);
        };
        l.resolveMetadata = [](const QString &, const QString &) -> MetadataMatch {
            throw TunelarchError(QStringLiteral("No confident match."));
        };
        l.findCovers = [w](const TrackInfo &info) {
            w->gates.pass(QStringLiteral("covers:") + info.title);
            QMutexLocker lock(&w->mutex);
            if (!w->catalogue.contains(info.title))
                throw TunelarchError(QStringLiteral("No confident album-art match was found."));
            return w->catalogue.value(info.title);
        };
        return l;
    }
};

// One fake image-search controller; its record outlives it.
struct SearchRecord {
    QString query;
    qint64 limit = 0;
    ArtworkSearchCallbacks callbacks;
    int shows = 0;
    int cancels = 0;
    bool alive = true;
};

class FakeSearch : public ArtworkSearchControl {
public:
    explicit FakeSearch(std::shared_ptr<SearchRecord> record) : m_record(std::move(record)) {}
    ~FakeSearch() override { m_record->alive = false; }
    void show() override { ++m_record->shows; }
    void cancel() override
    {
        ++m_record->cancels;
        m_record->callbacks.onClose();
    }

private:
    std::shared_ptr<SearchRecord> m_record;
};

class FakeSearchFactory : public ArtworkSearchControllerFactory {
public:
    std::shared_ptr<ArtworkSearchControl> make(const QString &query, qint64 automaticLimit,
                                               ArtworkSearchCallbacks callbacks) override
    {
        auto record = std::make_shared<SearchRecord>();
        record->query = query;
        record->limit = automaticLimit;
        record->callbacks = std::move(callbacks);
        made.append(record);
        return std::make_shared<FakeSearch>(record);
    }
    // The newest controller made for this query.
    std::shared_ptr<SearchRecord> find(const QString &query) const
    {
        for (auto it = made.crbegin(); it != made.crend(); ++it)
            if ((*it)->query == query)
                return *it;
        return nullptr;
    }
    QList<std::shared_ptr<SearchRecord>> made;
};

} // namespace OnlineFakes
