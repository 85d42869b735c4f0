// The online search queue of the review list: queuing, starting at most five
// searches at once, the preflight of each search, its end, and stopping and
// resuming the whole queue.

#include "model/TunelarchModel.h"

#include "model/OnlineSearchSupport.h"
#include "model/ReviewAudit.h"
#include "model/ReviewRules.h"
#include "records/TrackIdentity.h"
#include "records/TrackRules.h"

#include <QFileInfo>

using namespace OnlineSupport;
using ReviewRules::counted;

// What the preflight read and settled on for one file, handed to the main thread.
struct TunelarchModel::PreflightResult {
    // Ties the result to its card; continuePreflight drops it if that card is gone or no longer
    // active.
    QUuid id;
    QUrl file;
    // The processingRevision at the moment the job began; a stop raises the model's value, and
    // continuePreflight then ignores this result.
    qint64 revision = 0;
    TrackInfo original;
    std::optional<QByteArray> embeddedArtwork;
    // Copied into the card as artworkRequiresRewrite, which finishPreflight uses to mark embedded
    // art as incompatible.
    bool requiresRewrite = false;
    // When true, continuePreflight hands the file to the automatic image search instead of
    // finishing the preflight itself.
    bool needsReplacement = true;
    double duration = 0;
    // The cleaned tags, replaced by the enriched tags only when enrichment returned some.
    TrackInfo final;
    // Whether the cleaned tags still needed enrichment; finishPreflight pairs it with a fresh
    // check to leave a note on the card.
    bool needsMetadata = false;
};

// Only cards that need attention are collected; queueOnlineSearch drops any that are already
// queued or running.
void TunelarchModel::searchAllIssues()
{
    QList<QUuid> ids;
    for (const ArtworkCandidate &card : artworkCandidates())
        if (card.needsAttention())
            ids.append(card.id);
    queueOnlineSearch(ids);
}

void TunelarchModel::searchFilteredFiles()
{
    QList<QUuid> ids;
    for (const ArtworkCandidate &card : artworkCandidates())
        if (ReviewRules::matchesFilter(card, batchFilter(), filteredCandidateIDs()) && card.needsAttention())
            ids.append(card.id);
    queueOnlineSearch(ids);
}

void TunelarchModel::searchCandidate(const QUuid &id)
{
    queueOnlineSearch({id});
}

// Refused while an audit runs or the model is busy. Ids that are already queued, already running,
// repeated in the list, or without a card are dropped. For example, with ids [A, B, A] and B
// running, only [A] remains.
void TunelarchModel::queueOnlineSearch(const QList<QUuid> &ids)
{
    if (auditActive() || busy())
        return;

    QList<QUuid> remaining;
    for (const QUuid &id : ids) {
        if (artworkQueue.contains(id) || activeArtworkCandidateIDs.contains(id) || remaining.contains(id))
            continue;
        if (m_candidates->card(id))
            remaining.append(id);
    }
    if (remaining.isEmpty()) {
        setStatus(QStringLiteral("No additional files in this view need searching."));
        return;
    }

    // A new queue after a stop clears the stopped flag so that startNextArtworkSearch runs again;
    // cards left in the stopped state are not requeued here.
    setProcessingStopped(false);
    for (const QUuid &id : remaining) {
        m_candidates->update(id, [](ArtworkCandidate &card) {
            card.lookupState = ArtworkLookupState::pending;
            card.lookupMessage = QStringLiteral("Waiting for online search");
            // The card counts as unchecked until its search ends in finishPreflight or
            // completeArtworkSearch.
            card.processed = false;
        });
    }
    artworkQueue.append(remaining);
    setStatus(QStringLiteral("Online search queued for ") + counted(remaining.size(), QStringLiteral("file")) +
              QStringLiteral("."));
    startNextArtworkSearch();
}

