// The ways a card leaves the review list, the Trash and showing a file in the
// file manager. Nothing here writes an MP3; only the Trash moves one.
//
// A card that leaves takes the markers of its work with it (queue entry,
// running search, audit, metadata lookups and revisions, its image-search
// windows), so nothing keeps waiting for results that will be dropped; late
// results find no card, or a raised revision, and change nothing.

#include "model/TunelarchModel.h"

#include "model/TrashMove.h"
#include "records/Text.h"

#include <QFile>
#include <QMutex>

#include <limits>
#include <thread>

void TunelarchModel::clearArtworkBatch()
{
    if (m_busy)
        return;
    stopPlayback();
    ++processingRevision;
    // Drops the audit's outstanding results, cancels its jobs not yet started
    // and ends it.
    cancelLocalAudit();
    emit reviewBatchClearing();
    artworkQueue.clear();
    activeArtworkCandidateIDs.clear();
    auditingIDs.clear();
    coverMetadataLookups.clear();
    metadataSelectionRevisions.clear();
    setMetadataLookupIDs({});
    m_candidates->clear();
    setBatchFilter(BatchFilter::all);
    setFilteredCandidateIDs(std::nullopt);
    clearBatchMetadataDraft();
    setArtworkSearchActive(false);
    setAuditActive(false);
    setProcessingStopped(false);
    setResults({});
    setStatus(QStringLiteral("Artwork batch cleared. Ready for new files."));
}

void TunelarchModel::releaseCardWork(const QUuid &id, bool *searchWasRunning)
{
    *searchWasRunning = activeArtworkCandidateIDs.contains(id);
    artworkQueue.removeAll(id);
    coverMetadataLookups.remove(id);
    metadataSelectionRevisions.remove(id);
    if (m_metadataLookupIDs.contains(id))
        removeMetadataLookupID(id);
}

void TunelarchModel::removeArtworkCandidate(const QUuid &id)
{
    if (m_busy || !m_candidates->contains(id))
        return;
    if (m_playbackID == id)
        stopPlayback();
    bool searchWasRunning = false;
    releaseCardWork(id, &searchWasRunning);
    m_candidates->remove(id);
    // After the card is gone, so that an audit ending here counts without it.
    releaseLocalAudit(id);
    if (searchWasRunning) {
        activeArtworkCandidateIDs.remove(id);
        setArtworkSearchActive(!activeArtworkCandidateIDs.isEmpty());
    }
    emit reviewCardReleased(id, searchWasRunning);
    refreshDuplicateGroups();
    setStatus(m_candidates->count() == 0 ? QStringLiteral("Queue cleared. Ready for new files.")
                                         : QStringLiteral("Removed one MP3 from the batch."));
}

void TunelarchModel::removeArtworkCandidate(const QString &id)
{
    if (const auto uuid = parseCardID(id))
        removeArtworkCandidate(*uuid);
}

void TunelarchModel::removeCompleteFromBatch()
{
    if (m_auditActive || m_busy)
        return;
    const qint64 removed = m_candidates->removeIf([](const ArtworkCandidate &card) {
        return card.processed && !card.needsAttention() && !card.hasChanges();
    });
    setStatus(QStringLiteral("Removed %1 complete file%2 from this working list.")
                  .arg(removed)
                  .arg(removed == 1 ? QString() : QStringLiteral("s")));
}

void TunelarchModel::moveToTrash(const QUuid &id)
{
    if (m_busy)
        return;
    const std::optional<ArtworkCandidate> card = m_candidates->card(id);
    if (!card)
        return;
    // One question at a time; a newer request takes the place of an open one.
    m_trashPending = id;
    emit trashConfirmationRequested(id.toString(QUuid::WithoutBraces), QString::fromUtf8(trashConfirmationTitle),
                                    Text::lastPathComponent(card->sourceURL)
                                        + QStringLiteral("\n\nThe file can be recovered from the Trash."));
}

void TunelarchModel::moveToTrash(const QString &id)
{
    if (const auto uuid = parseCardID(id))
        moveToTrash(*uuid);
}

void TunelarchModel::answerTrashConfirmation(const QString &id, bool confirmed)
{
    if (const auto uuid = parseCardID(id))
        answerTrashConfirmation(*uuid, confirmed);
}

// One move to the Trash on its way. `ended` is set once, on the main thread,
// by the result or by the time limit, whichever comes first.
struct TunelarchModel::TrashMove {
    QUuid id;
    QString path;
    QString fileName;
    bool ended = false;
    bool timedOut = false;
    bool moved = false;
    QString error;
    QTimer limit;
};

// Shared by the model and the moves' threads. A thread posts its result to
// `model` under the lock; the model, going away, clears it under the same
// lock, after which nothing is posted and what was posted is discarded with
// the model.
struct TunelarchModel::TrashMailbox {
    QMutex lock;
    TunelarchModel *model = nullptr;
};

