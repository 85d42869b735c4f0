#pragma once

#include <QMutex>
#include <QObject>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>

// Background work of the online review: preflights, catalogue lookups and
// metadata refreshes. They block on tool runs, network requests and the
// MusicBrainz pacing lock, so they get a pool of their own instead of the
// global one that the local audit and the apply share with everything else.
QThreadPool *onlineThreadPool();

// Runs a job on the online pool and hands what it returns to the owner's
// thread. Once the owner is gone, finished jobs are dropped without touching it.
// A job may carry a stop flag: once it is set the job's web requests end at
// once (ArtworkService::RequestStop), a job not yet started never runs and a
// finished one is dropped.
class OnlineWork {
public:
    // A job runs off the main thread on copies only and gives back the step
    // that applies its result on the owner's thread (or nothing).
    using Job = std::function<std::function<void()>()>;

    explicit OnlineWork(QObject *owner);
    ~OnlineWork();
    OnlineWork(const OnlineWork &) = delete;
    OnlineWork &operator=(const OnlineWork &) = delete;

    void start(Job job, std::shared_ptr<std::atomic<bool>> stop = nullptr) const;

private:
    struct Mailbox {
        QMutex mutex;
        QObject *owner = nullptr;
    };
    std::shared_ptr<Mailbox> m_mailbox;
};