void TunelarchModel::startNextArtworkSearch()
{
    if (processingStopped())
        return;

    // Free slots are filled in queue order. An id whose card was removed meanwhile is taken off
    // the queue without using a slot.
    while (activeArtworkCandidateIDs.size() < maximumConcurrentSearches && !artworkQueue.isEmpty()) {
        const QUuid id = artworkQueue.takeFirst();
        if (m_candidates->card(id))
            beginOnlineSearch(id);
    }
    setArtworkSearchActive(!activeArtworkCandidateIDs.isEmpty());

    // The summary is written only when nothing is queued and nothing is running.
    if (!artworkQueue.isEmpty() || !activeArtworkCandidateIDs.isEmpty())
        return;
    const QList<ArtworkCandidate> cards = artworkCandidates();
    if (cards.isEmpty())
        return;
    qint64 ready = 0;
    for (const ArtworkCandidate &card : cards) {
        // A card still waiting or running holds back the summary, whatever path put it in that
        // state.
        switch (card.lookupState) {
        case ArtworkLookupState::pending:
        case ArtworkLookupState::checking:
        case ArtworkLookupState::searching:
            return;
        default:
            break;
        }
        // Only cards that can be committed and have changes are counted; a count of zero gives the
        // no-changes message.
        if (card.canCommit() && card.hasChanges())
            ++ready;
    }
    if (ready > 0)
        setStatus(QStringLiteral("Search complete. ") + counted(ready, QStringLiteral("file")) +
                  QStringLiteral(" ready to change."));
    else
        setStatus(QStringLiteral("Search complete. No changes are needed."));
}

void TunelarchModel::beginOnlineSearch(const QUuid &id)
{
    const std::optional<ArtworkCandidate> card = m_candidates->card(id);
    if (!card)
        return;
    const QUrl file = card->sourceURL;
    m_candidates->update(id, [](ArtworkCandidate &c) {
        c.lookupState = ArtworkLookupState::checking;
        c.lookupMessage = QStringLiteral("Searching metadata…");
    });
    // The id is marked active before the job starts, because continuePreflight and
    // completeArtworkSearch accept results only for active ids.
    activeArtworkCandidateIDs.insert(id);
    const qint64 revision = processingRevision;
    setStatus(QStringLiteral("Searching ") + counted(activeArtworkCandidateIDs.size(), QStringLiteral("file")) +
              QStringLiteral(" now · ") + QString::number(artworkQueue.size()) + QStringLiteral(" waiting…"));

    // The job captures this copy, so the pool thread never reads the model's member.
    const OnlineLookups lookups = m_onlineLookups;
    // The job runs on the online pool and returns a step that runs on the model's thread.
    // lookupStop(id) ties the job to the card's stop flag, so releasing the card ends the job or
    // drops its result.
    m_onlineWork.start([this, lookups, file, revision, id]() -> std::function<void()> {
        PreflightResult r;
        r.id = id;
        r.file = file;
        r.revision = revision;
        const QString fileName = file.fileName();
        // When the tags cannot be read, the fallback uses the file name as the title, so the
        // search still has something to look up.
        try {
            r.original = lookups.readInfo(file);
        } catch (...) {
            r.original = auditFallbackInfo(file);
        }
        r.embeddedArtwork = lookups.embeddedArtwork(file);
        const ArtworkHealth health = lookups.artworkHealth(file, r.embeddedArtwork);
        r.requiresRewrite = health.requiresRewrite;
        r.needsReplacement = health.needsReplacement;
        r.duration = lookups.duration(file);
        const QString source = lookups.youtubeSourceURL(file);

        // The tags are cleaned and the full-set rule is applied before deciding whether enrichment
        // is needed, so the check sees the final local tags.
        TrackInfo cleaned = ArtworkService::cleanedTrackInfo(r.original, fileName);
        ReviewAudit::applyFullSetRule(cleaned, r.duration);
        r.needsMetadata = ArtworkService::needsMetadataEnrichment(cleaned);
        r.final = cleaned;
        if (r.needsMetadata) {
            std::optional<TrackInfo> enriched;
            // A failed enrichment is ignored, and final keeps the cleaned tags.
            try {
                enriched = lookups.enrichedTrackInfo(cleaned, fileName, QString(), r.duration, source);
            } catch (...) {
            }
            if (enriched)
                r.final = *enriched;
        }
        // The result is copied into the step that continuePreflight will run on the model's
        // thread.
        return [this, r] { continuePreflight(r); };
    }, lookupStop(id));
}

