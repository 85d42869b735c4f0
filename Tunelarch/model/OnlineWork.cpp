#include "model/OnlineWork.h"

#include "sources/WebRequest.h"

#include <QMetaObject>
#include <QMutexLocker>

#include <optional>

QThreadPool *onlineThreadPool()
{
    // Five searches each run one blocking job at a time; the rest of the room
    // is for manual metadata refreshes and for lookups still finishing after
    // a stop. Never deleted: quitting must not wait for a stalled request.
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setObjectName(QStringLiteral("Tunelarch Online Search"));
        p->setMaxThreadCount(16);
        return p;
    }();
    return pool;
}

OnlineWork::OnlineWork(QObject *owner) : m_mailbox(std::make_shared<Mailbox>())
{
    m_mailbox->owner = owner;
}

OnlineWork::~OnlineWork()
{
    QMutexLocker lock(&m_mailbox->mutex);
    m_mailbox->owner = nullptr;
}

void OnlineWork::start(Job job, std::shared_ptr<std::atomic<bool>> stop) const
{
    onlineThreadPool()->start([mailbox = m_mailbox, job = std::move(job), stop = std::move(stop)] {
        if (stop && stop->load())
            return;
        std::function<void()> done;
        try {
            std::optional<ArtworkService::RequestStop> scope;
            if (stop)
                scope.emplace(stop);
            done = job();
        } catch (...) {
            // Jobs catch their own lookup failures; this only keeps anything
            // else from ending the pool thread.
            return;
        }
        if (!done || (stop && stop->load()))
            return;
        QMutexLocker lock(&mailbox->mutex);
        if (mailbox->owner)
            QMetaObject::invokeMethod(mailbox->owner, std::move(done), Qt::QueuedConnection);
    });
}
