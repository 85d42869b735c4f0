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
    if (!card)
        return;
    if (m_playbackID == id)
        stopPlayback();
    const QString fileName = Text::lastPathComponent(card->sourceURL);
    QString error;
    const bool moved = moveFileToTrash(card->sourceURL.toLocalFile(), &error);
    finishTrash(id, fileName, moved, error);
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