void TunelarchModel::continuePreflight(const PreflightResult &r)
{
    // The result is dropped after a stop, after a stop and resume (revision raised), or once the
    // card has left the search or the list.
    if (processingStopped() || processingRevision != r.revision || !activeArtworkCandidateIDs.contains(r.id) ||
        !m_candidates->card(r.id))
        return;

    m_candidates->update(r.id, [&](ArtworkCandidate &card) {
        card.originalInfo = r.original;
        card.originalArtwork = r.embeddedArtwork;
        card.duration = r.duration;
        card.artworkRequiresRewrite = r.requiresRewrite;
        setTags(card, r.final);
        if (r.embeddedArtwork) {
            // Embedded art becomes the card's only cover and is selected. It carries the final
            // tags and an empty source context.
            CoverMatch embedded = coverWithTags(*r.embeddedArtwork, QString(), r.final);
            card.covers = {embedded};
            card.selectedCoverIndex = 0;
        }
    });
    if (r.embeddedArtwork)
        coverMetadataLookups.remove(r.id);

    // The card stays active here; completeArtworkSearch frees its slot when the image search
    // reports back.
    if (r.needsReplacement) {
        m_candidates->update(r.id, [&](ArtworkCandidate &card) {
            card.lookupState = ArtworkLookupState::searching;
            card.lookupMessage = r.embeddedArtwork ? QStringLiteral("Artwork is small or unsuitable · searching…")
                                                   : QStringLiteral("Artwork missing · searching…");
        });
        beginAutomaticGoogleSearch(r.id, r.file, r.final, r.embeddedArtwork, r.revision);
        return;
    }
    finishPreflight(r.id, r.final, r.embeddedArtwork, r.needsMetadata);
}

void TunelarchModel::finishPreflight(const QUuid &id, const TrackInfo &info,
                                     const std::optional<QByteArray> &embeddedArtwork, bool needsMetadata)
{
    if (!activeArtworkCandidateIDs.contains(id) || !m_candidates->card(id))
        return;

    // Checked again on the final tags, which may have been enriched.
    const bool stillIncomplete = ArtworkService::needsMetadataEnrichment(info);
    m_candidates->update(id, [&](ArtworkCandidate &card) {
        card.processed = true;
        card.artworkMissing = !embeddedArtwork.has_value();
        // Art is marked incompatible only when it exists and a rewrite is required.
        card.artworkIncompatible = embeddedArtwork.has_value() && card.artworkRequiresRewrite;
        card.filenameNeedsCleaning = card.suggestedName() != card.sourceURL.fileName();
        const bool changes = card.hasChanges();
        if (!changes) {
            card.lookupState = ArtworkLookupState::unchanged;
            card.lookupMessage = QStringLiteral("No changes needed");
        } else {
            // For a card with changes, the state is ready when embedded art exists and noMatch
            // when it does not.
            card.lookupState = embeddedArtwork ? ArtworkLookupState::ready : ArtworkLookupState::noMatch;
            card.lookupMessage = stillIncomplete ? QStringLiteral("Checked · some metadata remains editable")
                                                 : QStringLiteral("Checked · changes ready for review");
        }
        // The note is left only when enrichment was tried and some fields still could not be
        // filled.
        if (needsMetadata && stillIncomplete)
            card.manualArtworkStatus = QStringLiteral(
                "Catalogue search filled the reliable fields; remaining fields could not be confirmed.");
    });

    // The slot is freed before startNextArtworkSearch so the next queued file can take it.
    activeArtworkCandidateIDs.remove(id);
    setArtworkSearchActive(!activeArtworkCandidateIDs.isEmpty());
    refreshDuplicateGroups();
    startNextArtworkSearch();
}