void TunelarchModel::setTrashMover(TrashMover mover)
{
    m_trashMover = std::move(mover);
}

void TunelarchModel::detachTrashMoves()
{
    if (!m_trashMailbox)
        return;
    QMutexLocker locker(&m_trashMailbox->lock);
    m_trashMailbox->model = nullptr;
}

void TunelarchModel::answerTrashConfirmation(const QUuid &id, bool confirmed)
{
    // Only the answer to the open question counts.
    if (m_trashPending != id)
        return;
    m_trashPending.reset();
    if (!confirmed || m_busy)
        return;
    // The list may have changed while the question was open.
    const std::optional<ArtworkCandidate> card = m_candidates->card(id);
    if (!card || m_trashMoves.contains(id))
        return;
    if (m_playbackID == id)
        stopPlayback();
    if (!m_trashMailbox) {
        m_trashMailbox = std::make_shared<TrashMailbox>();
        m_trashMailbox->model = this;
    }
    auto move = std::make_shared<TrashMove>();
    move->id = id;
    move->path = card->sourceURL.toLocalFile();
    move->fileName = Text::lastPathComponent(card->sourceURL);
    m_trashMoves.insert(id, move);

    // The file system may take its time (a network volume that stalls), so
    // the move runs on a thread of its own; the window stays usable, and
    // after the time limit the move counts as failed.
    move->limit.setSingleShot(true);
    connect(&move->limit, &QTimer::timeout, this, [this, weak = std::weak_ptr<TrashMove>(move)] {
        if (const std::shared_ptr<TrashMove> m = weak.lock())
            trashMoveTimedOut(m);
    });
    move->limit.start(int(std::min<qint64>(m_trashTimeLimitMs, std::numeric_limits<int>::max())));
    const TrashMover mover = m_trashMover ? m_trashMover : TrashMover(moveFileToTrash);
    // The thread holds no reference of its own to the move, whose timer
    // belongs to the main thread.
    std::thread([mover, mailbox = m_trashMailbox, weak = std::weak_ptr<TrashMove>(move), path = move->path] {
        QString error;
        const bool moved = mover(path, &error);
        QMutexLocker locker(&mailbox->lock);
        if (TunelarchModel *model = mailbox->model)
            QMetaObject::invokeMethod(model, [model, weak, moved, error] {
                if (const std::shared_ptr<TrashMove> move = weak.lock()) {
                    move->moved = moved;
                    move->error = error;
                    model->trashMoveEnded(move);
                }
            }, Qt::QueuedConnection);
    }).detach();
}

void TunelarchModel::trashMoveTimedOut(const std::shared_ptr<TrashMove> &move)
{
    if (move->ended)
        return;
    move->ended = true;
    move->timedOut = true;
    const qint64 seconds = std::max<qint64>(1, (m_trashTimeLimitMs + 999) / 1000);
    finishTrash(move->id, move->fileName, false,
                QStringLiteral("The Trash did not answer within %1 second%2.")
                    .arg(seconds)
                    .arg(seconds == 1 ? QString() : QStringLiteral("s")));
}

void TunelarchModel::trashMoveEnded(const std::shared_ptr<TrashMove> &move)
{
    move->limit.stop();
    if (m_trashMoves.value(move->id) == move)
        m_trashMoves.remove(move->id);
    if (!move->ended) {
        move->ended = true;
        finishTrash(move->id, move->fileName, move->moved, move->error);
        return;
    }
    // A move that ended after its time limit: the failure is said already;
    // should the file have gone to the Trash after all, its card goes too.
    if (move->moved && m_candidates->contains(move->id))
        finishTrash(move->id, move->fileName, true, QString());
}

void TunelarchModel::finishTrash(const QUuid &id, const QString &fileName, bool moved, const QString &error)
{
    if (!moved) {
        setStatus(QStringLiteral("Could not move the file to Trash: ") + error);
        return;
    }
    bool searchWasRunning = false;
    releaseCardWork(id, &searchWasRunning);
    m_candidates->removeIf([&](const ArtworkCandidate &card) { return card.id == id; });
    releaseLocalAudit(id);
    if (searchWasRunning) {
        activeArtworkCandidateIDs.remove(id);
        setArtworkSearchActive(!activeArtworkCandidateIDs.isEmpty());
    }
    emit reviewCardReleased(id, searchWasRunning);
    refreshDuplicateGroups();
    setStatus(QStringLiteral("Moved ") + fileName + QStringLiteral(" to Trash."));
}

void TunelarchModel::revealInFinder(const QUuid &id)
{
    const std::optional<ArtworkCandidate> card = m_candidates->card(id);
    if (card && m_fileRevealer)
        m_fileRevealer->reveal(card->sourceURL);
}

void TunelarchModel::revealInFinder(const QString &id)
{
    if (const auto uuid = parseCardID(id))
        revealInFinder(*uuid);
}