bool TunelarchModel::completeArtworkSearch(const QUuid &id, const TrackInfo &info, const QList<CoverMatch> &covers,
                                           const QString &message, std::optional<qint64> revision)
{
    // A result from before a stop and a resume carries the old revision and
    // must not complete the card's new search.
    if (processingStopped() || !activeArtworkCandidateIDs.contains(id))
        return false;
    // A caller that passes no revision skips this check.
    if (revision && *revision != processingRevision)
        return false;

    // landed is false when no card with this id is left to update.
    const bool landed = m_candidates->update(id, [&](ArtworkCandidate &card) {
        setTags(card, info);
        card.covers = covers;
        card.lookupMessage = message;
        card.lookupState = covers.isEmpty() ? ArtworkLookupState::noMatch : ArtworkLookupState::ready;
        card.processed = true;
        if (!covers.isEmpty()) {
            // The first found cover is selected, and it replaces whatever made the art missing or
            // incompatible.
            card.selectCover(0);
            card.artworkMissing = false;
            card.artworkIncompatible = false;
        }
        card.filenameNeedsCleaning = card.suggestedName() != card.sourceURL.fileName();
    });
    // New covers: the marks of covers whose source was looked up belong to the old ones.
    if (landed)
        coverMetadataLookups.remove(id);

    // The slot is freed even when the card was gone, so the queue keeps moving.
    activeArtworkCandidateIDs.remove(id);
    setArtworkSearchActive(!activeArtworkCandidateIDs.isEmpty());
    refreshDuplicateGroups();
    startNextArtworkSearch();
    return landed;
}

void TunelarchModel::stopArtworkProcessing()
{
    // There is nothing to stop when no search is running and nothing is queued.
    if (!artworkSearchActive() && artworkQueue.isEmpty())
        return;

    setProcessingStopped(true);
    // Raising the revision makes late preflight and search results carrying the old value drop
    // out.
    ++processingRevision;

    // Take every hidden search out of the map first: cancelling calls each
    // one's close callback at once.
    const auto hidden = std::exchange(automaticArtworkSearches, {});
    for (const auto &control : hidden)
        control->cancel();
    releaseControllersLater(hidden.values());

    // Both the running ids and the queued ids are marked stopped, so that resume can find them
    // all.
    QSet<QUuid> interrupted = activeArtworkCandidateIDs;
    for (const QUuid &id : std::as_const(artworkQueue))
        interrupted.insert(id);
    artworkQueue.clear();
    m_candidates->updateEach([&](ArtworkCandidate &card) {
        if (!interrupted.contains(card.id))
            return;
        card.lookupState = ArtworkLookupState::stopped;
        card.lookupMessage = QStringLiteral("Not processed");
        card.processed = false;
    });
    activeArtworkCandidateIDs.clear();
    setArtworkSearchActive(false);

    // Completed cards are counted by canCommit, whether or not they have changes.
    qint64 kept = 0;
    for (const ArtworkCandidate &card : artworkCandidates())
        if (card.canCommit())
            ++kept;
    setStatus(QStringLiteral("Processing stopped. ") + counted(kept, QStringLiteral("completed file")) +
              QStringLiteral(" kept; untouched files will be ignored."));
}

void TunelarchModel::resumeArtworkProcessing()
{
    // Resuming is allowed only after a stop and while the model is not busy.
    if (!processingStopped() || busy())
        return;

    setProcessingStopped(false);
    QList<QUuid> stopped;
    for (const ArtworkCandidate &card : artworkCandidates())
        if (card.lookupState == ArtworkLookupState::stopped)
            stopped.append(card.id);
    const QSet<QUuid> resumed(stopped.cbegin(), stopped.cend());
    m_candidates->updateEach([&](ArtworkCandidate &card) {
        if (!resumed.contains(card.id))
            return;
        card.lookupState = ArtworkLookupState::pending;
        card.lookupMessage = QStringLiteral("Waiting to check");
    });
    // Stopped cards go back to the queue in list order.
    artworkQueue.append(stopped);
    setStatus(QStringLiteral("Resuming ") + counted(stopped.size(), QStringLiteral("remaining file")) +
              QStringLiteral("…"));
    startNextArtworkSearch();
}

void TunelarchModel::searchCandidate(const QString &id)
{
    // A string that is not a UUID gives a null QUuid.
    searchCandidate(QUuid::fromString(id));
}

// ---------------------------------------------------------------------------
// Cards that leave the list take their searches with them

TunelarchModel::OnlineWiring::OnlineWiring(TunelarchModel *model)
{
    QObject::connect(model, &TunelarchModel::reviewCardReleased, model, &TunelarchModel::releaseOnlineSearch);
    QObject::connect(model, &TunelarchModel::reviewBatchClearing, model, &TunelarchModel::clearOnlineSearches);
}

// While any lookup of a card still holds its flag, later lookups share that same flag, so one
// cancelLookups call reaches them all.
std::shared_ptr<std::atomic<bool>> TunelarchModel::lookupStop(const QUuid &id)
{
    if (std::shared_ptr<std::atomic<bool>> stop = m_lookupStops.value(id).lock())
        return stop;
    // Flags of cards whose lookups have all ended are forgotten now and then.
    if (m_lookupStops.size() >= 64) {
        for (auto it = m_lookupStops.begin(); it != m_lookupStops.end();)
            it = it.value().expired() ? m_lookupStops.erase(it) : std::next(it);
    }
    // The jobs own the flag; the map only points to it.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    m_lookupStops.insert(id, stop);
    return stop;
}

void TunelarchModel::cancelLookups(const QUuid &id)
{
    // take removes the entry, so the card's next lookup gets a fresh flag that is not set.
    if (std::shared_ptr<std::atomic<bool>> stop = m_lookupStops.take(id).lock())
        stop->store(true);
}

void TunelarchModel::releaseOnlineSearch(const QUuid &id, bool searchSlotFreed)
{
    // Its lookups end: their results would be dropped, and they must not
    // take MusicBrainz turns from the cards still in the list.
    cancelLookups(id);
    // Out of the maps first: cancelling runs each one's close callback.
    const std::shared_ptr<ArtworkSearchControl> visible = takeSearchControl(artworkSearchWindows, id);
    const std::shared_ptr<ArtworkSearchControl> hidden = takeSearchControl(automaticArtworkSearches, id);
    if (visible)
        visible->cancel();
    if (hidden)
        hidden->cancel();
    // The queue is refilled only when the card held a running slot and processing is not stopped.
    if (searchSlotFreed && !processingStopped())
        startNextArtworkSearch();
}

void TunelarchModel::clearOnlineSearches()
{
    // Setting every live flag ends all running lookups before the map is emptied.
    for (const std::weak_ptr<std::atomic<bool>> &weak : std::as_const(m_lookupStops))
        if (std::shared_ptr<std::atomic<bool>> stop = weak.lock())
            stop->store(true);
    m_lookupStops.clear();
    // Both maps are emptied before any cancel, because a cancel runs its close callback at once.
    const auto visible = std::exchange(artworkSearchWindows, {});
    const auto hidden = std::exchange(automaticArtworkSearches, {});
    for (const auto &control : visible)
        control->cancel();
    for (const auto &control : hidden)
        control->cancel();
    releaseControllersLater(visible.values() + hidden.values());
}
